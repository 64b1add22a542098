#pragma once
// Numeric character references ("&#233;", "&#xE9;"), as HTML writes them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferry::text {

struct NumericReference {
  std::uint32_t value = 0;  // the code point named, capped at 0x110000 (just past the last one)
  std::size_t end = 0;      // the index after the reference, after its ";" when it has one
  bool terminated = false;  // whether it ends in ";"
};

// The numeric character reference at `s[at]`: "&#" and decimal digits, or "&#x" (or "&#X")
// and hexadecimal digits in either case, then perhaps ";". Nothing when `s` holds none there
// (no digits, or no "&#").
std::optional<NumericReference> numeric_reference(std::string_view s, std::size_t at);

}  // namespace ferry::text
