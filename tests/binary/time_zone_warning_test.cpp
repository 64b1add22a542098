// The warning that the machine's local time is not Korean time, which the community site's
// times of posting are in: the built binary's `migrate` saying it once a run, before anything of
// the first article is sent, and `archive` never. Its text is time_zone_check_test's.
#include <gtest/gtest.h>

#include <chrono>

#include "support/end_to_end.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

// What ferry says under UTC before the first article (both are from May 2023).
const std::string kUtcWarning =
    "ferry: warning: the local time here is UTC+00:00 at the article's time of posting, not "
    "Korean time (UTC+09:00) that the site shows: read as local time, the posts would be dated 9 "
    "hours later than on the site; run ferry with the time zone set, e.g. TZ=Asia/Seoul ferry "
    "migrate …\n";

class MigrateTimeZone : public EndToEnd {
 protected:
  MigrateTimeZone() {
    server.on("GET", "/media/held.png", png);
    articles.push_back(
        site.add_article({"/service/board/park/1",
                          {"첫 글"},
                          "2023-05-01 10:00:00",
                          "<p><img src=\"" + server.origin() + "/media/held.png\"/></p>"}));
    articles.push_back(site.add_article(
        {"/service/board/park/2", {"둘째 글"}, "2023-05-02 10:00:00", "<p>2</p>"}));
    site.set_list_pages({{"/service/board/park/1", "/service/board/park/2"}});
  }

  static void png(const httplib::Request&, httplib::Response& res) {
    res.set_content("PNG", "image/png");
  }

  // `ferry migrate` with `extra`, the password on standard input, under `zone`.
  std::vector<std::string> args(const std::vector<std::string>& extra) const {
    std::vector<std::string> all{"migrate", "--to", "tistory-api"};
    all.insert(all.end(), extra.begin(), extra.end());
    return command(all);
  }
  ProcessOptions options(const std::string& zone) const {
    return EndToEnd::options("pw-s3cret!\n", zone);
  }

  std::vector<std::string> articles;
};

// Under UTC the warning is on standard error before the first article's first medium is asked
// for, so before anything is uploaded or posted, and it is not said again for the second.
TEST_F(MigrateTimeZone, OutsideKoreaTheWarningComesOnceBeforeAnythingIsSent) {
  // The first article's image is held back until the test lets it go.
  hold("GET", "/media/held.png", png);
  FerryProcess ferry(args({articles[0], articles[1]}), options("UTC"));
  ASSERT_TRUE(wait_until_held(std::chrono::seconds(20)));
  EXPECT_TRUE(ferry.wait_for("TZ=Asia/Seoul ferry migrate", 1, std::chrono::seconds(10)));
  EXPECT_TRUE(server.requests_to("/apis/post/attach").empty());
  EXPECT_TRUE(server.requests_to("/apis/post/write").empty());
  release();
  ProcessResult r = ferry.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, kUtcWarning) << "said once, and nothing else";
  EXPECT_EQ(blog.posts().size(), 2u) << "a warning, not a stop";
}

// The whole account, and its dry run, warn the same way, once; in Korean time nothing warns.
TEST_F(MigrateTimeZone, TheWholeAccountAndItsDryRunWarnOnceAndKoreanTimeNever) {
  auto batch = [this](const std::string& first, const std::string& second,
                      const std::string& summary) {
    return progress(1, 2, articles[0], first) + progress(2, 2, articles[1], second) +
           "ferry: " + summary + "\n";
  };
  struct Case {
    std::string zone;
    std::vector<std::string> args;
    std::string err;  // all of standard error
    size_t posts;
  } cases[] = {
      {"UTC",
       {"--all", "--user", "myid", "--password-stdin", "--dry-run"},
       kUtcWarning + batch("would be migrated", "would be migrated",
                           "dry run, nothing posted: published 0, refused 0, failed 0, skipped 0, "
                           "pending 0"),
       0},
      {"UTC",
       {"--all", "--user", "myid", "--password-stdin"},
       kUtcWarning + batch("published as https://myblog.tistory.com/1",
                           "published as https://myblog.tistory.com/2",
                           "published 2, refused 0, failed 0, skipped 0, pending 0"),
       2},
      {"Asia/Seoul", {articles[0], articles[1]}, "", 4},
      {"Asia/Seoul",
       {"--all", "--user", "myid", "--password-stdin"},
       batch("published as https://myblog.tistory.com/5",
             "published as https://myblog.tistory.com/6",
             "published 2, refused 0, failed 0, skipped 0, pending 0"),
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone + " " + c.args[0]);
    ProcessResult r = run_ferry(args(c.args), options(c.zone));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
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
  EXPECT_EQ(archived.err,
            "[1/1] " + articles[1] +
                " … archived as park-2/\nferry: archived 1, failed 0, skipped 0, pending 0\n");
}

}  // namespace
}  // namespace ferry::testing
