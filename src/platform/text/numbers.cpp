#include "platform/text/numbers.hpp"

#include <charconv>
#include <string>

#include "platform/text/text.hpp"

namespace ferry::text {
WholeNumber read_whole_number(std::string_view text) {
  return read_bare_whole_number(trim_c_space(text));
}

WholeNumber read_bare_whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return {0, NumberFault::malformed};
  }
  // Read with its sign, so that the most negative number still fits.
  std::string number = (negative ? "-" : "") + std::string(text);
  WholeNumber result;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result.value);
  if (error != std::errc{} || end != number.data() + number.size()) {
    return {0, NumberFault::out_of_range};
  }
  return result;
}

}  // namespace ferry::text
