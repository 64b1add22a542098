/*
 * Reads the digits of a numeric character reference, decimal or hexadecimal after an 'x' or 'X',
 * into a capped code point.
 */
#include "platform/html_scan.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace ferry::html::detail {

std::optional<NumericReference> numeric_reference(std::string_view s, std::size_t at) {
  std::size_t i = at + 2;
  std::uint32_t base = 10;
  if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  }
  const std::size_t digits = i;
  std::uint32_t value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (base == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
      digit = static_cast<std::uint32_t>(ascii_lower(c) - 'a' + 10);
    } else {
      break;
    }
    // The cap keeps value*16+15 within 32 bits: "&#x110001" gives 0x110001, which is capped to
    // 0x110000.
    value = std::min<std::uint32_t>(value * base + digit, 0x110000);
  }
  // With no digit, as in "&#;" or "&#x", there is no reference.
  if (i == digits) return std::nullopt;
  // The ';' is optional; when present, end counts it.
  if (i < s.size() && s[i] == ';') ++i;
  return NumericReference{value, i};
}

}  // namespace ferry::html::detail
