/*
 * Finds where the tokenizer would end each kind of span that a pre-parse pass skips: raw text,
 * script text, comments, CDATA sections and declarations. Every function takes an index into `s`
 * and returns an index, or `s.size()` when the span's terminator never appears. `raw_text_end` and
 * `script_text_end` both rely on `end_tag_at` to recognise a closing tag, and `script_text_end`
 * also tracks the escaped and double-escaped script states.
 */
#include "platform/html/detail/scan.hpp"

#include "platform/text/text.hpp"

namespace ferry::html::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

bool end_tag_at(std::string_view s, std::size_t at, std::string_view name) {
  if (s.compare(at, 2, "</") != 0 ||
      !text::starts_with_ignoring_ascii_case(s.substr(at + 2), name)) {
    return false;
  }
  const std::size_t after = at + 2 + name.size();
  // The name must be followed by a character that ends a tag name. For "</style>" and the name
  // "style", `after` is 7 and `s[7]` is '>'; a bare "</style" at the very end of the page does not
  // count.
  return after < s.size() && ends_tag_name(s[after]);
}

std::size_t raw_text_end(std::string_view s, std::size_t from, std::string_view name) {
  // A failed candidate is stepped past by 2, since one "</" cannot begin inside another.
  for (std::size_t at = s.find("</", from); at != npos; at = s.find("</", at + 2)) {
    if (end_tag_at(s, at, name)) return at;
  }
  return s.size();
}

// One function of 60-odd lines: the states and their transitions read best together, as the
// tokenizer's description has them.
// NOLINTNEXTLINE(readability-function-size)
std::size_t script_text_end(std::string_view s, std::size_t from) {
  const std::size_t n = s.size();
  enum State {
    plain,
    escaped,
    escaped_dash,
    escaped_dash_dash,
    twice,
    twice_dash,
    twice_dash_dash
  };
  State state = plain;
  auto in_twice = [&] { return state == twice || state == twice_dash || state == twice_dash_dash; };
  // Whether the letters at `word` spell "script" followed by what ends a tag name.
  auto script_word = [&](std::size_t word, std::size_t& after) {
    after = word;
    while (after < n && text::is_ascii_alpha(s[after])) ++after;
    return after < n && text::equals_ignoring_ascii_case(s.substr(word, after - word), "script") &&
           ends_tag_name(s[after]);
  };
  std::size_t i = from;
  while (i < n) {
    const char c = s[i];
    if (c == '<') {
      // While double-escaped, "</script" only ends the inner escape, so it cannot end the script
      // here.
      if (!in_twice() && end_tag_at(s, i, "script")) return i;
      if (state == plain) {
        if (s.compare(i, 4, "<!--") == 0) {
          // Entering at the dash-dash state lets "<!-->" return straight to plain.
          state = escaped_dash_dash;
          i += 4;
        } else {
          ++i;
        }
        continue;
      }
      std::size_t after;
      if (!in_twice() && i + 1 < n && text::is_ascii_alpha(s[i + 1])) {
        state = script_word(i + 1, after) ? twice : escaped;
      } else if (in_twice() && s.compare(i, 2, "</") == 0) {
        state = script_word(i + 2, after) ? escaped : twice;
      } else {
        state = in_twice() ? twice : escaped;
        after = i + 1;
      }
      // Continuing from `after` skips the letters that `script_word` has already read.
      i = after;
      continue;
    }
    switch (state) {
      case plain:
        break;
      case escaped:
      case escaped_dash:
        state = c == '-' ? (state == escaped ? escaped_dash : escaped_dash_dash) : escaped;
        break;
      case escaped_dash_dash:
        state = c == '-' ? escaped_dash_dash : c == '>' ? plain : escaped;
        break;
      case twice:
      case twice_dash:
        state = c == '-' ? (state == twice ? twice_dash : twice_dash_dash) : twice;
        break;
      case twice_dash_dash:
        state = c == '-' ? twice_dash_dash : c == '>' ? plain : twice;
        break;
    }
    ++i;
  }
  return n;
}

std::size_t comment_end(std::string_view s, std::size_t body) {
  // "<!-->" has '>' right at `body`, so the comment ends one character later.
  if (body < s.size() && s[body] == '>') return body + 1;
  if (s.compare(body, 2, "->") == 0) return body + 2;
  // Searching on from at + 1 handles runs of dashes: in "a--->" the first "--" is followed by '-',
  // and the next one, at 2, is followed by '>', giving 5.
  for (std::size_t at = s.find("--", body); at != npos; at = s.find("--", at + 1)) {
    if (s.compare(at + 2, 1, ">") == 0) return at + 3;
    if (s.compare(at + 2, 2, "!>") == 0) return at + 4;
  }
  return s.size();
}

std::size_t cdata_end(std::string_view s, std::size_t at) {
  // Adding 9 skips "<![CDATA[" so that the search starts after the opening marker.
  const std::size_t close = s.find("]]>", at + 9);
  return close == npos ? s.size() : close + 3;
}

std::size_t past_next_gt(std::string_view s, std::size_t from) {
  const std::size_t close = s.find('>', from);
  return close == npos ? s.size() : close + 1;
}

}  // namespace ferry::html::detail
