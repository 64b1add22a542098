/*
 * Reads a signed whole number from text. read_whole_number trims ASCII whitespace from both ends
 * and hands the rest to read_bare_whole_number, which takes an optional sign followed by digits
 * only. Any failure gives the value 0 with a fault: malformed for bad text, out_of_range for
 * digits that do not fit.
 */
#include "platform/numbers.hpp"

#include <charconv>
#include <string>

namespace ferry {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

WholeNumber read_whole_number(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return read_bare_whole_number(text);
}

WholeNumber read_bare_whole_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Empty text, a sign alone, inner blanks and "1.0" are all malformed.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return {0, NumberFault::malformed};
  }
  // Read with its sign, so that the most negative number still fits.
  std::string number = (negative ? "-" : "") + std::string(text);
  WholeNumber result;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), result.value);
  // Too many digits for the value's type makes from_chars fail, and the result is reported as
  // out_of_range.
  if (error != std::errc{} || end != number.data() + number.size()) {
    return {0, NumberFault::out_of_range};
  }
  return result;
}

}  // namespace ferry
