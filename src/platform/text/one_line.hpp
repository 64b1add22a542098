#pragma once
// Text made fit for a one-line message, or for a quoted value in one, or for the terminal as
// lines: control characters written as escapes.

#include <string>
#include <string_view>

namespace ferry::text {

// How append_escaped writes what it escapes. Always: a tab as \t and any C0 control character
// but LF and CR, and DEL, as \xHH (upper-case hexadecimal digits); a line feed as \n unless
// keep_line_breaks.
struct EscapeRules {
  // Printable characters written with a backslash before them ("\\" for the backslash itself,
  // a quote character).
  std::string_view backslashed;
  // A carriage return as \r; otherwise as \x0D.
  bool short_carriage_return = true;
  // A C1 control character (U+0080..U+009F, in UTF-8) as \u00HH; otherwise as it is.
  bool c1_controls = true;
  // A line feed, and a carriage return right before one, as they are (a text of several
  // lines); otherwise as escapes. A carriage return before anything else is escaped either way.
  bool keep_line_breaks = false;
};

// Appends `text` to `out` with its control characters escaped by `rules`; everything else, other
// UTF-8 text included, as it is.
void append_escaped(std::string& out, std::string_view text, const EscapeRules& rules);

// `text` with every control character written as an escape, so that it stays on one line and
// cannot drive a terminal: LF, CR and tab as \n, \r, \t, any other C0 character and DEL as \xHH,
// a C1 control character (U+0080..U+009F, in UTF-8) as \u00HH. Everything else, backslashes
// and other UTF-8 text included, stays as it is.
std::string one_line(std::string_view text);

// `text` as one_line() writes it, but with its line breaks (LF, CR LF) kept: a text of several
// lines that cannot drive a terminal (no lone CR to write over a line, no ESC, BEL, DEL or C1
// character, no other C0 character, the tab included).
std::string keeping_line_breaks(std::string_view text);

// `text` between two `quote` characters, for a message that quotes it: LF and tab as \n and \t,
// any other C0 character (CR included) and DEL as \xHH, and each character of `backslashed` (the
// backslash, the quote) with a backslash before it; C1 characters and other UTF-8 text as they
// are.
std::string quoted(std::string_view text, char quote, std::string_view backslashed);

}  // namespace ferry::text
