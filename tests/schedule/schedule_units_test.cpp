// A schedule's units as text: every value escaped as systemd reads it (so that the service runs
// exactly the command it was given), the values no unit can carry refused with one line, the
// record of the first line read back, and the units found again in their folder by their name.
#include "schedule/units.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "schedule/unit_store.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using schedule::Installed;
using schedule::ScheduleRequest;

// A good request whose values carry the characters systemd treats specially: '%' in the folder,
// '$' in the archive, and a quote, a backslash and '%' among the arguments passed on. The tests
// below each spoil one field of it.
ScheduleRequest request() {
  ScheduleRequest out;
  out.destination = "wordpress";
  out.place = "https://wp.example.com";
  out.folder = "/srv/100%";
  out.archive = "/srv/a$b";
  out.limit = 5;
  out.at = "03:30";
  out.ferry = "/usr/bin/ferry";
  out.global = {"--verbose"};
  out.passed = {"--status", "say \"hi\"\\", "50%"};
  return out;
}

TEST(Units, TheServiceRunsExactlyWhatItWasGiven) {
  const schedule::Units units = schedule::make_units(request());
  // The name is "ferry-", the place's host, then an eight-hex-digit tag. Schedules sharing a
  // folder share the tag (e88c7099 for /srv/moves below), so the tag follows the folder, not the
  // place.
  EXPECT_EQ(units.name, "ferry-wp.example.com-05173089");
  // The first line records the raw values as JSON with sorted keys. The lines systemd reads escape
  // them: '%' becomes '%%' in WorkingDirectory and ExecStart, '$' becomes '$$' only in ExecStart,
  // and inside each quoted word '"' becomes '\"' and '\' becomes '\\'. ExecStart puts the global
  // options before "migrate" and the passed arguments last, and SuccessExitStatus=75 makes that
  // exit a success.
  EXPECT_EQ(units.service,
            "# ferry schedule: {\"archive\":\"/srv/a$b\",\"at\":\"03:30\",\"destination\":"
            "\"wordpress\",\"folder\":\"/srv/100%\",\"limit\":5,\"place\":"
            "\"https://wp.example.com\"}\n"
            "# Written by ferry schedule; `ferry schedule --remove` in the folder below removes "
            "it.\n"
            "[Unit]\n"
            "Description=ferry: publish from the archive /srv/a$b to https://wp.example.com\n"
            "\n"
            "[Service]\n"
            "Type=oneshot\n"
            "TimeoutStartSec=12h\n"
            "WorkingDirectory=/srv/100%%\n"
            "ExecStart=\"/usr/bin/ferry\" \"--verbose\" \"migrate\" \"--from-archive\" "
            "\"/srv/a$$b\" \"--all\" \"--to\" \"wordpress\" \"--limit\" \"5\" \"--notify\" "
            "\"--scheduled\" \"--status\" \"say \\\"hi\\\"\\\\\" \"50%%\"\n"
            "# 75: the destination said to stop for today (its daily limit, a captcha, a session "
            "that ended).\n"
            "SuccessExitStatus=75\n");
  // The timer names its zone, so 03:30 is Korean time on any host. Persistent=true has systemd
  // start a run that was missed while the machine was off.
  EXPECT_EQ(units.timer,
            "# Written by ferry schedule, with ferry-wp.example.com-05173089.service.\n"
            "[Unit]\n"
            "Description=ferry: publish to https://wp.example.com every day at 03:30 Korean "
            "time\n"
            "\n"
            "[Timer]\n"
            "OnCalendar=*-*-* 03:30:00 Asia/Seoul\n"
            "Persistent=true\n"
            "\n"
            "[Install]\n"
            "WantedBy=timers.target\n");
}

// With no limit, the "--limit N" pair leaves ExecStart and the record holds null. With no global
// or passed arguments, the command ends at "--scheduled".
TEST(Units, WithoutALimitTheServicePassesNone) {
  ScheduleRequest given = request();
  given.limit.reset();
  given.global.clear();
  given.passed.clear();
  const std::string service = schedule::make_units(given).service;
  // Only the record's prefix up to the limit is checked here. Its other fields are the same as in
  // the full test above.
  EXPECT_TRUE(
      service.starts_with("# ferry schedule: {\"archive\":\"/srv/a$b\",\"at\":\"03:30\","
                          "\"destination\":\"wordpress\",\"folder\":\"/srv/100%\","
                          "\"limit\":null,"))
      << service;
  EXPECT_NE(service.find("\nExecStart=\"/usr/bin/ferry\" \"migrate\" \"--from-archive\" "
                         "\"/srv/a$$b\" \"--all\" \"--to\" \"wordpress\" \"--notify\" "
                         "\"--scheduled\"\n"),
            std::string::npos)
      << service;
}

// What no unit can carry is refused, naming the value, before anything is written.
TEST(Units, WhatAUnitCannotCarryIsRefused) {
  // spoil makes one field of a good request unacceptable, and failure is the exact whole message
  // expected.
  struct Case {
    const char* what;
    void (*spoil)(ScheduleRequest&);
    std::string failure;
  };
  // The archive's '$' is accepted above because it can be escaped, but the binary's path may hold
  // no '$', quote or backslash. Control characters (line feed, tab, DEL) and bytes that are not
  // UTF-8 are refused in any field. A trailing blank or backslash is refused in the folder. A bare
  // ';' is refused as an argument.
  const std::vector<Case> cases = {
      {"a line feed in the folder", [](ScheduleRequest& r) { r.folder = "/srv/a\nb"; },
       "usage: the folder '/srv/a\nb' holds a control character, which a systemd unit cannot "
       "carry: nothing was installed"},
      {"bytes that are not UTF-8 in the archive",
       [](ScheduleRequest& r) { r.archive = "/srv/\xff"; },
       "usage: the archive folder '/srv/\xff' holds bytes that are not UTF-8, which a systemd "
       "unit cannot carry: nothing was installed"},
      {"DEL in the place", [](ScheduleRequest& r) { r.place = "https://a\x7f"; },
       "usage: the place 'https://a\x7f' holds a control character, which a systemd unit "
       "cannot carry: nothing was installed"},
      {"a tab in an argument passed on", [](ScheduleRequest& r) { r.passed = {"a\tb"}; },
       "usage: the argument 'a\tb' holds a control character, which a systemd unit cannot "
       "carry: nothing was installed"},
      {"a folder ending with a blank", [](ScheduleRequest& r) { r.folder = "/srv/a "; },
       "usage: the folder '/srv/a ' ends with a blank or a backslash, which a systemd unit's "
       "WorkingDirectory= cannot end with: nothing was installed"},
      {"a folder ending with a backslash", [](ScheduleRequest& r) { r.folder = "/srv/a\\"; },
       "usage: the folder '/srv/a\\' ends with a blank or a backslash, which a systemd unit's "
       "WorkingDirectory= cannot end with: nothing was installed"},
      {"'$' in the binary's path", [](ScheduleRequest& r) { r.ferry = "/opt/$x/ferry"; },
       "usage: the ferry binary's path '/opt/$x/ferry' holds '$', which a systemd unit cannot "
       "start a program by: nothing was installed (run a ferry whose path holds no '$', quote "
       "or backslash)"},
      {"a single quote in the binary's path", [](ScheduleRequest& r) { r.ferry = "/opt/'/f"; },
       "usage: the ferry binary's path '/opt/'/f' holds a single quote, which a systemd unit "
       "cannot start a program by: nothing was installed (run a ferry whose path holds no '$', "
       "quote or backslash)"},
      {"a backslash in the binary's path", [](ScheduleRequest& r) { r.ferry = "/opt/\\/f"; },
       "usage: the ferry binary's path '/opt/\\/f' holds a backslash, which a systemd unit "
       "cannot start a program by: nothing was installed (run a ferry whose path holds no '$', "
       "quote or backslash)"},
      {"';' as an argument", [](ScheduleRequest& r) { r.passed = {";"}; },
       "usage: an argument ';' cannot be passed on by a systemd unit (it separates commands "
       "there): nothing was installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScheduleRequest given = request();
    c.spoil(given);
    // make_units' result is discarded. Only the message failure_of yields is compared, and every
    // case must throw.
    EXPECT_EQ(failure_of([&] { (void)schedule::make_units(given); }), c.failure);
  }
}

TEST(UnitRecord, ReadsBackWhatTheServiceRecords) {
  const schedule::Units units = schedule::make_units(request());
  // Reading back uses the record line, so the values come back unescaped ('$' and '%' single).
  // switched_on is false, since the text alone does not show that the timer is enabled.
  const std::optional<Installed> read = schedule::read_record(units.service, units.name);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "ferry-wp.example.com-05173089");
  EXPECT_EQ(read->place, "https://wp.example.com");
  EXPECT_EQ(read->destination, "wordpress");
  EXPECT_EQ(read->archive, "/srv/a$b");
  EXPECT_EQ(read->at, "03:30");
  EXPECT_EQ(read->folder, fs::path("/srv/100%"));
  EXPECT_EQ(read->limit, std::optional<std::size_t>(5));
  EXPECT_FALSE(read->switched_on);
}

// A recorded limit below 1 (or not a whole number) is none, as migrate's --limit 0 is.
TEST(UnitRecord, ALimitBelowOneIsNone) {
  // rest completes a record after the limit. Each case below puts only its limit value first, so
  // the key order differs from what make_units writes.
  const std::string rest =
      ",\"place\":\"p\",\"destination\":\"d\",\"archive\":\"a\","
      "\"at\":\"00:10\",\"folder\":\"/f\"}\n[Unit]\n";
  // Only whole numbers of 1 or more become a limit. Zero, negatives, null, fractions and a quoted
  // number all read as no limit, and the record is still read.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"1", 1},
      {"15", 15},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"null", std::nullopt},
      {"2.5", std::nullopt},
      {"\"7\"", std::nullopt},
  };
  for (const auto& [limit, expected] : cases) {
    SCOPED_TRACE(limit);
    const std::optional<Installed> read =
        schedule::read_record("# ferry schedule: {\"limit\":" + limit + rest, "ferry-p-1");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->limit, expected);
  }
}

TEST(UnitRecord, WhatIsNotOursIsNoSchedule) {
  // Each of these yields nullopt rather than an error: empty text, a unit without a record, a
  // record that is not JSON or not an object, a record missing "folder", and a record whose
  // "place" is a number.
  for (const std::string& text : {
           std::string(""),
           std::string("[Unit]\nDescription=someone else's\n"),
           std::string("# ferry schedule: not json\n"),
           std::string("# ferry schedule: [1,2]\n"),
           // A field missing, or of another type.
           std::string("# ferry schedule: {\"limit\":1,\"place\":\"p\",\"destination\":\"d\","
                       "\"archive\":\"a\",\"at\":\"00:10\"}\n"),
           std::string("# ferry schedule: {\"limit\":1,\"place\":3,\"destination\":\"d\","
                       "\"archive\":\"a\",\"at\":\"00:10\",\"folder\":\"/f\"}\n"),
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(schedule::read_record(text, "ferry-p-1").has_value());
  }
}

// The units of a folder are found in the unit folder by the folder's tag and their record;
// another folder's, and files that are not ours, are not.
TEST(UnitStore, FindsTheFoldersOwnSchedules) {
  // Pointing XDG_CONFIG_HOME at a temporary folder moves unit_directory there, so the test lays
  // out units without touching the real user's.
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(schedule::unit_directory(), dir / "systemd/user");
  fs::create_directories(dir / "systemd/user");
  ScheduleRequest mine = request();
  mine.folder = "/srv/moves";
  ScheduleRequest blog = mine;
  blog.place = "https://myblog.tistory.com";
  blog.destination = "tistory-web";
  ScheduleRequest other = mine;
  other.folder = "/srv/other";
  // Three schedules: two for /srv/moves at different places, and one for /srv/other, whose tag
  // differs.
  for (const ScheduleRequest& given : {mine, blog, other}) {
    const schedule::Units units = schedule::make_units(given);
    dir.write("systemd/user/" + units.name + ".service", units.service);
    dir.write("systemd/user/" + units.name + ".timer", units.timer);
  }
  // Named as this folder's but recording another folder, and not a record at all.
  dir.write("systemd/user/ferry-x-e88c7099.service", schedule::make_units(other).service);
  // A file named with the tag but holding no record is skipped rather than refused.
  dir.write("systemd/user/ferry-y-e88c7099.service", "[Unit]\n");
  std::vector<std::string> found;
  for (const Installed& installed : schedule::installed_schedules("/srv/moves")) {
    found.push_back(installed.name + " " + installed.place);
  }
  // myblog comes before wp here, although the wp schedule was written first.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "ferry-myblog.tistory.com-e88c7099 https://myblog.tistory.com",
                       "ferry-wp.example.com-e88c7099 https://wp.example.com"}));
  // A folder with no units of its own gives an empty list, not an error.
  EXPECT_TRUE(schedule::installed_schedules("/srv/none").empty());
}

TEST(UnitStore, TheSwitchOnCommand) {
  // daemon-reload comes first so that systemd sees unit files just written. enable --now then both
  // enables the timer for later logins and starts it at once.
  EXPECT_EQ(schedule::switch_on_command("ferry-a-1"),
            "systemctl --user daemon-reload && systemctl --user enable --now ferry-a-1.timer");
}

}  // namespace
}  // namespace ferry::testing
