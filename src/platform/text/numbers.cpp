#include "platform/text/numbers.hpp"

#include <charconv>
#include <cmath>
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

std::string seconds_text(double timestamp) {
  char buffer[400];  // room for every digit of the largest double, and its sign
  if (std::isfinite(timestamp) && std::trunc(timestamp) == timestamp) {
    // Whole seconds: all their digits, never an exponent, then ".0"; -0 is written as 0.
    double whole = timestamp == 0 ? 0.0 : timestamp;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, whole, std::chars_format::fixed);
    return std::string(buffer, result.ptr) + ".0";
  }
  auto result = std::to_chars(buffer, buffer + sizeof buffer, timestamp);
  return std::string(buffer, result.ptr);
}

}  // namespace ferry::text
