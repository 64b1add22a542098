/*
 * Builds the CLI11 transform for count options, which checks the text and rewrites it in plain
 * decimal.
 */
#include "app/option_values.hpp"

#include <string>

#include "platform/text/numbers.hpp"
#include "platform/text/one_line.hpp"

namespace ferry::app {

CLI::Validator whole_number_from_one(const std::string& option) {
  return CLI::Validator(
      [option](std::string& text) -> std::string {
        const std::string quoted = text::quoted(text, '\'', "\\");
        const text::WholeNumber number = text::read_bare_whole_number(text);
        // Out-of-range input gets its own message naming the upper bound.
        if (number.fault == text::NumberFault::out_of_range) {
          return option + " takes a whole number from 1 to 9223372036854775807, not " + quoted;
        }
        if (number.fault != text::NumberFault::none || number.value < 1) {
          return option + " takes a whole number from 1, not " + quoted;
        }
        // Writing the number back normalises the value, so "010" becomes "10" and "+5" becomes
        // "5".
        text = std::to_string(number.value);
        return {};
      },
      "");
}

}  // namespace ferry::app
