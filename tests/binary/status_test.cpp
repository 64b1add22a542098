// `ferry status` through the built binary: a journal written by hand, with lines for two places
// (the blog and a WordPress site) and four-field lines from before places were recorded, read
// into every count, name, cause and pending time; an archive folder written by the real `ferry
// archive` from the site's stand-in, for what is left at each place and the blog's days; the
// same as one JSON object; a journal that cannot be read; and what is never done (a write, a
// lock). Then real runs to two places, and what status says of them and of their schedules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/sha256.hpp"
#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/wordpress_site.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kBlog = "https://myblog.tistory.com";
const std::string kSite = "https://wp.example";
const std::string kHeader =
    "# ferry journal: time, address, outcome, detail, place (tab-separated)\n";
const std::string kWithBlogName = blog_conf("ferry-test") + "[tistory_api]\ndelay = 0\n";
const std::string kWithoutBlogName = "[common]\nagent = ferry-test\n[tistory_api]\ndelay = 0\n";
constexpr int kArchived = 20;

// The time of the journal's line `n`.
std::string at(int n) {
  return "2026-05-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + "T21:40:00+0900";
}

// A journal line; without a place, one of the earlier four-field form.
std::string line(int time, const std::string& address, const std::string& outcome,
                 const std::string& detail, const std::string& place = "") {
  return at(time) + "\t" + address + "\t" + outcome + "\t" + detail +
         (place.empty() ? "" : "\t" + place) + "\n";
}

class Status : public ::testing::Test {
 protected:
  Status() : site(site_server) {
    dir.write("info.conf", kWithBlogName);
    std::vector<std::string> listed;
    for (int n = 1; n <= kArchived; ++n) {
      const std::string path = "/service/board/park/" + std::to_string(18000000 + n);
      const std::string time = "2020-01-" + std::string(n < 10 ? "0" : "") + std::to_string(n);
      articles.push_back(
          site.add_article({path, {"글 " + std::to_string(n)}, time + " 09:30:00", "<p>본문</p>"}));
      listed.push_back(path);
    }
    site.set_list_pages({listed});
  }

  // The article `n` (1 to kArchived): its original address.
  const std::string& a(int n) const { return articles.at(n - 1); }

  ProcessResult ferry(const std::vector<std::string>& args, const std::string& input = "") const {
    ProcessOptions o;
    o.cwd = dir.path();
    o.input = input;
    o.env["XDG_CONFIG_HOME"] = (dir / "config").string();  // this folder's schedules, none else
    return run_ferry(args, o);
  }

  // A schedule of this folder to `place` as `ferry schedule` records it in its service's first
  // line, with `limit` as the record's value (JSON); returns its name.
  // A schedule's units as `ferry schedule` records it; `switched_on`: with its timer's link in
  // timers.target.wants, as `systemctl --user enable` makes it (read when no systemd answers).
  std::string write_schedule(const std::string& place, const std::string& destination,
                             const std::string& limit, bool switched_on = false) const {
    const std::string folder = fs::canonical(dir.path()).string();
    const std::string name = "ferry-" + place.substr(place.find("://") + 3) + "-" +
                             text::sha256_hex(folder).substr(0, 8);
    const json record = {{"place", place},
                         {"destination", destination},
                         {"archive", (fs::canonical(dir.path()) / "archive").string()},
                         {"limit", json::parse(limit)},
                         {"at", "00:10"},
                         {"folder", folder}};
    fs::create_directories(dir / "config" / "systemd" / "user");
    dir.write("config/systemd/user/" + name + ".service",
              "# ferry schedule: " + record.dump() + "\n[Unit]\nDescription=x\n");
    if (switched_on) {
      fs::create_directories(dir / "config" / "systemd" / "user" / "timers.target.wants");
      fs::remove(dir / "config" / "systemd" / "user" / "timers.target.wants" / (name + ".timer"));
      fs::create_symlink("../" + name + ".timer", dir / "config" / "systemd" / "user" /
                                                      "timers.target.wants" / (name + ".timer"));
    }
    return name;
  }

  // Every article of the site into dir/archive, by the real `ferry archive`.
  void archive_all() const {
    ProcessResult r =
        ferry({"--community-origin", site_server.origin(), "--ca-file", StandIn::ca_file().string(),
               "archive", "--all", "--user", "myid", "--password-stdin", "--out", "archive"},
              "pw-s3cret!\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The blog's lines and the site's, after three four-field lines.
  std::string two_places() const {
    return kHeader +
           // From before places were recorded: published at the blog's address, published with
           // no address (the blog's), failed (every place's).
           line(1, a(1), "published", kBlog + "/1") + line(1, a(2), "published", "") +
           line(1, a(3), "failed", "network: GET x failed: timed out") +
           // The blog.
           line(2, a(4), "pending", "", kBlog) + line(3, a(4), "published", kBlog + "/4", kBlog) +
           line(4, a(5), "pending", "", kBlog) +
           line(5, a(6), "failed", "page: the article page has no title", kBlog) +
           line(6, a(7), "refused", "status 403", kBlog) +
           // The WordPress site.
           line(7, a(1), "pending", "", kSite) +
           line(8, a(1), "published", kSite + "/?p=1", kSite) +
           line(9, a(3), "published", kSite + "/?p=3", kSite) +
           line(10, a(4), "pending", "", kSite) + line(11, a(4), "pending", "", kSite) +
           line(12, a(6), "refused",
                "status 500: \x1b[31mno\x1b[0m \x7f\xc2\x9b"
                "2J",
                kSite) +
           line(13, a(5), "failed",
                "reply: GET " + kSite + "/wp-json/wp/v2/posts?access_token=s3cr3t failed", kSite);
  }

  // What status says of the site in two_places(), whoever the blog is.
  std::string site_lines(bool with_archive) const {
    return kSite + ": published 2, pending 1, failed 1, refused 1\n  pending " + a(4) + " since " +
           at(10) + "\n  failed " + a(5) + ": reply: GET " + kSite +
           "/wp-json/wp/v2/posts?access_token=*** failed\n  refused " + a(6) +
           ": status 500: \\x1B[31mno\\x1B[0m \\x7F\\u009B2J\n" +
           (with_archive ? "  left 18 of the archive's 20\n" : "");
  }

  StandIn site_server;
  CommunitySite site;
  TempDir dir;
  std::vector<std::string> articles;
};

// Each place's counts, its pending articles with the time they turned pending, its failed ones
// with their last cause and its refused ones with the destination's words (an escape sequence
// in them written out, a secret query value masked); what is left of the archive at each place
// and, for the blog, the days at its daily limit. The blog is told by blog_name or by
// --blog-site; without either the earlier lines count only as the other places read them.
TEST_F(Status, CountsNamesCausesAndWhatIsLeftForEachPlace) {
  ASSERT_NO_FATAL_FAILURE(archive_all());
  dir.write("ferry-journal.tsv", two_places());
  const std::string blog =
      kBlog + " (the blog): published 3, pending 1, failed 2, refused 1\n  pending " + a(5) +
      " since " + at(4) + "\n  failed " + a(3) + ": network: GET x failed: timed out\n  failed " +
      a(6) + ": page: the article page has no title\n  refused " + a(7) + ": status 403\n";
  const std::string blog_left =
      "  left 17 of the archive's 20: 2 days at 15 a day, the blog's public daily limit\n";
  const std::string head = "journal ferry-journal.tsv: 2 places\n";
  const std::string archive_head = "archive archive: 20 articles\n";
  const std::string site_next =
      "next: 18 left at " + kSite +
      ": ferry migrate --from-archive archive --all --to wordpress publishes them, or ferry "
      "schedule --from-archive archive --to wordpress a little every day\n";
  const std::string next =
      "next: 17 left at " + kBlog +
      ": ferry migrate --from-archive archive --all publishes them, or ferry schedule "
      "--from-archive archive a little every day\n" +
      site_next;
  struct Case {
    std::string name, conf;
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"blog_name",
       kWithBlogName,
       {"status", "--from-archive", "archive"},
       head + archive_head + blog + blog_left + site_lines(true) + next,
       ""},
      {"--blog-site",
       kWithoutBlogName,
       {"--blog-site", kBlog, "status", "--from-archive", "archive"},
       head + archive_head + blog + blog_left + site_lines(true) + next,
       ""},
      {"no archive",
       kWithBlogName,
       {"status"},
       head + blog + site_lines(false) + "next: 4 not published at " + kBlog +
           ": ferry migrate --all --user ID tries them again, or ferry schedule --from-archive "
           "DIR publishes from an archive a little every day\nnext: 3 not published at " +
           kSite +
           ": ferry migrate --all --user ID --to wordpress tries them again, or ferry schedule "
           "--from-archive DIR --to wordpress publishes from an archive a little every day\n",
       ""},
      {"no blog known",
       kWithoutBlogName,
       {"status", "--from-archive", "archive"},
       head + archive_head + kBlog + ": published 2, pending 1, failed 2, refused 1\n  pending " +
           a(5) + " since " + at(4) + "\n  failed " + a(3) +
           ": network: GET x failed: timed out\n  failed " + a(6) +
           ": page: the article page has no title\n  refused " + a(7) +
           ": status 403\n  left 18 of the archive's 20\n" + site_lines(true) +
           "next: 18 left at " + kBlog +
           ": ferry migrate --from-archive archive --all publishes them, or ferry schedule "
           "--from-archive archive a little every day\n" +
           site_next,
       "ferry: warning: the journal 'ferry-journal.tsv' holds lines from before places were "
       "recorded, which were the blog's; the blog's site is not known here (no blog_name in "
       "info.conf, no --blog-site), so they count only as the other places read them\n"},
  };
  const std::string journal = read_file(dir / "ferry-journal.tsv");
  const std::vector<std::string> names = names_in(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("info.conf", c.conf);
    ProcessResult r = ferry(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Read only: the journal as it was, and no lock file beside it.
  EXPECT_EQ(read_file(dir / "ferry-journal.tsv"), journal);
  EXPECT_EQ(names_in(dir.path()), names);
}

// The same as one JSON object: each place with its counts and lists, the archive's left and the
// blog's days (null where they do not apply), the escape sequence as JSON writes it.
TEST_F(Status, JsonHoldsTheSameAsOneObject) {
  ASSERT_NO_FATAL_FAILURE(archive_all());
  dir.write("ferry-journal.tsv", two_places());
  auto place = [&](bool archive) {
    return json::array(
        {{{"place", kBlog},
          {"blog", true},
          {"published", 3},
          {"pending", {{{"address", a(5)}, {"since", at(4)}}}},
          {"failed",
           {{{"address", a(3)}, {"cause", "network: GET x failed: timed out"}},
            {{"address", a(6)}, {"cause", "page: the article page has no title"}}}},
          {"refused", {{{"address", a(7)}, {"words", "status 403"}}}},
          {"left", archive ? json(17) : json(nullptr)},
          {"days", archive ? json(2) : json(nullptr)},
          {"per_day", 15},
          {"per_day_from", "the blog's daily limit"},
          {"schedule", nullptr}},
         {{"place", kSite},
          {"blog", false},
          {"published", 2},
          {"pending", {{{"address", a(4)}, {"since", at(10)}}}},
          {"failed",
           {{{"address", a(5)},
             {"cause", "reply: GET " + kSite + "/wp-json/wp/v2/posts?access_token=*** failed"}}}},
          {"refused",
           {{{"address", a(6)},
             {"words",
              "status 500: \x1b[31mno\x1b[0m \x7f\xc2\x9b"
              "2J"}}}},
          {"left", archive ? json(18) : json(nullptr)},
          {"days", nullptr},
          {"per_day", nullptr},
          {"per_day_from", nullptr},
          {"schedule", nullptr}}});
  };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    json expected;
  };
  const std::vector<Case> cases = {
      {"with the archive",
       {"status", "--json", "--from-archive", "archive"},
       {{"journal", "ferry-journal.tsv"},
        {"blog_site", kBlog},
        {"per_day", 15},
        {"archive", {{"folder", "archive"}, {"articles", 20}}},
        {"places", place(true)},
        {"schedules", json::array()}}},
      {"without",
       {"status", "--json"},
       {{"journal", "ferry-journal.tsv"},
        {"blog_site", kBlog},
        {"per_day", 15},
        {"archive", nullptr},
        {"places", place(false)},
        {"schedules", json::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = ferry(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
    EXPECT_EQ(json::parse(r.out), c.expected);
    // The control characters written as escapes, never themselves: ESC as JSON writes it, DEL
    // and a C1 control character (U+009B) too.
    for (const char* raw : {"\x1b", "\x7f", "\xc2\x9b"}) {
      EXPECT_EQ(r.out.find(raw), std::string::npos) << ::testing::PrintToString(raw);
    }
    EXPECT_NE(r.out.find("\\u001b[31mno\\u001b[0m \\u007f\\u009b2J"), std::string::npos) << r.out;
  }
}

// A journal written before places were recorded, alone: its lines are the blog's, so the blog is
// a place the journal knows; without the blog's site there is no place to count them for. A
// missing journal is an empty one (and is not made); a cut-off last line is pending everywhere
// and stays as it was.
TEST_F(Status, EarlierLinesAMissingJournalAndACutOffLine) {
  const std::string old_journal =
      "# ferry journal: time, address, outcome, detail (tab-separated)\n" +
      line(1, a(1), "published", kBlog + "/1") + line(2, a(2), "published", "") +
      line(3, a(3), "pending", "") + line(4, a(4), "failed", "network: x");
  const std::string cut_off = kHeader + line(1, a(1), "published", kBlog + "/1", kBlog) +
                              line(2, a(1), "published", kSite + "/?p=1", kSite) + at(3) + "\t" +
                              a(1) + "\tpub";
  const std::string start =
      "next: start with ferry migrate --all --user ID, or ferry archive --all --user ID to keep a "
      "copy to publish from\n";
  const std::string unknown_blog_warning =
      "ferry: warning: the journal 'ferry-journal.tsv' holds lines from before places were "
      "recorded, which were the blog's; the blog's site is not known here (no blog_name in "
      "info.conf, no --blog-site), so they count only as the other places read them\n";
  struct Case {
    std::string name, conf;
    std::optional<std::string> journal;  // nothing: no journal file
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"earlier lines, the blog known", kWithBlogName, old_journal,
       "journal ferry-journal.tsv: 1 place\n" + kBlog +
           " (the blog): published 2, pending 1, failed 1, refused 0\n  pending " + a(3) +
           " since " + at(3) + "\n  failed " + a(4) + ": network: x\nnext: 2 not published at " +
           kBlog +
           ": ferry migrate --all --user ID tries them again, or ferry schedule --from-archive "
           "DIR publishes from an archive a little every day\n",
       ""},
      {"earlier lines, no blog known", kWithoutBlogName, old_journal,
       "journal ferry-journal.tsv: no place yet\n" + start, unknown_blog_warning},
      {"no journal", kWithBlogName, std::nullopt,
       "journal ferry-journal.tsv: no place yet\n" + start, ""},
      {"a cut-off last line", kWithBlogName, cut_off,
       "journal ferry-journal.tsv: 2 places\n" + kBlog +
           " (the blog): published 0, pending 1, failed 0, refused 0\n  pending " + a(1) +
           " since " + at(3) + "\n" + kSite + ": published 0, pending 1, failed 0, refused 0\n" +
           "  pending " + a(1) + " since " + at(3) + "\nnext: 1 not published at " + kBlog +
           ": ferry migrate --all --user ID tries them again, or ferry schedule --from-archive "
           "DIR publishes from an archive a little every day\nnext: 1 not published at " +
           kSite +
           ": ferry migrate --all --user ID --to wordpress tries them again, or ferry schedule "
           "--from-archive DIR --to wordpress publishes from an archive a little every day\n",
       "ferry: warning: the journal 'ferry-journal.tsv' line 4 is cut off (no line feed at its "
       "end, as after a power cut); its article " +
           a(1) + " counts as pending\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("info.conf", c.conf);
    fs::remove(dir / "ferry-journal.tsv");
    if (c.journal) dir.write("ferry-journal.tsv", *c.journal);
    ProcessResult r = ferry({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.journal) {
      EXPECT_EQ(read_file(dir / "ferry-journal.tsv"), *c.journal);
    } else {
      EXPECT_FALSE(fs::exists(dir / "ferry-journal.tsv"));
    }
  }
}

// A run to the blog holds the blog's lock: status reads beside it.
TEST_F(Status, ReadsBesideARunThatHoldsThePlacesLock) {
  dir.write("ferry-journal.tsv", two_places());
  const fs::path lock_path = dir / ".ferry-journal.tsv.myblog.tistory.com.lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  ProcessResult r = ferry({"status", "--journal", "ferry-journal.tsv"});
  ::close(lock);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("journal ferry-journal.tsv: 2 places\n" + kBlog + " (the blog)"))
      << r.out;
}

// What cannot be read ends the command with its one line, and nothing on standard output.
TEST_F(Status, AJournalOrArchiveThatCannotBeReadIsOneErrorLine) {
  fs::create_directory(dir / "journal.d");
  dir.write("bad.tsv", kHeader + line(1, a(1), "posted", "x", kBlog));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"status", "--journal", "bad.tsv"},
       "ferry: error: the journal 'bad.tsv' line 2 cannot be read: expected time, address, "
       "outcome (pending, published, refused or failed) and detail, separated by tabs\n"},
      {{"status", "--journal", "journal.d"},
       "ferry: error: the journal 'journal.d' is not a regular file\n"},
      {{"status", "--from-archive", "nowhere"},
       "ferry: error: the archive folder 'nowhere' does not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = ferry(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A schedule record whose limit is below 1 (0, or a negative number) has no limit: the schedule
// says so, and the blog's days are counted at its public daily limit (a limit of 0 once
// divided by zero there).
TEST_F(Status, AScheduleRecordWithALimitBelowOneHasNoLimit) {
  ASSERT_NO_FATAL_FAILURE(archive_all());
  dir.write("ferry-journal.tsv", two_places());
  const std::string archive = (fs::canonical(dir.path()) / "archive").string();
  for (const std::string limit : {"0", "-3"}) {
    SCOPED_TRACE(limit);
    const std::string name = write_schedule(kBlog, "tistory-web", limit, true);
    ProcessResult plain = ferry({"status", "--from-archive", "archive"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out,
              "journal ferry-journal.tsv: 2 places\narchive archive: 20 articles\n" + kBlog +
                  " (the blog): published 3, pending 1, failed 2, refused 1\n  pending " + a(5) +
                  " since " + at(4) + "\n  failed " + a(3) +
                  ": network: GET x failed: timed out\n  failed " + a(6) +
                  ": page: the article page has no title\n  refused " + a(7) +
                  ": status 403\n  left 17 of the archive's 20: 2 days at 15 a day, the blog's "
                  "public daily limit\n" +
                  site_lines(true) + "schedule " + name + ": to " + kBlog +
                  " (--to tistory-web) from " + archive +
                  ", every day at 00:10 Korean time, no limit\nnext: 18 left at " + kSite +
                  ": ferry migrate --from-archive archive --all --to wordpress publishes them, "
                  "or ferry schedule --from-archive archive --to wordpress a little every day\n");
    ProcessResult as_json = ferry({"status", "--from-archive", "archive", "--json"});
    EXPECT_EQ(as_json.status, 0);
    EXPECT_EQ(as_json.err, "");
    const json report = json::parse(as_json.out);
    EXPECT_EQ(report.at("schedules"), json::array({{{"name", name},
                                                    {"place", kBlog},
                                                    {"destination", "tistory-web"},
                                                    {"archive", archive},
                                                    {"at", "00:10"},
                                                    {"limit", nullptr},
                                                    {"switched_on", true}}}));
    const json& blog = report.at("places").at(0);
    EXPECT_EQ(blog.at("per_day"), 15);
    EXPECT_EQ(blog.at("per_day_from"), "the blog's daily limit");
    EXPECT_EQ(blog.at("days"), 2);
    EXPECT_EQ(blog.at("schedule"), name);
  }
}

// The plain report lists at most 20 articles a place (the pending first, then the failed, then
// the refused) and says how many more there are; --json lists every one.
TEST_F(Status, ThePlainReportListsTwentyArticlesAPlaceAndJsonEveryOne) {
  auto address = [](int n) {
    return "https://www.clien.net/service/board/park/" + std::to_string(19000000 + n);
  };
  std::string journal = kHeader;
  std::string site_listed;
  json pending = json::array();
  json failed = json::array();
  json refused = json::array();
  for (int n = 1; n <= 3; ++n) {  // the site: 3 pending, 20 failed, 2 refused
    journal += line(1, address(n), "pending", "", kSite);
    site_listed += "  pending " + address(n) + " since " + at(1) + "\n";
    pending.push_back({{"address", address(n)}, {"since", at(1)}});
  }
  for (int n = 4; n <= 23; ++n) {
    const std::string cause = "network: " + std::to_string(n);
    journal += line(2, address(n), "failed", cause, kSite);
    if (n <= 20) site_listed += "  failed " + address(n) + ": " + cause + "\n";
    failed.push_back({{"address", address(n)}, {"cause", cause}});
  }
  for (int n = 24; n <= 25; ++n) {
    journal += line(3, address(n), "refused", "status 403", kSite);
    refused.push_back({{"address", address(n)}, {"words", "status 403"}});
  }
  std::string blog_listed;  // the blog: exactly 20, all listed
  for (int n = 1; n <= 20; ++n) {
    journal += line(4, address(n), "failed", "x", kBlog);
    blog_listed += "  failed " + address(n) + ": x\n";
  }
  dir.write("ferry-journal.tsv", journal);

  ProcessResult plain = ferry({"status"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "journal ferry-journal.tsv: 2 places\n" + kSite +
                           ": published 0, pending 3, failed 20, refused 2\n" + site_listed +
                           "  … 5 more (--json lists every one)\n" + kBlog +
                           " (the blog): published 0, pending 0, failed 20, refused 0\n" +
                           blog_listed + "next: 25 not published at " + kSite +
                           ": ferry migrate --all --user ID --to wordpress tries them again, or "
                           "ferry schedule --from-archive DIR --to wordpress publishes from an "
                           "archive a little every day\nnext: 20 not published at " +
                           kBlog +
                           ": ferry migrate --all --user ID tries them again, or ferry schedule "
                           "--from-archive DIR publishes from an archive a little every day\n");

  ProcessResult as_json = ferry({"status", "--json"});
  EXPECT_EQ(as_json.status, 0);
  EXPECT_EQ(as_json.err, "");
  const json report = json::parse(as_json.out);
  const json& at_site = report.at("places").at(0);
  EXPECT_EQ(at_site.at("place"), kSite);
  EXPECT_EQ(at_site.at("pending"), pending);
  EXPECT_EQ(at_site.at("failed"), failed);
  EXPECT_EQ(at_site.at("refused"), refused);
  EXPECT_EQ(report.at("places").at(1).at("failed").size(), 20U);
}

// Bytes that are not UTF-8 (in a cause, in the destination's words, in an address) are U+FFFD in
// the plain report, as in the JSON one: each byte that begins nothing one, a sequence cut short
// one.
TEST_F(Status, BytesThatAreNotUtf8AreReplacedInThePlainReportAsInTheJson) {
  const std::string bad_address =
      "https://www.clien.net/service/board/park/\xff"
      "1";
  dir.write("ferry-journal.tsv",
            kHeader + line(1, a(1), "failed", "page: the title \xc0\xaf is \xe2\x82", kSite) +
                line(2, a(2), "refused", "status 400: caf\xc3\xa9 \xed\xa0\x80 no", kSite) +
                line(3, bad_address, "pending", "", kSite));
  const std::string r = "\xef\xbf\xbd";
  const std::string cause = "page: the title " + r + r + " is " + r;
  const std::string words = "status 400: caf\xc3\xa9 " + r + r + r + " no";
  const std::string address = "https://www.clien.net/service/board/park/" + r + "1";
  ProcessResult plain = ferry({"status"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out, "journal ferry-journal.tsv: 1 place\n" + kSite +
                           ": published 0, pending 1, failed 1, refused 1\n  pending " + address +
                           " since " + at(3) + "\n  failed " + a(1) + ": " + cause +
                           "\n  refused " + a(2) + ": " + words + "\nnext: 3 not published at " +
                           kSite +
                           ": ferry migrate --all --user ID --to wordpress tries them again, or "
                           "ferry schedule --from-archive DIR --to wordpress publishes from an "
                           "archive a little every day\n");
  ProcessResult as_json = ferry({"status", "--json"});
  EXPECT_EQ(as_json.status, 0);
  EXPECT_EQ(as_json.err, "");
  const json report = json::parse(as_json.out);
  const json& at_site = report.at("places").at(0);
  EXPECT_EQ(at_site.at("pending"), json::array({{{"address", address}, {"since", at(3)}}}));
  EXPECT_EQ(at_site.at("failed"), json::array({{{"address", a(1)}, {"cause", cause}}}));
  EXPECT_EQ(at_site.at("refused"), json::array({{{"address", a(2)}, {"words", words}}}));
}

// The report's last lines say what to do next: with no place yet, the command that starts; with
// articles left at a place that has no schedule, migrate or schedule (an archive folder's name
// quoted for the shell where it needs it); with nothing left at a place whose schedule is still
// there, the command that removes it; nothing where a schedule publishes what is left, or where
// nothing is left and no schedule is there.
TEST_F(Status, TheLastLinesSayWhatToDoNext) {
  ASSERT_NO_FATAL_FAILURE(archive_all());
  fs::copy(dir / "archive", dir / "my 'archive'", fs::copy_options::recursive);
  std::string all_published = kHeader;
  for (int n = 1; n <= kArchived; ++n) {
    all_published += line(n % 28 + 1, a(n), "published", kBlog + "/" + std::to_string(n), kBlog);
  }
  const std::string one_published = kHeader + line(1, a(1), "published", kBlog + "/1", kBlog);
  const std::string head = "journal ferry-journal.tsv: 1 place\narchive archive: 20 articles\n";
  const std::string archive = (fs::canonical(dir.path()) / "archive").string();
  struct Case {
    std::string name;
    std::optional<std::string> journal;
    // This folder's schedule to the blog, at most 5 a day: none, switched on, or written only.
    enum { none, on, written } schedule;
    std::vector<std::string> args;
    std::string out;  // before the schedule's line
    std::string next;
  };
  const std::vector<Case> cases = {
      {"no place yet",
       std::nullopt,
       Case::none,
       {"status"},
       "journal ferry-journal.tsv: no place yet\n",
       "next: start with ferry migrate --all --user ID, or ferry archive --all --user ID to keep "
       "a copy to publish from\n"},
      {"no place yet, an archive",
       std::nullopt,
       Case::none,
       {"status", "--from-archive", "archive"},
       "journal ferry-journal.tsv: no place yet\narchive archive: 20 articles\n",
       "next: start with ferry migrate --from-archive archive --all, or ferry schedule "
       "--from-archive archive to publish a little every day\n"},
      {"articles left",
       one_published,
       Case::none,
       {"status", "--from-archive", "my 'archive'"},
       "journal ferry-journal.tsv: 1 place\narchive my 'archive': 20 articles\n" + kBlog +
           " (the blog): published 1, pending 0, failed 0, refused 0\n  left 19 of the archive's "
           "20: 2 days at 15 a day, the blog's public daily limit\n",
       "next: 19 left at " + kBlog +
           ": ferry migrate --from-archive 'my '\\''archive'\\''' --all publishes them, or ferry "
           "schedule --from-archive 'my '\\''archive'\\''' a little every day\n"},
      {"articles left, a schedule publishes them",
       one_published,
       Case::on,
       {"status", "--from-archive", "archive"},
       head + kBlog +
           " (the blog): published 1, pending 0, failed 0, refused 0\n  left 19 of the archive's "
           "20: 4 days at 5 a day, the --limit of its schedule\n",
       ""},
      {"articles left, the schedule not switched on",
       one_published,
       Case::written,
       {"status", "--from-archive", "archive"},
       head + kBlog +
           " (the blog): published 1, pending 0, failed 0, refused 0\n  left 19 of the archive's "
           "20: 4 days at 5 a day, the --limit of its schedule\n",
       "next: the schedule for " + kBlog + " is written, not switched on: run `SWITCH_ON`\n"},
      {"nothing left, the schedule still there",
       all_published,
       Case::on,
       {"status", "--from-archive", "archive"},
       head + kBlog +
           " (the blog): published 20, pending 0, failed 0, refused 0\n  left 0 of the archive's "
           "20\n",
       "next: nothing is left at " + kBlog +
           ": ferry schedule --remove --to tistory-web removes its schedule\n"},
      {"nothing left, no schedule",
       all_published,
       Case::none,
       {"status", "--from-archive", "archive"},
       head + kBlog +
           " (the blog): published 20, pending 0, failed 0, refused 0\n  left 0 of the archive's "
           "20\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "ferry-journal.tsv");
    if (c.journal) dir.write("ferry-journal.tsv", *c.journal);
    fs::remove_all(dir / "config");
    std::string schedule;
    std::string next = c.next;
    if (c.schedule != Case::none) {
      const std::string name = write_schedule(kBlog, "tistory-web", "5", c.schedule == Case::on);
      const std::string switch_on =
          "systemctl --user daemon-reload && systemctl --user enable --now " + name + ".timer";
      schedule =
          "schedule " + name + ": to " + kBlog + " (--to tistory-web) from " + archive +
          ", every day at 00:10 Korean time, at most 5 a day" +
          (c.schedule == Case::on ? "" : "; written, not switched on: run `" + switch_on + "`") +
          "\n";
      if (const std::size_t at = next.find("SWITCH_ON"); at != std::string::npos) {
        next.replace(at, std::string_view("SWITCH_ON").size(), switch_on);
      }
    }
    ProcessResult r = ferry(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out + schedule + next);
  }
}

}  // namespace
}  // namespace ferry::testing

namespace ferry::testing {
namespace {

// Runs to two places from one archive folder (the blog through its editor's stand-in, and a
// real WordPress), each with articles published, and at the blog one refused, one left pending
// (the post's answer lost) and one failed (its archived body changed), then `ferry status`: the
// counts, names, causes and pending time of each place, what is left of the archive there and
// the blog's days at its schedule's --limit; a place with a schedule and no line yet; the same
// as one JSON object, parsed whole.
class StatusAfterRuns : public ::testing::Test {
 protected:
  StatusAfterRuns() : site(site_server), blog(blog_server) {
    dir.write("info.conf", editor_conf("ferry-test"));
    articles = add_numbered_articles(site, 6);
  }

  ProcessResult ferry(const std::vector<std::string>& args, const std::string& input = "") const {
    const std::vector<std::string> all = to_stand_ins(site_server, blog_server, args);
    ProcessOptions o = without_session_bus(dir.path(), input);
    o.env["XDG_CONFIG_HOME"] = (dir / "config").string();
    o.env["TZ"] = "Asia/Seoul";
    return run_ferry(all, o);
  }

  // The time of the journal's first line that made `address` pending at `place`.
  std::string pending_since(const std::string& address, const std::string& place) const {
    for (const std::string& line : split_lines(read_file(dir / "ferry-journal.tsv"))) {
      if (line.find("\t" + address + "\tpending\t") != std::string::npos &&
          line.ends_with("\t" + place)) {
        return line.substr(0, line.find('\t'));
      }
    }
    ADD_FAILURE() << "no pending line for " << address;
    return {};
  }

  // The name of this folder's schedule to `place`.
  std::string schedule_name(const std::string& place) const {
    const std::string label = place.substr(place.find("://") + 3);
    return "ferry-" + label.substr(0, label.find(':')) + "-" + label.substr(label.find(':') + 1) +
           "-" + text::sha256_hex(fs::canonical(dir.path()).string()).substr(0, 8);
  }

  StandIn site_server;
  StandIn blog_server;
  CommunitySite site;
  EditorService blog;
  TempDir dir;
  std::vector<std::string> articles;
};

TEST_F(StatusAfterRuns, CountsNamesCausesAndDaysAtTheSchedulesLimit) {
  WordPressSite wp;
  ASSERT_EQ(ferry({"archive", "--all", "--user", "myid", "--password-stdin", "--out", "archive"},
                  "pw-s3cret!\n")
                .status,
            0);
  ASSERT_EQ(ferry({"login", "tistory", "--cookie-stdin"},
                  "TSSESSION=" + blog.session() + "; XSRF-TOKEN=xsrf-1\n")
                .status,
            0);
  ASSERT_EQ(
      ferry({"login", "wordpress", "--site", wp.origin(), "--user", wp.user(), "--password-stdin"},
            wp.application_password() + "\n")
          .status,
      0);
  const fs::path archive = fs::canonical(dir / "archive");
  const fs::path changed = archive / "park-18000006" / "original.html";
  std::string body = read_file(changed);
  body[body.size() - 2] = 'X';
  std::ofstream(changed, std::ios::binary | std::ios::trunc) << body;
  // The runs below name the archive as given: relative.
  const std::string cause =
      "file: the archive's file 'archive/park-18000006/original.html' is not the one its record "
      "gives (its SHA-256 differs); archive it again with ferry archive --out archive " +
      articles[5];
  // Both schedules (no systemd user instance here: written, not switched on).
  EXPECT_EQ(ferry({"schedule", "--from-archive", "archive", "--limit", "4"}).status, 1);
  EXPECT_EQ(ferry({"schedule", "--from-archive", "archive", "--to", "wordpress"}).status, 1);

  // The blog: one published, one refused, one pending, one failed.
  EXPECT_EQ(ferry({"migrate", "--from-archive", "archive", "--all", "--limit", "1"}).status, 0);
  blog.refuse_next_post(400, "금지된 글입니다");
  EXPECT_EQ(ferry({"migrate", "--from-archive", "archive", "park-18000002"}).status, 1);
  blog.refuse_next_post(500, "잠시 후 다시");
  EXPECT_EQ(ferry({"migrate", "--from-archive", "archive", "park-18000003"}).status, 1);
  EXPECT_EQ(ferry({"migrate", "--from-archive", "archive", "park-18000006"}).status, 1);

  const std::string place = blog_server.origin();
  const std::string site_place = wp.origin();
  const std::string blog_lines =
      place + " (the blog): published 1, pending 1, failed 1, refused 1\n  pending " + articles[2] +
      " since " + pending_since(articles[2], place) + "\n  failed " + articles[5] + ": " + cause +
      "\n  refused " + articles[1] +
      ": status 400\n  left 5 of the archive's 6: 2 days at 4 a day, the --limit of its "
      "schedule\n";
  // Neither is switched on (no systemd user instance took them): each line says what to run.
  const auto switch_on = [](const std::string& name) {
    return "systemctl --user daemon-reload && systemctl --user enable --now " + name + ".timer";
  };
  const auto not_on = [&](const std::string& name) {
    return "; written, not switched on: run `" + switch_on(name) + "`\n";
  };
  // And the last lines say so, place by place.
  const auto next_on = [&](const std::string& where) {
    return "next: the schedule for " + where + " is written, not switched on: run `" +
           switch_on(schedule_name(where)) + "`\n";
  };
  const std::string next_lines = next_on(place) + next_on(site_place);
  std::vector<std::pair<std::string, std::string>> schedules = {
      {schedule_name(place), "schedule " + schedule_name(place) + ": to " + place +
                                 " (--to tistory-web) from " + archive.string() +
                                 ", every day at 00:10 Korean time, at most 4 a day" +
                                 not_on(schedule_name(place))},
      {schedule_name(site_place), "schedule " + schedule_name(site_place) + ": to " + site_place +
                                      " (--to wordpress) from " + archive.string() +
                                      ", every day at 00:10 Korean time, no limit" +
                                      not_on(schedule_name(site_place))}};
  std::sort(schedules.begin(), schedules.end());
  const std::string schedule_lines = schedules[0].second + schedules[1].second;
  const std::string head = "journal ferry-journal.tsv: 1 place\narchive archive: 6 articles\n";
  ProcessResult before = ferry({"status", "--from-archive", "archive"});
  EXPECT_EQ(before.status, 0);
  EXPECT_EQ(before.err, "");
  // WordPress has a schedule and no line yet: everything is left there.
  EXPECT_EQ(before.out, head + blog_lines + site_place +
                            ": published 0, pending 0, failed 0, refused 0\n  left 6 of the "
                            "archive's 6\n" +
                            schedule_lines + next_lines);

  // WordPress: two published, one failed.
  EXPECT_EQ(
      ferry({"migrate", "--from-archive", "archive", "--all", "--to", "wordpress", "--limit", "2"})
          .status,
      0);
  EXPECT_EQ(
      ferry({"migrate", "--from-archive", "archive", "park-18000006", "--to", "wordpress"}).status,
      1);
  ProcessResult after = ferry({"status", "--from-archive", "archive"});
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.err, "");
  EXPECT_EQ(after.out, "journal ferry-journal.tsv: 2 places\narchive archive: 6 articles\n" +
                           blog_lines + site_place +
                           ": published 2, pending 0, failed 1, refused 0\n  failed " +
                           articles[5] + ": " + cause + "\n  left 4 of the archive's 6\n" +
                           schedule_lines + next_lines);

  ProcessResult as_json = ferry({"status", "--from-archive", "archive", "--json"});
  EXPECT_EQ(as_json.status, 0);
  EXPECT_EQ(as_json.err, "");
  json schedule_list = json::array();
  for (const auto& [name, line] : schedules) {
    const bool to_blog = name == schedule_name(place);
    schedule_list.push_back({{"name", name},
                             {"place", to_blog ? place : site_place},
                             {"destination", to_blog ? "tistory-web" : "wordpress"},
                             {"archive", archive.string()},
                             {"at", "00:10"},
                             {"limit", to_blog ? json(4) : json(nullptr)},
                             {"switched_on", false}});
  }
  const json expected = {
      {"journal", "ferry-journal.tsv"},
      {"blog_site", place},
      {"per_day", 15},
      {"archive", {{"folder", "archive"}, {"articles", 6}}},
      {"places",
       {{{"place", place},
         {"blog", true},
         {"published", 1},
         {"pending", {{{"address", articles[2]}, {"since", pending_since(articles[2], place)}}}},
         {"failed", {{{"address", articles[5]}, {"cause", cause}}}},
         {"refused", {{{"address", articles[1]}, {"words", "status 400"}}}},
         {"left", 5},
         {"days", 2},
         {"per_day", 4},
         {"per_day_from", "schedule"},
         {"schedule", schedule_name(place)}},
        {{"place", site_place},
         {"blog", false},
         {"published", 2},
         {"pending", json::array()},
         {"failed", {{{"address", articles[5]}, {"cause", cause}}}},
         {"refused", json::array()},
         {"left", 4},
         {"days", nullptr},
         {"per_day", nullptr},
         {"per_day_from", nullptr},
         {"schedule", schedule_name(site_place)}}}},
      {"schedules", schedule_list}};
  EXPECT_EQ(json::parse(as_json.out), expected);
}

}  // namespace
}  // namespace ferry::testing
