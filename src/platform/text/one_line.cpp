/*
 * All escaping is done in one scanner, append_escaped, which one_line, keeping_line_breaks and
 * quoted call with their own EscapeRules. Bytes kept as they are gather in a run; at each byte to
 * escape, the pending run is flushed, the escape is written, and a new run starts after it.
 */
#include "platform/text/one_line.hpp"

#include "platform/text/text.hpp"

namespace ferry::text {

void append_escaped(std::string& out, std::string_view text, const EscapeRules& rules) {
  // The bytes kept as they are go in runs, appended whole: most text has nothing to escape.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    // A C1 control is the two-byte sequence C2 80..C2 9F. A C2 at the very end, or before any
    // other byte, is kept as it is.
    const bool c1 = rules.c1_controls && b == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (b >= 0x20 && b != 0x7F && !c1 &&
        (rules.backslashed.empty() || rules.backslashed.find(c) == std::string_view::npos)) {
      continue;
    }
    out.append(text.substr(run, i - run));
    if (c == '\n') {
      out += rules.keep_line_breaks ? "\n" : "\\n";
    } else if (c == '\r' && rules.keep_line_breaks && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r' && rules.short_carriage_return) {
      out += "\\r";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      append_hex_byte(out, b);
    } else if (c1) {
      out += "\\u00";
      append_hex_byte(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += '\\';
      out += c;
    }
    run = i + 1;
  }
  out.append(text.substr(run));
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, {});
  return out;
}

std::string keeping_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EscapeRules rules;
  rules.keep_line_breaks = true;
  append_escaped(out, text, rules);
  return out;
}

std::string quoted(std::string_view text, char quote, std::string_view backslashed) {
  std::string out(1, quote);
  // In order: backslashed, then short_carriage_return off, then c1_controls off; keep_line_breaks
  // stays off.
  append_escaped(out, text, {backslashed, false, false});
  out += quote;
  return out;
}

}  // namespace ferry::text
