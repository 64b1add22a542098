/*
 * ASCII-only case folding, comparison, trimming and percent-encoding over string views, plus
 * trimming of Unicode white space in UTF-8. Each trim returns a view into its input, valid only
 * while the caller's text lives. The character tests and byte helpers used here are declared in
 * text.hpp.
 */
#include "platform/text/text.hpp"

namespace ferry::text {
namespace {

// Strips from the front, then from the back; an all-space text ends up empty.
template <typename IsSpace>
std::string_view trim_by(std::string_view text, IsSpace is_space) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out;
  append_ascii_lower(out, text);
  return out;
}

void append_ascii_lower(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) out += ascii_lower(c);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_ascii_blanks(std::string_view text) { return trim_by(text, is_ascii_blank); }
std::string_view trim_html_space(std::string_view text) { return trim_by(text, is_html_space); }
std::string_view trim_c_space(std::string_view text) { return trim_by(text, is_c_space); }

// Returns the byte length of the white-space character at pos, or 0 for none. pos must lie inside
// text, because text[pos] is read before any bound is checked.
std::size_t unicode_space_at(std::string_view text, std::size_t pos) {
  static constexpr std::string_view wide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (is_c_space(text[pos])) return 1;
  for (std::string_view w : wide) {
    // Near the end substr yields a shorter view, so a sequence cut off by the end never matches.
    if (text.substr(pos, w.size()) == w) return w.size();
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t n = 0;
  while (!text.empty() && (n = unicode_space_at(text, 0)) > 0) text.remove_prefix(n);
  // Trailing: step back over whole characters.
  bool trimmed = true;
  while (!text.empty() && trimmed) {
    trimmed = false;
    // A character at the end is up to three bytes long, so each of the last one to three bytes is
    // tried as its start. A match must reach exactly to the end, so a tail byte inside a longer
    // sequence is never taken alone.
    for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
      std::size_t pos = text.size() - len;
      if (unicode_space_at(text, pos) == len) {
        text.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Only these unreserved ASCII characters stay; every other byte, bytes of 0x80 and above
    // included, becomes %HH, so a space gives "%20".
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      append_hex_byte(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace ferry::text
