// Text made fit for a one-line message.
#include "platform/text/one_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ferry::testing {
namespace {

TEST(OneLine, EscapesControlCharactersOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, 한국어, and a \\ backslash", "plain text, 한국어, and a \\ backslash"},
      {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2Jcleared\x07", "\\x1B[2Jcleared\\x07"},
      {"del\x7f", "del\\x7F"},
      {"c1 \xC2\x85 and \xC2\x9B, not \xC2\xA0", "c1 \\u0085 and \\u009B, not \xC2\xA0"},
      {"a lone lead byte at the end \xC2", "a lone lead byte at the end \xC2"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(text::one_line(text), expected);
  }
}

// Lines for the terminal: LF and CR LF kept, every other control character escaped as one_line
// escapes it (a lone CR, a CR before anything but LF, a tab among them).
TEST(OneLine, KeepingLineBreaksEscapesEveryOtherControlCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text, 한국어, and a \\ backslash", "plain text, 한국어, and a \\ backslash"},
      {"a\nb\r\nc\td", "a\nb\r\nc\\td"},
      {"lone\rCR, CR CR LF\r\r\n, CR at the end\r", "lone\\rCR, CR CR LF\\r\r\n, CR at the end\\r"},
      {"\n\n", "\n\n"},
      {"\x1b]0;pwned\x07 \x1b[31mred\x1b[0m", "\\x1B]0;pwned\\x07 \\x1B[31mred\\x1B[0m"},
      {std::string("nul\0 del\x7f", 9), "nul\\x00 del\\x7F"},
      {"c1 \xC2\x85 and \xC2\x9B[2J, not \xC2\xA0", "c1 \\u0085 and \\u009B[2J, not \xC2\xA0"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(text::keeping_line_breaks(text), expected);
  }
}

// A quoted value in a message (a setting's, a YAML scalar's): its own quote and the backslash
// escaped, CR as \x0D, and C1 characters left as they are.
TEST(OneLine, QuotedEscapesControlsTheQuoteAndTheBackslash) {
  struct Case {
    std::string text;
    char quote;
    std::string backslashed;
    std::string expected;
  } cases[] = {
      {"plain 한국어", '\'', "\\", "'plain 한국어'"},
      {"a\\b 'c' \"d\"", '\'', "\\", "'a\\\\b 'c' \"d\"'"},
      {"a\\b 'c' \"d\"", '"', "\"\\", "\"a\\\\b 'c' \\\"d\\\"\""},
      {"a\nb\r\nc\td", '\'', "\\", "'a\\nb\\x0D\\nc\\td'"},
      {std::string("nul\0\x1b\x7f", 6), '"', "\"\\", "\"nul\\x00\\x1B\\x7F\""},
      {"c1 \xC2\x85 stays", '\'', "\\", "'c1 \xC2\x85 stays'"},
      {"", '"', "\"\\", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text::quoted(c.text, c.quote, c.backslashed), c.expected);
  }
  std::string out = "> ";
  text::append_escaped(out, "\r\xC2\x9B|", {.backslashed = "|", .c1_controls = false});
  EXPECT_EQ(out, "> \\r\xC2\x9B\\|");
}

}  // namespace
}  // namespace ferry::testing
