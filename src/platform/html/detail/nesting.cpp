#include "platform/html/detail/nesting.hpp"

#include <string>

#include "platform/html/detail/open_elements.hpp"
#include "platform/html/detail/scan.hpp"
#include "platform/text/text.hpp"

namespace ferry::html::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Reads the tag name that begins at `i` in lower case, leaving `i` just after it.
std::string tag_name(std::string_view s, std::size_t& i) {
  std::string name;
  for (const std::size_t end = tag_name_end(s, i); i < end; ++i) name += text::ascii_lower(s[i]);
  return name;
}

// The index just past the end of a tag whose name ended at `at`.
std::size_t tag_end(std::string_view s, std::size_t at, bool& self_closing) {
  return detail::tag_end(s, at, self_closing, [](std::size_t, std::size_t) {});
}

// The index after the end tag of the raw-text element `name` whose content starts at `at`.
std::size_t past_raw_text(std::string_view s, std::size_t at, std::string_view name) {
  const std::size_t end_tag = raw_text_end(s, at, name);
  if (end_tag == s.size()) return end_tag;
  bool ignored;
  return tag_end(s, end_tag + 2 + name.size(), ignored);
}

}  // namespace

std::size_t estimate_nesting(std::string_view s, std::size_t limit) {
  OpenElements model(limit);
  std::size_t i = 0;
  while (i < s.size() && !model.over()) {
    std::size_t lt = s.find('<', i);
    if (lt == npos) break;
    i = lt + 1;
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '!') {
      if (s.substr(i, 3) == "!--") {
        i = comment_end(s, lt + 4);
      } else if (model.in_foreign() && s.substr(i, 8) == "![CDATA[") {
        i = cdata_end(s, lt);
      } else {
        i = past_next_gt(s, i);
      }
    } else if (c == '?') {
      i = past_next_gt(s, i);
    } else if (c == '/') {
      ++i;
      if (i < s.size() && text::is_ascii_alpha(s[i])) {
        std::string name = tag_name(s, i);
        bool ignored;
        i = tag_end(s, i, ignored);
        model.end(name);
      } else if (i < s.size() && s[i] != '>') {
        i = past_next_gt(s, i);  // a bogus comment
      }
    } else if (text::is_ascii_alpha(c)) {
      std::string name = tag_name(s, i);
      bool self_closing = false;
      i = tag_end(s, i, self_closing);
      if (name == "plaintext" && !model.in_foreign()) {
        model.start(name, false);
        break;
      }
      if (model.start(name, self_closing)) i = past_raw_text(s, i, name);
    }
  }
  return model.deepest();
}

}  // namespace ferry::html::detail
