// The warning that the machine's local time is not Korean time, which the community site's
// times of posting are in: its text under several zones, and the built binary's `migrate`
// saying it once a run, before anything of the first article is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "blog/time_zone_check.hpp"
#include "platform/sys/clock.hpp"
#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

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

const std::string kWarning = "ferry: warning: the local time here is ";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class MigrateTimeZone : public ::testing::Test {
 protected:
  MigrateTimeZone() : site(server), blog(server) {
    dir.write("info.conf", conf_text(sample_settings()));
    // The first article's image is held back until the test lets it go.
    server.on("GET", "/media/held.png", [this](const httplib::Request&, httplib::Response& res) {
      image_asked = true;
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.set_content("PNG", "image/png");
    });
    articles.push_back(
        site.add_article({"/service/board/park/1",
                          {"첫 글"},
                          "2023-05-01 10:00:00",
                          "<p><img src=\"" + server.origin() + "/media/held.png\"/></p>"}));
    articles.push_back(site.add_article(
        {"/service/board/park/2", {"둘째 글"}, "2023-05-02 10:00:00", "<p>2</p>"}));
    site.set_list_pages({{"/service/board/park/1", "/service/board/park/2"}});
  }
  ~MigrateTimeZone() override { hold = false; }

  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> all{"--blog-origin", server.origin(), "--community-origin",
                                 server.origin(), "--ca-file",     StandIn::ca_file().string(),
                                 "migrate"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  ProcessOptions options(const std::string& zone) const {
    ProcessOptions o;
    o.cwd = dir.path();
    o.env["TZ"] = zone;
    o.input = "pw-s3cret!\n";
    return o;
  }

  StandIn server;
  CommunitySite site;
  BlogService blog;
  TempDir dir;
  std::vector<std::string> articles;
  std::atomic<bool> hold{false};
  std::atomic<bool> image_asked{false};
};

// Under UTC the warning is on standard error before the first article's first medium is asked
// for, so before anything is uploaded or posted, and it is not said again for the second.
TEST_F(MigrateTimeZone, OutsideKoreaTheWarningComesOnceBeforeAnythingIsSent) {
  hold = true;
  FerryProcess ferry(args({articles[0], articles[1]}), options("UTC"));
  for (int i = 0; i < 1000 && !image_asked; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(image_asked);
  EXPECT_TRUE(ferry.wait_for("TZ=Asia/Seoul ferry migrate", 1, std::chrono::seconds(10)));
  EXPECT_TRUE(server.requests_to("/apis/post/attach").empty());
  EXPECT_TRUE(server.requests_to("/apis/post/write").empty());
  hold = false;
  ProcessResult r = ferry.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count(r.err, kWarning), 1u) << r.err;
  EXPECT_EQ(r.err.rfind(kWarning + "UTC+00:00 ", 0), 0u) << r.err;
  EXPECT_EQ(blog.posts().size(), 2u) << "a warning, not a stop";
}

// The whole account, and its dry run, warn the same way, once; in Korean time nothing warns.
TEST_F(MigrateTimeZone, TheWholeAccountAndItsDryRunWarnOnceAndKoreanTimeNever) {
  struct Case {
    std::string zone;
    std::vector<std::string> args;
    size_t warnings;
    size_t posts;
  } cases[] = {
      {"UTC", {"--all", "--user", "myid", "--password-stdin", "--dry-run"}, 1, 0},
      {"UTC", {"--all", "--user", "myid", "--password-stdin"}, 1, 2},
      {"Asia/Seoul", {articles[0], articles[1]}, 0, 4},
      {"Asia/Seoul", {"--all", "--user", "myid", "--password-stdin"}, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.args[0]);
    ProcessResult r = run_ferry(args(c.args), options(c.zone));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, kWarning), c.warnings) << r.err;
    EXPECT_EQ(blog.posts().size(), c.posts);
    std::filesystem::remove(dir / "ferry-journal.tsv");
  }
}

// The blog's Open API is given the time as local time, so migrate warns; the archive reads Korean
// time whatever the zone, so archive says nothing of it. The whole standard error, both ways.
TEST_F(MigrateTimeZone, OnlyMigrateWarnsTheArchiveReadsKoreanTimeAnyway) {
  const std::string warning =
      "ferry: warning: the local time here is UTC-04:00 at the article's time of posting, not "
      "Korean time (UTC+09:00) that the site shows: read as local time, the posts would be dated "
      "13 hours later than on the site; run ferry with the time zone set, e.g. TZ=Asia/Seoul "
      "ferry migrate …\n";
  ProcessResult migrated = run_ferry(args({articles[1]}), options("America/New_York"));
  EXPECT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_EQ(migrated.err, warning);

  std::vector<std::string> archive{"--blog-origin", server.origin(), "--community-origin",
                                   server.origin(), "--ca-file",     StandIn::ca_file().string(),
                                   "archive",       "--out",         (dir / "out").string(),
                                   articles[1]};
  ProcessResult archived = run_ferry(archive, options("America/New_York"));
  EXPECT_EQ(archived.status, 0) << archived.err;
  EXPECT_EQ(archived.err, "[1/1] " + articles[1] +
                              " … archived as park-2/\nferry: archived 1, failed 0, skipped 0\n");
}

}  // namespace
}  // namespace ferry::testing
