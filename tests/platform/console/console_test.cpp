// What reaches the console: every line on standard output and standard error redacted and
// with its control characters escaped; a reply's body with its line breaks kept; the token
// exchange's reply unredacted; the transcript's fixed lines as they are.
#include "platform/console/console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/transcript.hpp"
#include "platform/secrets/redaction.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

// A title as a page or a reply may give it: a terminal's title set by OSC, colours, a BEL, a
// C1 CSI, a DEL, a line break and a lone carriage return; and the password, as a field's value.
const std::string kHostile =
    "\x1b]0;pwned\x07Title \x1b[31mred\x1b[0m \xC2\x9B"
    "2J del\x7F line\nbreak\r\nCR\rover "
    "pw=s3cret-password";
const std::string kEscaped =
    "\\x1B]0;pwned\\x07Title \\x1B[31mred\\x1B[0m \\u009B2J del\\x7F line\\nbreak\\r\\nCR\\rover "
    "pw=***";

TEST(Console, EveryLineOnStandardOutputIsRedactedAndOnOneLine) {
  ForgetSecrets forget;
  secrets::register_secret("s3cret-password");
  StdoutCapture out;
  console::line(kHostile);
  console::line("");
  console::line(console::moved(kHostile));
  EXPECT_EQ(out.str(), kEscaped + "\n\n" + kEscaped + " 이전 성공!\n");
}

TEST(Console, TheTranscriptsFixedLinesKeepTheirText) {
  ForgetSecrets forget;
  secrets::register_secret("e");  // a short password changes none of them
  std::vector<std::string> lines = {std::string(console::kSignInDetailsOpening) + "}",
                                    std::string(console::kCopyTheCode),
                                    console::parsing("https://www.clien.net/service/board/park/1"),
                                    std::string(console::kContentsChanged),
                                    console::error_occurred("network: GET x failed: the reply"),
                                    std::string(console::kParsedNowPosting),
                                    std::string(console::kPostingToTheBlog),
                                    console::moved("제목"),
                                    console::parsing_again_in(5)};
  for (std::string_view label : console::kProfileLabels) lines.push_back(std::string(label) + "1");
  std::string expected;
  StdoutCapture out;
  for (const std::string& text : lines) {
    console::line(text);
    expected += text + "\n";
  }
  EXPECT_EQ(out.str(), expected);
}

TEST(Console, AReplysBodyKeepsItsLineBreaksOnly) {
  ForgetSecrets forget;
  secrets::register_secret("s3cret-password");
  StdoutCapture out;
  console::body(kHostile);
  console::unredacted_body(kHostile);
  const std::string lines =
      "\\x1B]0;pwned\\x07Title \\x1B[31mred\\x1B[0m \\u009B2J del\\x7F line\nbreak\r\nCR\\rover ";
  EXPECT_EQ(out.str(), lines + "pw=***\n" + lines + "pw=s3cret-password\n");
}

TEST(Console, EveryLineOnStandardErrorIsRedactedAndOnOneLine) {
  ForgetSecrets forget;
  secrets::register_secret("s3cret-password");
  StderrCapture err;
  console::warning(kHostile);
  console::error(kHostile);
  console::say(kHostile);
  console::progress(kHostile);
  console::trace(kHostile);
  EXPECT_EQ(err.str(), "ferry: warning: " + kEscaped + "\nferry: error: " + kEscaped + "\nferry: " +
                           kEscaped + "\n" + kEscaped + "\nferry: http: " + kEscaped + "\n");
}

}  // namespace
}  // namespace ferry::testing
