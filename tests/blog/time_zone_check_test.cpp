// The warning that the machine's local time is not Korean time (blog/time_zone_check): its text
// under several zones, at the article's own time, and the check that says it once.
#include "blog/time_zone_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/sys/clock.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

TEST(TimeZoneWarning, NamesTheOffsetTheShiftAndTheFix) {
  struct Case {
    std::string zone;
    std::string time_text;  // read as local time in `zone`
    std::optional<std::string> offset_and_shift;
  } cases[] = {
      {"Asia/Seoul", "2023-05-01 12:34:56", std::nullopt},
      {"UTC", "2023-05-01 12:34:56", "UTC+00:00 | 9 hours later"},
      {"Australia/Brisbane", "2023-05-01 12:34:56", "UTC+10:00 | 1 hour earlier"},
      {"Asia/Kolkata", "2023-05-01 12:34:56", "UTC+05:30 | 3 h 30 min later"},
      // The offset at the article's own time: St. John's keeps summer time in July only.
      {"America/St_Johns", "2023-01-15 12:00:00", "UTC-03:30 | 12 h 30 min later"},
      {"America/St_Johns", "2023-07-15 12:00:00", "UTC-02:30 | 11 h 30 min later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.time_text);
    ScopedTimeZone zone(c.zone);
    std::optional<long long> when = sys::parse_local_time(c.time_text);
    ASSERT_TRUE(when);
    std::optional<std::string> warning = blog::time_zone_warning(*when);
    if (!c.offset_and_shift) {
      EXPECT_FALSE(warning) << *warning;
      continue;
    }
    ASSERT_TRUE(warning);
    std::string offset = c.offset_and_shift->substr(0, c.offset_and_shift->find(" | "));
    std::string shift = c.offset_and_shift->substr(c.offset_and_shift->find(" | ") + 3);
    EXPECT_EQ(*warning, "the local time here is " + offset +
                            " at the article's time of posting, not Korean time (UTC+09:00) "
                            "that the site shows: read as local time, the posts would be dated " +
                            shift +
                            " than on the site; run ferry with the time zone set, e.g. "
                            "TZ=Asia/Seoul ferry migrate …");
  }
}

// The check warns on standard error at the first article that calls for it and never again; in
// Korean time never. Each check (each run) warns on its own.
TEST(TimeZoneCheck, WarnsOnceAtTheFirstArticleThatCallsForIt) {
  const std::string utc_warning =
      "ferry: warning: the local time here is UTC+00:00 at the article's time of posting, not "
      "Korean time (UTC+09:00) that the site shows: read as local time, the posts would be dated "
      "9 hours later than on the site; run ferry with the time zone set, e.g. TZ=Asia/Seoul ferry "
      "migrate …\n";
  struct Case {
    std::string zone;
    std::vector<std::string> times;  // each article's time of posting, read as local time
    std::string err;                 // all of standard error
  } cases[] = {
      {"UTC", {"2023-05-01 10:00:00"}, utc_warning},
      {"UTC", {"2023-05-01 10:00:00", "2023-05-02 10:00:00", "2023-12-24 23:59:59"}, utc_warning},
      {"Asia/Seoul", {"2023-05-01 10:00:00", "2023-05-02 10:00:00"}, ""},
      // Seoul kept summer time in 1988: an article of then calls for the warning, one of today
      // does not, and the warning waits for the first that does.
      {"Asia/Seoul",
       {"2023-05-01 10:00:00", "1988-07-01 12:00:00", "1988-07-02 12:00:00"},
       "ferry: warning: the local time here is UTC+10:00 at the article's time of posting, not "
       "Korean time (UTC+09:00) that the site shows: read as local time, the posts would be dated "
       "1 hour earlier than on the site; run ferry with the time zone set, e.g. TZ=Asia/Seoul "
       "ferry migrate …\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.times.front());
    ScopedTimeZone zone(c.zone);
    for (int run = 0; run < 2; ++run) {
      StderrCapture err;
      blog::TimeZoneCheck check;
      for (const std::string& time : c.times) {
        std::optional<long long> when = sys::parse_local_time(time);
        ASSERT_TRUE(when) << time;
        check.check(*when);
      }
      EXPECT_EQ(err.str(), c.err) << "run " << run;
    }
  }
}

}  // namespace
}  // namespace ferry::testing
