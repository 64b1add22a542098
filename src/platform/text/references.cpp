/*
 * Scans a numeric character reference by hand, digit by digit; the closing ";" is optional.
 */
#include "platform/text/references.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace ferry::text {

std::optional<NumericReference> numeric_reference(std::string_view s, std::size_t at) {
  if (at >= s.size() || s.compare(at, 2, "&#") != 0) return std::nullopt;
  std::size_t i = at + 2;
  std::uint32_t base = 10;
  if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
    base = 16;
    ++i;
  }
  const std::size_t digits = i;
  std::uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const int digit = hex_digit_value(s[i]);
    if (digit < 0 || static_cast<std::uint32_t>(digit) >= base) break;
    // Capping at each step keeps value * base within 32 bits however many digits follow, since
    // 0x110000 * 16 + 15 still fits.
    value = std::min<std::uint32_t>(value * base + static_cast<std::uint32_t>(digit), 0x110000);
  }
  // "&#" or "&#x" with no digit after it is no reference.
  if (i == digits) return std::nullopt;
  NumericReference reference{value, i, false};
  if (i < s.size() && s[i] == ';') {
    reference.end = i + 1;
    reference.terminated = true;
  }
  return reference;
}

}  // namespace ferry::text
