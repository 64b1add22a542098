// The shared text helpers, the one list of secret names, and the small owners.
#include "platform/text/text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/http/charset.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/secrets/names.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/references.hpp"
#include "platform/text/sizes.hpp"
#include "platform/text/utf8.hpp"

namespace ferry::testing {
namespace {

// Each format's set of blanks, byte by byte: the sets differ on purpose.
TEST(Text, EachBlankSetHoldsExactlyItsBytes) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    SCOPED_TRACE(b);
    const bool blank = c == ' ' || c == '\t';
    const bool html = blank || c == '\n' || c == '\f' || c == '\r';
    EXPECT_EQ(text::is_ascii_blank(c), blank);
    EXPECT_EQ(text::is_html_space(c), html);
    EXPECT_EQ(text::is_c_space(c), html || c == '\v');
  }
}

TEST(Text, TrimsTakeOnlyTheirOwnBlanks) {
  EXPECT_EQ(text::trim_ascii_blanks(" \t a b\t "), "a b");
  EXPECT_EQ(text::trim_ascii_blanks("\na\r"), "\na\r");
  EXPECT_EQ(text::trim_html_space("\f\r\n a \n"), "a");
  EXPECT_EQ(text::trim_html_space("\va\v"), "\va\v");
  EXPECT_EQ(text::trim_c_space("\v\f a\t\n"), "a");
  for (auto trim : {text::trim_ascii_blanks, text::trim_html_space, text::trim_c_space}) {
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
  }
}

TEST(Text, UnicodeTrimStepsOverWholeCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC2\xA0 2024-01-02 \xE3\x80\x80", "2024-01-02"},
      {"\v\xE2\x80\xAF"
       "x"
       "\xC2\x85",
       "x"},
      // A character that merely ends in a byte of a blank stays whole.
      {"\xEC\x9D\xB4\xC2\xA0", "\xEC\x9D\xB4"},
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // zero-width space is not a blank
      {"\xC2\xA0\xC2\xA0", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text::trim_unicode_space(text), expected);
}

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(text::ascii_lower("HTTPS://Host/ÄB제목"), "https://host/Äb제목");
  EXPECT_EQ(text::ascii_lower(std::string_view("\xC3\x84")), "\xC3\x84");
  EXPECT_TRUE(text::equals_ignoring_ascii_case("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(text::equals_ignoring_ascii_case("Content-Length", "content-length:"));
  EXPECT_FALSE(text::equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));
  EXPECT_TRUE(text::starts_with_ignoring_ascii_case("LOCATION: /x", "location:"));
  EXPECT_FALSE(text::starts_with_ignoring_ascii_case("loc", "location:"));
  std::string out = "Keep ";
  text::append_ascii_lower(out, "IMG Src");
  EXPECT_EQ(out, "Keep img src");
}

TEST(Text, HexDigits) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const int expected = (c >= '0' && c <= '9')   ? c - '0'
                         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                  : -1;
    EXPECT_EQ(text::hex_digit_value(c), expected) << b;
    EXPECT_EQ(text::is_hex_digit(c), expected >= 0) << b;
  }
  EXPECT_EQ(std::string(text::kUpperHexDigits), "0123456789ABCDEF");
  EXPECT_EQ(std::string(text::kLowerHexDigits), "0123456789abcdef");

  std::string out;
  for (unsigned char b : {0x00, 0x0A, 0x7F, 0xC2, 0xFF}) text::append_hex_byte(out, b);
  EXPECT_EQ(out, "000A7FC2FF");
  out.clear();
  text::append_lower_hex(out, 10, 2);
  text::append_lower_hex(out, 0xDEADBEEF, 8);
  text::append_lower_hex(out, 0x1234, 2);  // the last digits only
  text::append_lower_hex(out, 0x0123456789ABCDEFULL, 16);
  EXPECT_EQ(out, "0adeadbeef340123456789abcdef");
}

// The longest well-formed prefix: where the first byte that begins no whole sequence stands.
TEST(Text, Utf8PrefixEndsAtTheFirstByteOfNoWholeSequence) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},
      {"plain", 5},
      {"가나 \xF0\x9F\x98\x80", 11},
      {"a\xC0\x80", 1},           // an overlong form
      {"a\xE0\x9F\xBF", 1},       // another
      {"\xED\xA0\x80", 0},        // a surrogate
      {"ok\xF4\x90\x80\x80", 2},  // past U+10FFFF
      {"ab\xE0\xA0", 2},          // cut short
      {"x\xFF", 1},               // a byte that begins nothing
      {"\x80", 0},                // a lone continuation byte
      {"\xF4\x8F\xBF\xBF!", 5},   // U+10FFFF itself
  };
  for (const auto& [bytes, prefix] : cases) {
    EXPECT_EQ(text::valid_utf8_prefix(bytes), prefix) << ::testing::PrintToString(bytes);
  }
}

// Ill-formed UTF-8 replaced as the JSON writer replaces it: the cases by name, then every text
// of one and two bytes and texts of three and four from the bytes that matter, against
// json::dump itself.
TEST(Text, IllFormedUtf8IsReplacedAsTheJsonWriterReplacesIt) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain 가나 \xF0\x9F\x98\x80", "plain 가나 \xF0\x9F\x98\x80"},
      {"x\xFFy", "x" + r + "y"},                     // a byte that begins nothing
      {"\x80\x80", r + r},                           // lone continuation bytes, one each
      {"a\xC0\x80", "a" + r + r},                    // an overlong form: nothing begins it
      {"\xE0\x9F\xBF", r + r + r},                   // another
      {"\xED\xA0\x80", r + r + r},                   // a surrogate
      {"\xE2\x82x", r + "x"},                        // cut short: one, and the next byte kept
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},  // cut short by a sequence's start
      {"ab\xF0\x9F\x98", "ab" + r},                  // cut short by the end
      {"\xF4\x90\x80\x80", r + r + r + r},           // past U+10FFFF
      {"caf\xC3\xA9\xC3", "caf\xC3\xA9" + r},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(text::with_ill_formed_replaced(bytes), expected) << ::testing::PrintToString(bytes);
  }
  // Bytes the JSON writer writes as themselves (no quote, backslash or control character).
  auto as_json = [](const std::string& bytes) {
    const std::string dumped = json::dump(nlohmann::json(bytes));
    return dumped.substr(1, dumped.size() - 2);
  };
  std::vector<std::string> texts;
  for (int a = 0x20; a < 0x100; ++a) {
    texts.emplace_back(1, static_cast<char>(a));
    for (int b = 0x20; b < 0x100; ++b)
      texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const std::string some =
      "a\x80\x8F\x90\x9F\xA0\xBF\xC0\xC2\xDF\xE0\xE1\xED\xEF\xF0\xF1\xF4\xF5\xFF";
  for (char a : some) {
    for (char b : some) {
      for (char c : some) {
        texts.push_back({a, b, c});
        for (char d : some) texts.push_back({a, b, c, d});
      }
    }
  }
  for (const std::string& bytes : texts) {
    if (bytes.find_first_of("\"\\\x7F") != std::string::npos) continue;
    ASSERT_EQ(text::with_ill_formed_replaced(bytes), as_json(bytes))
        << ::testing::PrintToString(bytes);
  }
}

TEST(Text, Utf8OfACodePoint) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0x41, "A"},
      {0x0, std::string(1, '\0')},
      {0xE9, "\xC3\xA9"},
      {0xAC00, "가"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},  // a surrogate is no character
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& [cp, expected] : cases) {
    std::string out = "<";
    text::append_utf8(out, cp);
    EXPECT_EQ(out, "<" + expected) << cp;
  }
}

// A text is clipped before a character, never inside one, and says it was.
TEST(Text, ClippedAtACharactersBoundary) {
  for (const auto& [text, limit, clipped] :
       std::vector<std::tuple<std::string, size_t, std::string>>{
           {"abc", 3, "abc"},
           {"abcd", 3, "abc…"},
           {"a가", 2, "a…"},  // 가 is three bytes: 2 falls inside it
           {"a가", 4, "a가"},
           {"가나", 3, "가…"},
           {"", 0, ""},
           {"가", 0, "…"},
       }) {
    SCOPED_TRACE(text + " " + std::to_string(limit));
    EXPECT_EQ(text::clipped(text, limit), clipped);
  }
}

TEST(Text, NumericReferences) {
  struct Case {
    std::string text;
    std::size_t at;
    std::optional<text::NumericReference> expected;
  } cases[] = {
      {"&#233;", 0, text::NumericReference{233, 6, true}},
      {"x &#xE9; y", 2, text::NumericReference{0xE9, 8, true}},
      {"&#XeA;", 0, text::NumericReference{0xEA, 6, true}},
      {"&#65 and", 0, text::NumericReference{65, 4, false}},  // the ";" may be left out
      {"&#65", 0, text::NumericReference{65, 4, false}},
      {"&#99999999999;", 0, text::NumericReference{0x110000, 14, true}},  // capped
      {"&#x110000;", 0, text::NumericReference{0x110000, 10, true}},
      {"&#12a;", 0, text::NumericReference{12, 4, false}},  // "a" is no decimal digit
      {"&#;", 0, std::nullopt},
      {"&#x;", 0, std::nullopt},
      {"&#", 0, std::nullopt},
      {"&amp;", 0, std::nullopt},
      {"#65;", 0, std::nullopt},
      {"&#65;", 5, std::nullopt},  // at the end
  };
  auto shown = [](const std::optional<text::NumericReference>& r) {
    if (!r) return std::string("none");
    return std::to_string(r->value) + " to " + std::to_string(r->end) +
           (r->terminated ? " with ;" : " without ;");
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(text::numeric_reference(c.text, c.at)), shown(c.expected)) << c.text;
  }
}

// A limit is told exactly; an amount on the move, rounded.
TEST(Text, SizesExactAndRounded) {
  const std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
  struct Case {
    std::uint64_t bytes;
    const char* exact;
    const char* rounded;
  } cases[] = {
      {0, "0 bytes", "0 B"},
      {1000, "1000 bytes", "1000 B"},
      {1023, "1023 bytes", "1023 B"},
      {kib, "1 KiB", "1.0 KiB"},
      {1536, "1536 bytes", "1.5 KiB"},
      {64 * mib, "64 MiB", "64.0 MiB"},
      {mib + kib, "1025 KiB", "1.0 MiB"},
      {2 * gib, "2 GiB", "2.0 GiB"},
      {3 * gib / 2, "1536 MiB", "1.5 GiB"},
      {2048 * gib * 1024, "2097152 GiB", "2048.0 TiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(text::exact_size_text(c.bytes), c.exact);
    EXPECT_EQ(text::rounded_size_text(c.bytes), c.rounded);
  }
}

// One list serves both matchers: a parameter name must be one of the names, an option need
// only mention one; every name an option once had to mention ("pass", "secret", "token",
// "code") still counts.
TEST(SecretNames, ParametersMatchWholeOptionsMatchAnywhere) {
  for (std::string_view name : {"access_token", "Client_Secret", "code", "userPassword", "passwd",
                                "refresh_token", "secret_key", "TOKEN", "pass"}) {
    EXPECT_TRUE(secrets::is_secret_name(name)) << name;
  }
  for (std::string_view name : {"codec", "client_id", "passport", "output", ""}) {
    EXPECT_FALSE(secrets::is_secret_name(name)) << name;
  }
  for (std::string_view option :
       {"--password", "--PASS", "--client-secret", "--auth-code", "--access-token", "-pw-pass"}) {
    EXPECT_TRUE(secrets::mentions_secret_name(option)) << option;
  }
  for (std::string_view option : {"--user", "--journal", "--all", "-p"}) {
    EXPECT_FALSE(secrets::mentions_secret_name(option)) << option;
  }
  EXPECT_EQ(secrets::redact("https://h/a?pass=pw&x=1"), "https://h/a?pass=***&x=1");
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesOnceWhateverHappensToIt) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    sys::UniqueFd fd(raw);
    EXPECT_TRUE(fd);
    sys::UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  int kept = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(kept, 0);
  {
    sys::UniqueFd fd(kept);
    EXPECT_EQ(fd.release(), kept);
  }
  EXPECT_TRUE(is_open(kept));
  sys::UniqueFd owner(kept);
  int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  owner.reset(other);
  EXPECT_FALSE(is_open(kept));
  owner = sys::UniqueFd();
  EXPECT_FALSE(is_open(other));
}

TEST(Wiped, WipeZeroesTheBufferInPlace) {
  std::string secret(40, 's');
  const char* buffer = secret.data();  // a cleared string keeps its buffer
  sys::wipe(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(std::string(buffer, 40), std::string(40, '\0'));
}

// Declared UTF-8 is copied as it is while it is well formed; what the copy does not take, the
// converter does. Every lead byte with every second byte and a few third and fourth ones, alone
// and inside text, must come out as the converter alone gives it ("ISO-10646/UTF8/" names
// UTF-8 to the converter but not to the copy).
TEST(TextDecode, Utf8CopiedAsItIsGivesWhatTheConverterGives) {
  const std::string tails[] = {"",         "\x80", "\xBF",  "\x80\x80",    "\xBF\xBF",
                               "\x8F\xBF", "z",    "\x80z", "\xBF\xBF\xBF"};
  for (int lead = 0x70; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      for (const std::string& tail : tails) {
        std::string bytes{static_cast<char>(lead), static_cast<char>(second)};
        bytes += tail;
        for (const std::string& text : {bytes, "가" + bytes + "나"}) {
          std::string converted = http::decode_to_utf8(text, "ISO-10646/UTF8/");
          ASSERT_EQ(http::decode_to_utf8(text, "UTF-8"), converted)
              << ::testing::PrintToString(text);
          ASSERT_EQ(http::decode_owned_to_utf8(text, "utf8"), converted);
        }
      }
    }
  }
  // A page's own text: Korean, an emoji, a byte-order mark, a stray byte in the middle.
  const std::string page = "\xEF\xBB\xBF<p>안녕 \xF0\x9F\x98\x80 &amp; \xFF끝</p>";
  EXPECT_EQ(http::decode_to_utf8(page, ""), http::decode_to_utf8(page, "ISO-10646/UTF8/"));
  EXPECT_EQ(http::decode_to_utf8(page, ""),
            "\xEF\xBB\xBF<p>안녕 \xF0\x9F\x98\x80 &amp; \xEF\xBF\xBD끝</p>");
}

}  // namespace
}  // namespace ferry::testing
