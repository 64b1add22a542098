// Reading the site's date and time text strictly as a local time, under several zones' rules.
#include "platform/sys/clock.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

// The other Seoul cases are given as offsets from this value: 02:04:06 is 10 h 30 min 50 s
// earlier, 37850 seconds, and midnight is 12×3600 + 34×60 + 56 = 45296 seconds earlier.
constexpr long long kPosted = 1682912096;  // 2023-05-01 12:34:56 in Seoul

TEST(LocalTime, TheFormsTheSiteWrites) {
  // The result depends on the process's zone, so each test pins one before it parses.
  ScopedTimeZone seoul("Asia/Seoul");
  struct Case {
    std::string text;
    std::optional<long long> seconds;
  } cases[] = {
      {"2023-05-01 12:34:56", kPosted},
      {"2023-5-1 12:34:56", kPosted},
      {"2023-05-01 2:4:6", kPosted - 37850},
      {"2023-05-01 02:04:06", kPosted - 37850},
      {"2023-05-01   12:34:56", kPosted},
      {"2023-05-01\t\n\v\f\r 12:34:56", kPosted},
      {"2023-05-01 00:00:00", kPosted - 45296},
      {"2023-05-01 23:59:59", kPosted - 45296 + 86399},
      {"2024-02-29 00:00:00", 1709132400},
      {"2000-02-29 09:00:00", 951782400},
      {"1970-01-01 09:00:00", 0},
      {"1970-01-01 08:59:59", -1},
      {"9999-12-31 23:59:59", 253402300799 - 9 * 3600},
  };
  // Each text must give exactly its seconds, including times before the epoch (08:59:59 in Seoul
  // gives −1) and the last second of year 9999.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sys::parse_local_time(c.text), c.seconds);
  }
}

TEST(LocalTime, AnythingElseIsNotATime) {
  ScopedTimeZone seoul("Asia/Seoul");
  // Strict means no trimming, no other separators, no extra digits or signs, and only real
  // calendar dates: 1900 is no leap year, since a century is one only when divisible by 400.
  const char* texts[] = {
      "",
      " 2023-05-01 12:34:56",   // blanks around are the caller's to trim
      "2023-05-01 12:34:56 ",   //
      "2023-05-01 12:34:56\n",  //
      "2023-05-0112:34:56",     // no blank between date and time
      "2023-05-01T12:34:56",
      "23-05-01 12:34:56",  // the year has four digits
      "02023-05-01 12:34:56",
      "2023-005-01 12:34:56",
      "2023-05-001 12:34:56",
      "2023-05-01 012:34:56",
      "2023-05-01 12:034:56",
      "2023-05-01 12:34:056",
      "2023-05-01 12:34",
      "2023-05-01",
      "2023/05/01 12:34:56",
      "2023.05.01 12:34:56",
      "+2023-05-01 12:34:56",
      "2023--05-01 12:34:56",
      "2023-05-01 12:34:5x",
      "2023-05-01 12:34:56.5",
      "2023-05-01 12:34:56 수정일",
      "２０２３-05-01 12:34:56",  // full-width digits
      "2023-00-10 12:00:00",
      "2023-13-01 12:00:00",
      "2023-05-00 12:00:00",
      "2023-04-31 12:00:00",
      "2023-02-29 12:00:00",
      "1900-02-29 12:00:00",
      "2023-05-01 24:00:00",
      "2023-05-01 12:60:00",
      "2023-05-01 12:34:60",
      "2023-05-01 12:34:61",
      "2023-05-01 -1:34:56",
  };
  // Every such text gives no value rather than a nearest guess.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(sys::parse_local_time(text), std::nullopt);
  }
}

// In New York, noon on 2023-01-01 is 17:00 UTC, midnight's 1672531200 plus 61200 seconds.
TEST(LocalTime, TheZoneRulesDecideTheOffsetAndDaylightSavingTime) {
  struct Case {
    std::string zone;
    std::string text;
    long long seconds;
  } cases[] = {
      {"UTC", "1970-01-01 00:00:00", 0},
      {"UTC", "2023-05-01 03:34:56", kPosted},
      {"Asia/Seoul", "2023-05-01 12:34:56", kPosted},
      {"America/New_York", "2023-01-01 12:00:00", 1672592400},  // EST, UTC-5
      {"America/New_York", "2023-07-01 12:00:00", 1688227200},  // EDT, UTC-4
      {"Europe/Berlin", "2023-07-01 12:00:00", 1688205600},     // CEST, UTC+2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.text);
    // The zone is set inside the loop, so each case's zone ends before the next case sets its own.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(sys::parse_local_time(c.text), c.seconds);
  }
}

TEST(LocalTime, UtcOffsetsAsRfc3339WritesThem) {
  // The sign always shows, even for zero, and only whole minutes count: 9×3600 + 59 seconds is 540
  // minutes, written as +09:00.
  const std::vector<std::pair<long long, std::string>> cases = {
      {sys::kSeoulOffsetSeconds, "+09:00"},
      {0, "+00:00"},
      {-(3 * 3600 + 30 * 60), "-03:30"},
      {5 * 3600 + 45 * 60, "+05:45"},
      {14 * 3600, "+14:00"},
      {-12 * 3600, "-12:00"},
      {9 * 3600 + 59, "+09:00"},  // seconds beyond whole minutes are dropped
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(sys::utc_offset_text(seconds), text) << seconds;
}

// The archive reads the site's times as Korean time, whatever the machine's zone.
TEST(ArchiveTime, KoreanTimeWhateverTheMachineZone) {
  // A machine zone far from Seoul shows that parse_seoul_time and seoul_rfc3339 ignore it.
  ScopedTimeZone zone("America/New_York");
  ASSERT_TRUE(sys::parse_seoul_time("2019-07-14 09:30:00"));
  // 09:30 Korean time is 00:30 UTC, nine hours earlier.
  EXPECT_EQ(*sys::parse_seoul_time("2019-07-14 09:30:00"), 1563064200);
  EXPECT_EQ(sys::seoul_rfc3339(1563064200), "2019-07-14T09:30:00+09:00");
  // Formatting what was parsed must give back the same clock text with +09:00.
  EXPECT_EQ(sys::seoul_rfc3339(*sys::parse_seoul_time("1988-05-08 02:30:00")),
            "1988-05-08T02:30:00+09:00");
  EXPECT_EQ(sys::seoul_rfc3339(*sys::parse_seoul_time("1970-01-01 08:59:59")),
            "1970-01-01T08:59:59+09:00");
  // An impossible date gives no value here too.
  EXPECT_FALSE(sys::parse_seoul_time("2019-02-30 09:30:00"));
}

}  // namespace
}  // namespace ferry::testing
