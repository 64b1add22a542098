#pragma once
// Small byte-level text helpers shared across ferry: ASCII case, the few sets of blanks that
// different formats trim, and hexadecimal digits. None of them depends on the C locale.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferry::text {

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

// An ASCII upper-case letter in lower case; every other byte as it is (UTF-8 stays intact).
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);
// Appends `text` to `out` with its ASCII letters in lower case.
void append_ascii_lower(std::string& out, std::string_view text);
// Whether `a` and `b` are the same but for the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
// Whether `text` begins with `prefix` but for the case of ASCII letters.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// Space and tab: the blanks within a line (an INI line, a header parameter).
constexpr bool is_ascii_blank(char c) { return c == ' ' || c == '\t'; }
// HTML's ASCII white space: space, tab, line feed, form feed, carriage return.
constexpr bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// What C's isspace() takes in the "C" locale: HTML's white space and the vertical tab.
constexpr bool is_c_space(char c) { return is_html_space(c) || c == '\v'; }

std::string_view trim_ascii_blanks(std::string_view text);
std::string_view trim_html_space(std::string_view text);
std::string_view trim_c_space(std::string_view text);

// The length of the white space that begins at `text[pos]`: C's blanks (1 byte) and the
// Unicode blanks a page may use, in UTF-8 (no-break space, ideographic space and the like);
// 0 when none begins there.
std::size_t unicode_space_at(std::string_view text, std::size_t pos);
// `text` without the C and Unicode blanks around it (whole UTF-8 characters only).
std::string_view trim_unicode_space(std::string_view text);

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

constexpr bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The value of a hexadecimal digit in either case; -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `byte` as two upper-case hexadecimal digits: "0A", "FF".
inline void append_hex_byte(std::string& out, unsigned char byte) {
  out += kUpperHexDigits[byte >> 4];
  out += kUpperHexDigits[byte & 0xF];
}
// Appends the last `digits` hexadecimal digits of `value` in lower case, the most significant
// first: "0a" for 10 in 2 digits.
inline void append_lower_hex(std::string& out, std::uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out += kLowerHexDigits[(value >> shift) & 0xF];
  }
}

// `bytes` with every byte but ASCII letters, digits and "-._~" (the unreserved characters of an
// address) percent-encoded in upper-case hex: "a b#c.png" gives "a%20b%23c.png".
std::string percent_encode(std::string_view bytes);

}  // namespace ferry::text
