#pragma once
// Internal to the HTML layer: pieces of the HTML tokenizer's lexical rules, shared by the passes
// that read a page before it is parsed (the nesting estimate, the carriage-return marking).
// Each takes the text to look at as `s` and an index into it; what runs off the end of `s` ends
// at `s.size()`, as the tokenizer ends it at the end of the page.

#include <cstddef>
#include <string_view>

#include "platform/text/text.hpp"

namespace ferry::html::detail {

// Whether `c` ends a tag name.
constexpr bool ends_tag_name(char c) { return text::is_html_space(c) || c == '/' || c == '>'; }

// The index where the tag name that begins at `at` ends.
inline std::size_t tag_name_end(std::string_view s, std::size_t at) {
  while (at < s.size() && !ends_tag_name(s[at])) ++at;
  return at;
}

// The index just past the end of a tag whose name ended at `at`: attributes are skipped with
// their values, and `on_quoted_value(from, to)` is told where the text of each quoted value lies
// (an unterminated one runs to the end, and so does its tag). Sets `self_closing` for a tag that
// ends in "/>".
template <class OnQuotedValue>
std::size_t tag_end(std::string_view s, std::size_t at, bool& self_closing,
                    OnQuotedValue&& on_quoted_value) {
  constexpr std::size_t npos = std::string_view::npos;
  self_closing = false;
  std::size_t i = at;
  while (i < s.size()) {
    const char c = s[i];
    if (text::is_html_space(c)) {
      ++i;
    } else if (c == '>') {
      return i + 1;
    } else if (c == '/') {
      ++i;
      if (i < s.size() && s[i] == '>') {
        self_closing = true;
        return i + 1;
      }
    } else {
      // An attribute name (its first character may be "="), then perhaps "=" and a value.
      ++i;
      while (i < s.size() && !ends_tag_name(s[i]) && s[i] != '=') ++i;
      std::size_t j = i;
      while (j < s.size() && text::is_html_space(s[j])) ++j;
      if (j < s.size() && s[j] == '=') {
        ++j;
        while (j < s.size() && text::is_html_space(s[j])) ++j;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
          const std::size_t close = s.find(s[j], j + 1);
          on_quoted_value(j + 1, close == npos ? s.size() : close);
          if (close == npos) return s.size();
          i = close + 1;
        } else {
          while (j < s.size() && !text::is_html_space(s[j]) && s[j] != '>') ++j;  // unquoted
          i = j;
        }
      }
    }
  }
  return s.size();
}

// Whether an end tag of `name` that the tokenizer accepts (the name in any case, then what ends
// a tag name) stands at `at`.
bool end_tag_at(std::string_view s, std::size_t at, std::string_view name);

// Where the end tag of the RCDATA or RAWTEXT element `name` (title, style, …) whose text begins
// at `from` stands (the index of its "</"), or the end.
std::size_t raw_text_end(std::string_view s, std::size_t from, std::string_view name);

// Where the "</script" that ends the script text beginning at `from` stands, or the end,
// following the tokenizer's escaped and double-escaped script states.
std::size_t script_text_end(std::string_view s, std::size_t from);

// The end of a comment whose body begins at `body` (just after its "<!--"): "<!-->" and
// "<!--->" are complete comments; otherwise "-->" or "--!>" ends one, or the end does.
std::size_t comment_end(std::string_view s, std::size_t body);

// The end of a CDATA section whose "<![CDATA[" is at `at`: just past its "]]>", or the end.
std::size_t cdata_end(std::string_view s, std::size_t at);

// The index just past the first ">" at or after `from`, or the end: where a bogus comment, a
// doctype and the like end.
std::size_t past_next_gt(std::string_view s, std::size_t from);

}  // namespace ferry::html::detail
