/*
 * Estimates how deeply elements nest in an HTML page without parsing it. It does this with a
 * forward scan that follows the tokenizer's lexical rules. Each '<' is classed as a comment, a
 * CDATA section, a declaration, a processing instruction, an end tag or a start tag. Markup that
 * cannot open or close an element is skipped whole, and tag names are passed to an OpenElements
 * model. The scan ends at the end of the text, once the model reports over(), or at a plaintext
 * start tag. The answer is the model's deepest().
 */
#include "platform/html_nesting.hpp"

#include <string>

#include "platform/html_open_elements.hpp"
#include "platform/text.hpp"

namespace ferry::html::detail {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The index just past the end of a tag whose name ended at `at`: attributes are skipped with
// their quoted values. Sets `self_closing` for a tag that ends in "/>".
std::size_t tag_end(std::string_view s, std::size_t at, bool& self_closing) {
  // A '/' not followed by '>' is skipped like a space, so "<br / x>" is not self-closing.
  self_closing = false;
  std::size_t i = at;
  while (i < s.size()) {
    char c = s[i];
    if (is_html_space(c)) {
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
      // An attribute name, then perhaps "=" and a value.
      ++i;
      while (i < s.size() && !is_html_space(s[i]) && s[i] != '/' && s[i] != '>' && s[i] != '=') ++i;
      std::size_t j = i;
      while (j < s.size() && is_html_space(s[j])) ++j;
      if (j < s.size() && s[j] == '=') {
        ++j;
        while (j < s.size() && is_html_space(s[j])) ++j;
        if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
          std::size_t close = s.find(s[j], j + 1);
          // An unclosed quote swallows the rest of the text.
          if (close == npos) return s.size();
          i = close + 1;
        } else {
          while (j < s.size() && !is_html_space(s[j]) && s[j] != '>') ++j;
          i = j;
        }
      }
    }
  }
  return s.size();
}

std::string tag_name(std::string_view s, std::size_t& i) {
  std::string name;
  while (i < s.size() && !is_html_space(s[i]) && s[i] != '/' && s[i] != '>')
    name += ascii_lower(s[i++]);
  return name;
}

// The index after the end tag of the raw-text element `name` whose content starts at `at`.
std::size_t raw_text_end(std::string_view s, std::size_t at, std::string_view name) {
  // Each "</" is compared case-insensitively with the lower-case name and must be followed by a
  // delimiter, so "</scripts>" does not end a script; with no match, the content runs to the end
  // of the text.
  for (std::size_t i = s.find("</", at); i != npos; i = s.find("</", i + 2)) {
    std::size_t j = i + 2;
    std::size_t k = 0;
    while (k < name.size() && j < s.size() && ascii_lower(s[j]) == name[k]) ++j, ++k;
    if (k == name.size() && (j == s.size() || is_html_space(s[j]) || s[j] == '/' || s[j] == '>')) {
      bool ignored;
      return tag_end(s, j, ignored);
    }
  }
  return s.size();
}

// The index after a comment whose "<!--" is at `at`: the earliest end the tokenizer knows.
std::size_t comment_end(std::string_view s, std::size_t at) {
  std::size_t body = at + 4;
  // The empty comments "<!-->" and "<!--->" end at once.
  if (s.substr(body, 1) == ">") return body + 1;
  if (s.substr(body, 2) == "->") return body + 2;
  std::size_t a = s.find("-->", body);
  std::size_t b = s.find("--!>", body);
  if (a == npos && b == npos) return s.size();
  if (b == npos || (a != npos && a < b)) return a + 3;
  return b + 4;
}

}  // namespace

std::size_t estimate_nesting(std::string_view s, std::size_t limit) {
  OpenElements model(limit);
  std::size_t i = 0;
  while (i < s.size() && !model.over()) {
    std::size_t lt = s.find('<', i);
    if (lt == npos) break;
    i = lt + 1;
    // A '<' that is the last character ends the scan.
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '!') {
      if (s.substr(i, 3) == "!--") {
        i = comment_end(s, lt);
      } else if (model.in_foreign() && s.substr(i, 8) == "![CDATA[") {
        std::size_t end = s.find("]]>", i + 8);
        i = end == npos ? s.size() : end + 3;
      } else {
        std::size_t end = s.find('>', i);
        i = end == npos ? s.size() : end + 1;
      }
    } else if (c == '?') {
      std::size_t end = s.find('>', i);
      i = end == npos ? s.size() : end + 1;
    } else if (c == '/') {
      ++i;
      if (i < s.size() && is_ascii_alpha(s[i])) {
        std::string name = tag_name(s, i);
        bool ignored;
        i = tag_end(s, i, ignored);
        model.end(name);
      } else if (i < s.size() && s[i] != '>') {
        std::size_t end = s.find('>', i);  // a bogus comment
        i = end == npos ? s.size() : end + 1;
      }
    } else if (is_ascii_alpha(c)) {
      std::string name = tag_name(s, i);
      bool self_closing = false;
      i = tag_end(s, i, self_closing);
      // Past a plaintext start tag nothing is markup, so the scan stops after recording the
      // element.
      if (name == "plaintext" && !model.in_foreign()) {
        model.start(name, false);
        break;
      }
      // When start reports true, the element's content up to its end tag is skipped unread.
      if (model.start(name, self_closing)) i = raw_text_end(s, i, name);
    }
  }
  return model.deepest();
}

}  // namespace ferry::html::detail
