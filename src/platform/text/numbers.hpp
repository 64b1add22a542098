#pragma once
// Reading a decimal whole number strictly.

#include <string>
#include <string_view>

namespace ferry::text {

enum class NumberFault { none, malformed, out_of_range };

struct WholeNumber {
  long long value = 0;
  NumberFault fault = NumberFault::none;
};

// ASCII white space, an optional "+" or "-", one or more decimal digits (leading zeros allowed),
// ASCII white space; nothing else. The value must fit a signed 64-bit integer.
WholeNumber read_whole_number(std::string_view text);

// An optional "+" or "-" and one or more decimal digits (leading zeros allowed), with nothing
// before or after, not even white space. The value must fit a signed 64-bit integer.
WholeNumber read_bare_whole_number(std::string_view text);

// A number of seconds in decimal, as a Python float prints it: whole seconds as all their digits,
// a point and one zero (1700000000 gives "1700000000.0", never an exponent); other values in
// their shortest exact form.
std::string seconds_text(double seconds);

}  // namespace ferry::text
