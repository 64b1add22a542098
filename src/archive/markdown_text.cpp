/*
 * Writes text in the forms the archive's Markdown needs: inline escaping by backslash, escaping of
 * a paragraph line's first characters, the backtick count a code span's fence must exceed, link
 * destinations in bare or angle-bracket form, raw HTML kept to one line, and YAML double-quoted
 * scalars. Each function stands alone and works byte by byte. Bytes of multibyte UTF-8 are all
 * 0x80 or above, so none of them matches the ASCII characters tested, and they pass through
 * unchanged.
 */
#include "archive/markdown_text.hpp"

#include <algorithm>

#include "platform/text/one_line.hpp"
#include "platform/text/text.hpp"

namespace ferry::archive {

// '&' is escaped too, so text such as "&amp;" reads back as itself and not as an entity reference.
void append_markdown_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '<':
      case '>':
      case '|':
      case '~':
      case '&':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
}

std::string escape_line_start(std::string line) {
  if (line.empty()) return line;
  char c = line.front();
  // Only the first character is tested, so "# Title" becomes "\# Title", and so does any line
  // opening with one of these four characters.
  if (c == '#' || c == '-' || c == '+' || c == '=') {
    line.insert(line.begin(), '\\');
    return line;
  }
  // "12. apples" becomes "12\. apples"; a line of digits alone, such as "2024", has nothing after
  // them and stays as it is.
  std::size_t digits = 0;
  while (digits < line.size() && text::is_ascii_digit(line[digits])) ++digits;
  if (digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')')) {
    line.insert(line.begin() + static_cast<std::ptrdiff_t>(digits), '\\');
  }
  return line;
}

std::size_t longest_backticks(std::string_view text) {
  std::size_t longest = 0, run = 0;
  for (char c : text) {
    // For "a``b```" the run reaches 2, resets at 'b', then reaches 3, so 3 is returned.
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

std::string link_destination(std::string_view address) {
  // An empty address is never bare, so it comes out as "<>".
  bool bare = !address.empty();
  for (char c : address) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '(' || c == ')' || c == '<' || c == '>' || c == '\\') {
      bare = false;
    }
  }
  if (bare) return std::string(address);
  std::string out = "<";
  for (char c : address) {
    // Inside the angle brackets only these characters are percent-encoded, so "a b" gives
    // "<a%20b>" while parentheses stay literal.
    if (c == '<' || c == '>' || c == '\n' || c == '\r' || c == '\\' || c == ' ') {
      out += '%';
      text::append_hex_byte(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + ">";
}

std::string raw_block(std::string html) {
  for (char& c : html) {
    // "\r\n" becomes two spaces, one for each byte.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return html;
}

std::string yaml_quoted(std::string_view text) { return text::quoted(text, '"', "\"\\"); }

}  // namespace ferry::archive
