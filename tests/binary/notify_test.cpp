// ferry migrate --notify through the built binary, with a desktop session bus of the test's own
// (support/notification_bus.hpp) whose notification server records every Notify call: one
// notification when the run stops for the member (a captcha, an ended session) or has published
// the last article, none for the daily limit, none without --notify, and with no bus to reach, or
// one that never answers, the run ends as it would without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/end_to_end.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/notification_bus.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using Notifications = std::vector<ReceivedNotification>;

// What ferry sends: its name, no icon, no actions, no hints, shown for 10 seconds.
ReceivedNotification from_ferry(const std::string& summary, const std::string& body) {
  return {"ferry", 0, "", summary, body, {}, {}, 10000};
}

ReceivedNotification stopped(const std::string& place, const std::string& why) {
  return from_ferry("ferry needs you: publishing to " + place + " stopped",
                    why + ". The next run goes on where this one stopped.");
}

ReceivedNotification all_published(const std::string& place, int published) {
  return from_ferry("ferry: everything is published to " + place,
                    "The run published the last article asked for (" + std::to_string(published) +
                        " published this run); nothing is left to do.");
}

class Notify : public ::testing::Test {
 protected:
  Notify() : site(site_server), editor(blog_server) {
    dir.write("info.conf", editor_conf("test-agent"));
    fs::create_directory(dir / "home");
    std::tie(first, second) = add_two_articles(site);
  }

  // The test's own state folder for the session (the private bus offers no keyring), and the
  // session bus at `bus` ("": none).
  ProcessOptions options(const std::string& bus, std::string input = "") const {
    ProcessOptions o = without_session_bus(dir.path(), std::move(input));
    o.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    o.env["TZ"] = "UTC";
    return o;
  }

  ProcessResult ferry(const std::vector<std::string>& args, const std::string& bus,
                      std::string input = "") const {
    const std::vector<std::string> all = to_stand_ins(site_server, blog_server, args);
    return run_ferry(all, options(bus, std::move(input)));
  }

  void login() {
    const std::string cookies = "TSSESSION=" + editor.session() + "; __T_=1";
    ProcessResult r = ferry({"login", "tistory", "--cookie-stdin"}, "", cookies + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  ProcessResult migrate(const std::vector<std::string>& extra, const std::string& bus) const {
    std::vector<std::string> args{"migrate",          "--all", "--user",     "myid",
                                  "--password-stdin", "--to",  "tistory-web"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ferry(args, bus, "pw-s3cret!\n");
  }

  // Every fault of the editor's stand-in gone.
  void reset_blog() {
    editor.daily_limit_after(std::nullopt);
    editor.need_captcha(false);
    editor.end_session(std::nullopt);
    fs::remove(dir / "ferry-journal.tsv");
  }

  std::string newpost() const { return blog_server.origin() + "/manage/newpost/?type=post"; }

  StandIn site_server;
  StandIn blog_server;
  CommunitySite site;
  EditorService editor;
  TempDir dir;
  std::string first, second;
};

// Each way a run ends, with --notify or without: the exit status, the summary, and every
// notification the desktop received.
TEST_F(Notify, OneNotificationWhenTheRunNeedsTheMemberOrHasPublishedTheLastArticle) {
  login();
  NotificationBus bus;
  const std::string place = blog_server.origin();
  const std::string captcha =
      "the blog asks for a captcha before the next post: answer it in the browser at " + newpost() +
      ", then run ferry again";
  const std::string ended = "the blog's session is not signed in (GET " + newpost() +
                            " answered 401): sign in again with ferry login tistory";
  const std::string limit =
      "the blog's daily limit of new posts is reached (하루에 새롭게 공개 발행할 수 있는 글은 "
      "최대 15개까지입니다.): run ferry again after midnight, Korean time";
  struct Case {
    std::string name;
    std::function<void()> set;
    std::vector<std::string> extra;
    int status;
    std::string stop;  // the destination's stop, if any
    int published;     // by this run, the first articles
    int skipped;       // published by the case before
    Notifications expected;
  };
  const std::vector<Case> cases = {
      {"a captcha",
       [&] { editor.need_captcha(true); },
       {"--notify"},
       75,
       captcha,
       0,
       0,
       {stopped(place, captcha)}},
      {"an ended session",
       [&] { editor.end_session(EditorService::Ended::unauthorized); },
       {"--notify"},
       75,
       ended,
       0,
       0,
       {stopped(place, ended)}},
      {"the daily limit", [&] { editor.daily_limit_after(1); }, {"--notify"}, 75, limit, 1, 0, {}},
      {"a captcha without --notify", [&] { editor.need_captcha(true); }, {}, 75, captcha, 0, 0, {}},
      {"the last article without --notify", [] {}, {}, 0, "", 2, 0, {}},
      {"the last article published", [] {}, {"--notify"}, 0, "", 2, 0, {all_published(place, 2)}},
      {"nothing left to publish", [] {}, {"--notify"}, 0, "", 0, 2, {}},
  };
  const std::vector<std::string> addresses = {first, second};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case starts from the journal of the case before it, which published both.
    if (c.skipped == 0) reset_blog();
    c.set();
    bus.clear();
    const size_t before = editor.posts().size();
    ProcessResult r = migrate(c.extra, bus.address());
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<EditorService::Post> posts = editor.posts();
    ASSERT_EQ(posts.size(), before + static_cast<size_t>(c.published));
    std::string expected;
    for (int i = 0; i < c.published; ++i) {
      expected += "[" + std::to_string(i + 1) + "/2] " + addresses[i] + " … published as " +
                  editor.post_address(posts[before + i].id) + "\n";
    }
    for (int i = 0; i < c.skipped; ++i) {
      expected +=
          "[" + std::to_string(i + 1) + "/2] " + addresses[i] + " … skipped: already published\n";
    }
    if (!c.stop.empty()) expected += "ferry: stopped: " + c.stop + "\n";
    const int left = 2 - c.published - c.skipped;
    expected += "ferry: published " + std::to_string(c.published) +
                ", refused 0, failed 0, skipped " + std::to_string(c.skipped) + ", pending 0" +
                (left > 0 ? ", left " + std::to_string(left) : "") + "\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(bus.received(), c.expected);
  }
}

// With no bus where the address points, or none named, the run ends as it would: its lines,
// its status, nothing else.
TEST_F(Notify, NoBusNoNotificationAndTheRunEndsAsBefore) {
  login();
  editor.need_captcha(true);
  const std::string expected =
      "ferry: stopped: the blog asks for a captcha before the next post: answer it in the "
      "browser at " +
      newpost() +
      ", then run ferry again\nferry: published 0, refused 0, failed 0, skipped 0, pending 0, "
      "left 2\n";
  for (const std::string& bus : {"unix:path=" + (dir / "no-bus").string(), std::string()}) {
    SCOPED_TRACE(bus);
    fs::remove(dir / "ferry-journal.tsv");
    ProcessResult r = migrate({"--notify"}, bus);
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.err, expected);
  }
}

class NotifyOpenApi : public EndToEnd {};

// A bus that takes the connection and never answers does not hold the run: the notification is
// given up, and the run ends with its lines and status. (The Open API keeps no sign-in on the
// desktop, so nothing but the notification asks the bus.) The same run on a bus that answers
// notifies once, articles named on the command line as a whole account.
TEST_F(NotifyOpenApi, ABusThatNeverAnswersDoesNotHoldTheRun) {
  const std::string url =
      site.add_article({"/service/board/park/7", {"하나"}, "2023-05-01 12:34:56", "<p>본문</p>"});
  SilentSocket silent;
  NotificationBus bus;
  for (const std::string& address : {silent.address(), bus.address()}) {
    SCOPED_TRACE(address);
    fs::remove(dir / "ferry-journal.tsv");  // the same run each time, not a rerun
    ProcessOptions o = options();
    o.env["DBUS_SESSION_BUS_ADDRESS"] = address;
    ProcessResult r = run({"migrate", "--to", "tistory-api", "--notify", url}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(bus.received(), Notifications{all_published("https://myblog.tistory.com", 1)});
}

}  // namespace
}  // namespace ferry::testing
