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

}  // namespace
}  // namespace ferry::testing
