#pragma once
// Text made fit for a one-line message.

#include <string>
#include <string_view>

namespace ferry::text {

// `text` with every control character written as an escape, so that it stays on one line and
// cannot drive a terminal: LF, CR and tab as \n, \r, \t, any other C0 character and DEL as \xHH,
// a C1 control character (U+0080..U+009F, in UTF-8) as \u00HH. Everything else, backslashes
// and other UTF-8 text included, stays as it is.
std::string one_line(std::string_view text);

}  // namespace ferry::text
