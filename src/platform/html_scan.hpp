#pragma once
// Internal to the HTML layer: pieces of the HTML tokenizer's lexical rules, shared by the passes
// that read a page before it is parsed (the nesting estimate, the carriage-return marking).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ferry::html::detail {

// A numeric character reference ("&#...") at `at`: the code point it names (capped just past
// the last code point) and the index after it.
struct NumericReference {
  std::uint32_t value = 0;
  std::size_t end = 0;
};
std::optional<NumericReference> numeric_reference(std::string_view s, std::size_t at);

}  // namespace ferry::html::detail
