// Whole-account migration, run as the built binary against the stand-in site and blog.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/end_to_end.hpp"

namespace ferry::testing {
namespace {

// The place every line of these runs names: the blog of info.conf's blog_name.
const std::string kPlace = "\thttps://myblog.tistory.com";

// Fed to standard input by options(); expect_no_password checks that it never shows in the streams
// or the journal.
const std::string kPassword = "pw-s3cret!";

// Each test starts with three articles on two list pages, signs in as myid with the password on
// standard input, and reads ferry-journal.tsv in the test directory unless it names another
// journal.
class MigrateAll : public EndToEnd {
 protected:
  // Article i lives at /service/board/park/i, titled "글 i", dated 2023-05-0i 10:00, which shows as
  // 1682902800.0, 1682989200.0 and 1683075600.0 (10:00 at UTC+9 on each day). Only article 2 holds
  // an image, so it alone needs a download and an upload.
  MigrateAll() {
    site.add_media("/media/a.png", "PNG");
    for (int i = 1; i <= 3; ++i) {
      addresses.push_back(site.add_article(
          {"/service/board/park/" + std::to_string(i),
           {"글 " + std::to_string(i)},
           "2023-05-0" + std::to_string(i) + " 10:00:00",
           i == 2 ? "<p><img src=\"" + server.origin() + "/media/a.png\"/></p>" : "<p>본문</p>"}));
    }
    // The first list page names articles 1 and 2 and the second names article 3, so reaching all
    // three means following the list past its first page.
    site.set_list_pages(
        {{"/service/board/park/1", "/service/board/park/2"}, {"/service/board/park/3"}});
  }

  // `ferry migrate --all` as the member, with `extra`.
  std::vector<std::string> args(const std::vector<std::string>& extra = {}) const {
    // Extra options are appended after the base command; no address is given, as --all finds them.
    std::vector<std::string> a{"migrate", "--to", "tistory-api",     "--all",
                               "--user",  "myid", "--password-stdin"};
    a.insert(a.end(), extra.begin(), extra.end());
    return command(a);
  }

  // The password on standard input.
  ProcessOptions options() const { return EndToEnd::options(kPassword + "\n"); }

  // Hides EndToEnd::run, so tests that name addresses instead of using --all call EndToEnd::run
  // explicitly.
  ProcessResult run(const std::vector<std::string>& extra = {}) const {
    return run_ferry(args(extra), options());
  }

  // Fields are time, address, outcome, detail and place, separated by tabs. The address loses its
  // first origin-length characters and gets the outcome appended:
  // "<time>\t<origin>/service/board/park/1\tpending\t\t<place>" gives "/service/board/park/1
  // pending". Header lines starting with '#' and empty lines are skipped.
  std::vector<std::string> journal_outcomes() const {
    std::vector<std::string> outcomes;
    for (const auto& line : split_lines(read_file(dir / "ferry-journal.tsv"))) {
      if (line.empty() || line[0] == '#') continue;
      auto first = line.find('\t');
      auto second = line.find('\t', first + 1);
      auto third = line.find('\t', second + 1);
      outcomes.push_back(line.substr(first + 1, second - first - 1).substr(server.origin().size()) +
                         " " + line.substr(second + 1, third - second - 1));
    }
    return outcomes;
  }

  // The progress line of article `n` of `of`: "[n/of] <address> … <what>".
  std::string progress_line(size_t n, const std::string& what, size_t of = 3) const {
    // n counts from 1 while addresses is indexed from 0; `of` defaults to the fixture's three
    // articles.
    return progress(n, of, addresses[n - 1], what);
  }

  static std::string summary(const std::string& counts) { return "ferry: " + counts + "\n"; }

  // The journal's entries without their time: "address<TAB>outcome<TAB>detail", header first.
  std::vector<std::string> journal_entries() const {
    // Header lines are kept whole. Any other line loses everything up to and including its first
    // tab (the time), so entries compare exactly.
    std::vector<std::string> entries;
    for (const auto& line : split_lines(read_file(dir / "ferry-journal.tsv"))) {
      entries.push_back(line[0] == '#' ? line : line.substr(line.find('\t') + 1));
    }
    return entries;
  }

  // The replacer of the n-th upload (only the second article has a medium).
  static std::string upload(int n) { return BlogService::replacer_for(n, "a.png"); }

  // Both streams and the journal are searched for the password, and standard error also for the
  // text token-abc.
  void expect_no_password(const ProcessResult& r) const {
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);
    EXPECT_EQ(read_file(dir / "ferry-journal.tsv").find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find("token-abc"), std::string::npos);
  }

  // The blog takes each post, then holds its reply back until release().
  void stall_writes() {
    hold("POST", "/apis/post/write", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"tistory":{"status":"200","postId":"9","url":"https://myblog.tistory.com/9"}})",
          "application/json");
    });
  }

  // Sends Ctrl-C once the blog holds its reply to a post, and waits for ferry to say that it
  // stops after the current article.
  void interrupt_while_posting(FerryProcess& ferry) {
    // An ASSERT here returns only from this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to end the test too.
    ASSERT_TRUE(wait_until_held());
    ferry.signal(SIGINT);
    ASSERT_TRUE(ferry.wait_for("stopping after the current article"));
  }

  // Full article addresses in article order, so addresses[i - 1] is article i.
  std::vector<std::string> addresses;
};

TEST_F(MigrateAll, MigratesEveryArticleAndARerunSkipsThem) {
  ProcessResult r = run();
  EXPECT_EQ(r.status, 0) << r.err;
  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].title, "글 1");
  // The image's markup gave way to the blog's replacer (an empty body would hold no <img> either).
  EXPECT_EQ(posts[1].content, "<div class=\"post_article fr-view\"><p>" + upload(1) + "</p></div>");
  // 1683075600.0 is 2023-05-03 10:00 at UTC+9, the third article's date.
  EXPECT_EQ(posts[2].published, "1683075600.0");
  // Each article's pending line is written before its post and its published line after it.
  EXPECT_EQ(journal_outcomes(),
            (std::vector<std::string>{
                "/service/board/park/1 pending", "/service/board/park/1 published",
                "/service/board/park/2 pending", "/service/board/park/2 published",
                "/service/board/park/3 pending", "/service/board/park/3 published"}));
  auto progress = split_lines(r.err);
  // Three progress lines and the summary, and nothing else on standard error.
  ASSERT_EQ(progress.size(), 4u) << r.err;
  EXPECT_EQ(progress[0], "[1/3] " + addresses[0] + " … published as https://myblog.tistory.com/1");
  EXPECT_EQ(progress[3], "ferry: published 3, refused 0, failed 0, skipped 0, pending 0");
  EXPECT_EQ(r.err, progress_line(1, "published as https://myblog.tistory.com/1") +
                       progress_line(2, "published as https://myblog.tistory.com/2") +
                       progress_line(3, "published as https://myblog.tistory.com/3") +
                       summary("published 3, refused 0, failed 0, skipped 0, pending 0"));
  // Only article 2 shows an upload: the replacer of the run's first and only upload.
  EXPECT_EQ(r.out, signed_in() + migrated(addresses[0], "글 1", "1682902800.0") +
                       migrated(addresses[1], "글 2", "1682989200.0", {upload(1)}) +
                       migrated(addresses[2], "글 3", "1683075600.0"));
  expect_no_password(r);

  // The rerun still signs in, but the journal marks all three articles as published, so nothing is
  // read or posted.
  ProcessResult again = run();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(blog.posts().size(), 3u);
  EXPECT_EQ(again.err, progress_line(1, "skipped: already published") +
                           progress_line(2, "skipped: already published") +
                           progress_line(3, "skipped: already published") +
                           summary("published 0, refused 0, failed 0, skipped 3, pending 0"));
  EXPECT_EQ(again.out, signed_in());
}

// An article's title reaches the transcript with its control characters escaped (no terminal
// title set, no colour, no C1 control), and the blog with them as they are. (The page's parser
// takes control characters written raw as U+FFFD, and those written as character references
// as they are, but for C1 ones in the Windows-1252 table; U+009D, OSC, is not in it.)
TEST_F(MigrateAll, AnArticlesTitleReachesStandardOutputEscaped) {
  // The title mixes character references for ESC, BEL, DEL and U+009D with Hangul written as it
  // is.
  const std::string url =
      site.add_article({"/service/board/park/9",
                        {"&#x1b;]0;pwned&#7;제목 &#27;[31m빨강&#x1B;[0m &#x9d;0;c1 &#x7f;끝"},
                        "2023-05-09 10:00:00",
                        "<p>본문</p>"});
  // The base run names the one address without --all, so neither a sign-in line nor progress lines
  // appear.
  ProcessResult r = EndToEnd::run({"migrate", "--to", "tistory-api", url});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, migrated(url, "\\x1B]0;pwned\\x07제목 \\x1B[31m빨강\\x1B[0m \\u009D0;c1 \\x7F끝",
                            "1683594000.0"));
  ASSERT_EQ(blog.posts().size(), 1u);
  // "\xC2\x9D" is U+009D in UTF-8. The literal is split after it because a hex escape runs on
  // through every hex digit, and the "0" that follows would join it.
  EXPECT_EQ(blog.posts()[0].title,
            "\x1b]0;pwned\x07제목 \x1b[31m빨강\x1b[0m \xC2\x9D"
            "0;c1 \x7F끝");
}

TEST_F(MigrateAll, AFailedArticleDoesNotStopTheRunAndIsRetriedLater) {
  site.add_media("/media/a.png", "", 200);
  server.on("GET", "/media/a.png", [](const httplib::Request&, httplib::Response& res) {
    // The medium announces 100 bytes, and its provider returns false at once, so the download
    // breaks off with all 100 bytes unread.
    res.set_content_provider(100, "image/png",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  });
  ProcessResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(blog.posts().size(), 2u);
  const std::string cut_off = "GET " + server.origin() +
                              "/media/a.png failed: transfer closed with 100 bytes remaining to "
                              "read";
  const std::string medium =
      server.origin() + "/media/a.png: transfer closed with 100 bytes remaining to read";
  // Articles 1 and 3 still publish, taking the blog's next numbers /1 and /2. After the progress
  // lines, the failure is repeated on its own line before the summary.
  EXPECT_EQ(r.err, progress_line(1, "published as https://myblog.tistory.com/1") +
                       progress_line(2, "failed: " + medium) +
                       progress_line(3, "published as https://myblog.tistory.com/2") +
                       "ferry: " + addresses[1] + ": " + medium + "\n" +
                       summary("published 2, refused 0, failed 1, skipped 0, pending 0"));
  // The failed article's transcript shows its parse line, then the error line holding the GET
  // failure, with no migrated block.
  EXPECT_EQ(r.out, signed_in() + migrated(addresses[0], "글 1", "1682902800.0") + "\n" +
                       addresses[1] + " 파싱중..\n글 2 1682989200.0\n오류 발생 " + cut_off + "\n" +
                       migrated(addresses[2], "글 3", "1683075600.0"));

  // With the medium whole again, the rerun retries the failed article, which gets the next number,
  // /3, and skips the two published ones.
  site.add_media("/media/a.png", "PNG");
  ProcessResult again = run();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(blog.posts().size(), 3u);
  EXPECT_EQ(again.err, progress_line(1, "skipped: already published") +
                           progress_line(2, "published as https://myblog.tistory.com/3") +
                           progress_line(3, "skipped: already published") +
                           summary("published 1, refused 0, failed 0, skipped 2, pending 0"));
}

TEST_F(MigrateAll, ARefusedPostIsRecordedWithItsStatus) {
  // A 406 answer refuses every post; the journal records each refusal as "status 406" after that
  // article's pending line.
  blog.override_write(BlogService::Reply{406, R"({"tistory":{"status":"406"}})"});
  ProcessResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, progress_line(1, "refused by the blog (status 406)") +
                       progress_line(2, "refused by the blog (status 406)") +
                       progress_line(3, "refused by the blog (status 406)") +
                       summary("published 0, refused 3, failed 0, skipped 0, pending 0"));
  EXPECT_EQ(
      journal_entries(),
      (std::vector<std::string>{
          "# ferry journal: time, address, outcome, detail, place (tab-separated)",
          addresses[0] + "\tpending\t" + kPlace, addresses[0] + "\trefused\tstatus 406" + kPlace,
          addresses[1] + "\tpending\t" + kPlace, addresses[1] + "\trefused\tstatus 406" + kPlace,
          addresses[2] + "\tpending\t" + kPlace, addresses[2] + "\trefused\tstatus 406" + kPlace}));
  // Refused articles are not skipped: once the blog answers normally, the next run posts all
  // three.
  blog.override_write(std::nullopt);
  EXPECT_EQ(run().status, 0);
  EXPECT_EQ(blog.posts().size(), 3u);
}

TEST_F(MigrateAll, AKillBetweenThePostAndItsRecordNeverPostsTwice) {
  // The blog takes the post, then stalls its reply: the process dies before it hears back.
  stall_writes();
  {
    FerryProcess ferry(args(), options());
    // The first post reaches the blog, which holds its reply, so ferry is killed while waiting for
    // the answer.
    ASSERT_TRUE(wait_until_held());
    // SIGKILL leaves ferry no chance to write the published line, so the first article stays
    // pending.
    ferry.signal(SIGKILL);
    ProcessResult killed = ferry.finish();
    // A death by signal shows as 128 plus the signal number.
    EXPECT_EQ(killed.status, 128 + SIGKILL);
  }
  release();
  EXPECT_EQ(journal_outcomes(), (std::vector<std::string>{"/service/board/park/1 pending"}));
  // Counted only after the kill, so the rerun's writes can be told apart from the stalled one.
  size_t writes_before = server.requests_to("/apis/post/write").size();

  ProcessResult rerun = run();
  EXPECT_EQ(rerun.status, 1);
  const std::string cut_off_while_posting =
      "pending: an earlier run was cut off while posting it; check the blog, then rerun with "
      "--retry-pending if it is missing";
  // The pending article is held back rather than posted again. The other two are posted, and the
  // one article left pending makes the run exit 1.
  EXPECT_EQ(rerun.err, progress_line(1, cut_off_while_posting) +
                           progress_line(2, "published as https://myblog.tistory.com/9") +
                           progress_line(3, "published as https://myblog.tistory.com/9") +
                           summary("published 2, refused 0, failed 0, skipped 0, pending 1"));
  auto writes = server.requests_to("/apis/post/write");
  EXPECT_EQ(writes.size(), writes_before + 2) << "only articles 2 and 3 were posted";

  // --retry-pending posts article 1 once more, the third write since writes_before, and skips the
  // two published ones.
  ProcessResult retry = run({"--retry-pending"});
  EXPECT_EQ(retry.status, 0) << retry.err;
  EXPECT_EQ(server.requests_to("/apis/post/write").size(), writes_before + 3);
  EXPECT_EQ(retry.err, progress_line(1, "published as https://myblog.tistory.com/9") +
                           progress_line(2, "skipped: already published") +
                           progress_line(3, "skipped: already published") +
                           summary("published 1, refused 0, failed 0, skipped 2, pending 0"));
  expect_no_password(retry);
}

TEST_F(MigrateAll, CtrlCFinishesTheCurrentArticleThenStops) {
  settings::Settings s = sample_settings();
  // A one-second pause after each article gives the Ctrl-C time to land while the run is still on
  // its first article.
  s.delay = 1;
  write_conf(s);
  FerryProcess ferry(args(), options());
  // Polls every 20 ms, up to 500 times (about 10 s), until the first post reaches the blog.
  for (int i = 0; i < 500 && blog.posts().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ferry.signal(SIGINT);
  ProcessResult r = ferry.finish();
  // 130 marks a stop by request: the first article completed, and the summary counts the two never
  // reached.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(blog.posts().size(), 1u);
  EXPECT_EQ(journal_outcomes(), (std::vector<std::string>{"/service/board/park/1 pending",
                                                          "/service/board/park/1 published"}));
  // The signal comes before the article's pause ends, and so before its progress line.
  EXPECT_EQ(r.err, kStopping + progress_line(1, "published as https://myblog.tistory.com/1") +
                       summary("published 1, refused 0, failed 0, skipped 0, pending 0; stopped by "
                               "request, 2 not reached"));
}

TEST_F(MigrateAll, ASecondCtrlCStopsAtOnce) {
  // The first Ctrl-C comes while the blog holds its reply to the first post; the second ends
  // the process without waiting for it, the article left pending.
  stall_writes();
  FerryProcess ferry(args(), options());
  ASSERT_NO_FATAL_FAILURE(interrupt_while_posting(ferry));
  ferry.signal(SIGINT);
  // Timed from the second signal: ferry must end without waiting for the held reply.
  auto started = std::chrono::steady_clock::now();
  ProcessResult r = ferry.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // 128 + SIGINT is also 130, the status of an orderly stop. The lone kStopping text and the
  // single pending line are what show that the article was cut off.
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_EQ(r.err, kStopping) << "the second Ctrl-C ends the process without a word";
  EXPECT_EQ(journal_outcomes(), (std::vector<std::string>{"/service/board/park/1 pending"}));
}

// Ctrl-C, SIGTERM, a hang-up (the terminal closed) or SIGQUIT in the pause after an article
// ends that pause at once: the run stops with its summary and status 130, after the last
// article as after any other.
TEST_F(MigrateAll, AStopInThePauseBetweenArticlesEndsItAtOnce) {
  struct Case {
    int signal_number;
    bool one_article;  // the account holds only the first article
    std::string summary;
  } cases[] = {
      {SIGINT, false,
       "ferry: published 1, refused 0, failed 0, skipped 0, pending 0; stopped by request, 2 not "
       "reached"},
      {SIGTERM, false,
       "ferry: published 1, refused 0, failed 0, skipped 0, pending 0; stopped by request, 2 not "
       "reached"},
      {SIGHUP, false,
       "ferry: published 1, refused 0, failed 0, skipped 0, pending 0; stopped by request, 2 not "
       "reached"},
      {SIGQUIT, false,
       "ferry: published 1, refused 0, failed 0, skipped 0, pending 0; stopped by request, 2 not "
       "reached"},
      {SIGINT, true,
       "ferry: published 1, refused 0, failed 0, skipped 0, pending 0; stopped by request"},
  };
  settings::Settings s = sample_settings();
  // A 30 s pause, far above the 5 s bound checked below, so a run that waits the pause out fails
  // the case.
  s.delay = 30;
  write_conf(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.one_article ? ", last" : ""));
    // Without this, the journal from the case before would make article 1 a skip.
    std::filesystem::remove(dir / "ferry-journal.tsv");
    // The blog numbers posts across cases, so this case's post is /(posts_before + 1).
    size_t posts_before = blog.posts().size();
    // The one-article case comes last in the table, so the shortened list never reaches the other
    // cases.
    if (c.one_article) site.set_list_pages({{"/service/board/park/1"}});
    FerryProcess ferry(args(), options());
    // The pause message follows the first article's post, so the signal lands in the pause after
    // it.
    ASSERT_TRUE(ferry.wait_for("30초 후에 파싱 시작합니다."));
    ferry.signal(c.signal_number);
    auto started = std::chrono::steady_clock::now();
    ProcessResult r = ferry.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5))
        << "the 30 s pause was waited out";
    EXPECT_EQ(r.status, 130) << r.err;
    // The progress line comes after the article's pause, which the stop ended.
    EXPECT_EQ(r.err, kStopping +
                         progress_line(1,
                                       "published as https://myblog.tistory.com/" +
                                           std::to_string(posts_before + 1),
                                       c.one_article ? 1 : 3) +
                         c.summary + "\n");
    EXPECT_EQ(blog.posts().size(), posts_before + 1);
    EXPECT_EQ(journal_outcomes(), (std::vector<std::string>{"/service/board/park/1 pending",
                                                            "/service/board/park/1 published"}));
  }
}

// Under nohup a hang-up stays ignored: the run goes on, and the SIGTERM after it is the first
// stop (a second would end the process at once, with 128 + 15).
TEST_F(MigrateAll, AHangUpUnderNohupIsIgnored) {
  settings::Settings s = sample_settings();
  s.delay = 30;
  write_conf(s);
  ProcessOptions o = options();
  // nohup starts ferry with SIGHUP ignored, and ferry keeps it ignored. So the SIGTERM counts as
  // the first stop and gives 130 rather than 128 + 15.
  o.wrapper = {"/usr/bin/nohup"};
  FerryProcess ferry(args(), o);
  ASSERT_TRUE(ferry.wait_for("30초 후에 파싱 시작합니다."));
  ferry.signal(SIGHUP);
  ferry.signal(SIGTERM);
  ProcessResult r = ferry.finish();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.err, kStopping + progress_line(1, "published as https://myblog.tistory.com/1") +
                       summary("published 1, refused 0, failed 0, skipped 0, pending 0; stopped by "
                               "request, 2 not reached"));
}

TEST_F(MigrateAll, CtrlCDuringTheLastArticleStillEndsWith130) {
  site.set_list_pages({{"/service/board/park/1"}});
  stall_writes();
  FerryProcess ferry(args(), options());
  ASSERT_NO_FATAL_FAILURE(interrupt_while_posting(ferry));
  release();  // the article completes
  ProcessResult r = ferry.finish();
  // With nothing left to reach, the stop by request still gives 130, and the summary has no "not
  // reached" count.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.err, kStopping + progress_line(1, "published as https://myblog.tistory.com/9", 1) +
                       summary("published 1, refused 0, failed 0, skipped 0, pending 0; stopped by "
                               "request"));
}

TEST_F(MigrateAll, ASecondRunOnTheSameJournalStopsAtOnce) {
  settings::Settings s = sample_settings();
  s.delay = 30;
  write_conf(s);
  FerryProcess first(args(), options());
  ASSERT_TRUE(first.wait_for("30초 후에 파싱 시작합니다."));
  // Counted once the first run sits in its pause, so any request from the second run would show.
  size_t requests_before = server.requests().size();

  // The second run, on the same journal, must fail on its lock before signing in or sending
  // anything.
  ProcessResult second = run();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "") << "not even the sign-in was begun";
  EXPECT_EQ(second.err,
            "ferry: error: the journal 'ferry-journal.tsv' is in use by another ferry run; wait "
            "for it to end, or give another file with --journal\n");
  EXPECT_EQ(server.requests().size(), requests_before) << "the second run sent nothing";

  // Addresses named one by one take the place's lock too.
  ProcessResult named = EndToEnd::run({"migrate", "--to", "tistory-api", addresses[2]});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, second.err);
  EXPECT_EQ(server.requests().size(), requests_before) << "the named run sent nothing";

  // The first run is stopped in its pause, having posted only article 1.
  first.signal(SIGINT);
  EXPECT_EQ(first.finish().status, 130);
  EXPECT_EQ(blog.posts().size(), 1u);
}

// Addresses named one by one after the whole account: the journal says each is published, so
// nothing is sent and standard error names where it is (exit 0, standard output holds nothing);
// --again publishes another copy, whose line names the earlier one, and later runs, named or
// whole, skip the article at its latest copy.
TEST_F(MigrateAll, NamedAddressesAfterTheWholeAccountAreSkippedUnlessAgain) {
  ASSERT_EQ(run().status, 0);
  ASSERT_EQ(blog.posts().size(), 3u);
  // Runs migrate with explicit options and addresses and no --all, through the base run.
  const auto named = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args{"migrate", "--to", "tistory-api"};
    args.insert(args.end(), extra.begin(), extra.end());
    return EndToEnd::run(args);
  };
  const size_t writes = server.requests_to("/apis/post/write").size();
  ProcessResult skipped = named({addresses[1], addresses[2]});
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out, "");
  EXPECT_EQ(skipped.err, "ferry: " + addresses[1] +
                             " skipped: already published at https://myblog.tistory.com/2\n"
                             "ferry: " +
                             addresses[2] +
                             " skipped: already published at https://myblog.tistory.com/3\n");
  EXPECT_EQ(server.requests_to("/apis/post/write").size(), writes);
  // Only the whole-account run read article 2's page; the skip is decided from the journal alone.
  EXPECT_EQ(server.requests_to("/service/board/park/2").size(), 1u) << "not even read again";

  ProcessResult again = named({"--again", addresses[1]});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, migrated(addresses[1], "글 2", "1682989200.0", {upload(2)}));
  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[3].title, "글 2");
  std::vector<std::string> entries = journal_entries();
  // The header, the whole run's three pending and published pairs, and the --again pair: 1 + 6 + 2
  // entries.
  ASSERT_EQ(entries.size(), 9u);
  EXPECT_EQ(entries[7], addresses[1] + "\tpending\t" + kPlace);
  EXPECT_EQ(entries[8], addresses[1] +
                            "\tpublished\thttps://myblog.tistory.com/4; published again "
                            "(--again); the earlier copy: https://myblog.tistory.com/2" +
                            kPlace);

  // Later runs skip the article at its newest copy, /4, not the first one.
  ProcessResult later = named({addresses[1]});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(later.err, "ferry: " + addresses[1] +
                           " skipped: already published at https://myblog.tistory.com/4\n");
  ProcessResult whole = run();
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, progress_line(1, "skipped: already published") +
                           progress_line(2, "skipped: already published") +
                           progress_line(3, "skipped: already published") +
                           summary("published 0, refused 0, failed 0, skipped 3, pending 0"));
  EXPECT_EQ(blog.posts().size(), 4u);
}

// One address named twice in one run is posted once, the second time skipped as published (by
// this run); with --again it is posted twice. The journal may be named, as with --all.
TEST_F(MigrateAll, AnAddressNamedTwiceIsPostedOnceUnlessAgain) {
  const std::string& url = addresses[0];
  // The journal is named.tsv instead of the default file, which must then never be created.
  ProcessResult once =
      EndToEnd::run({"migrate", "--to", "tistory-api", "--journal", "named.tsv", url, url});
  EXPECT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(once.out, migrated(url, "글 1", "1682902800.0"));
  EXPECT_EQ(once.err,
            "ferry: " + url + " skipped: already published at https://myblog.tistory.com/1\n");
  EXPECT_EQ(blog.posts().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir / "named.tsv"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ferry-journal.tsv"));

  // With --again both mentions are posted; with the first run's post, the blog then holds three.
  ProcessResult twice = EndToEnd::run(
      {"migrate", "--to", "tistory-api", "--journal", "named.tsv", "--again", url, url});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.err, "");
  EXPECT_EQ(twice.out,
            migrated(url, "글 1", "1682902800.0") + migrated(url, "글 1", "1682902800.0"));
  EXPECT_EQ(blog.posts().size(), 3u);
}

// What the journal says of a named address decides, as for a whole account: published at
// another place is no reason to skip it here; pending here is held until --retry-pending (the
// Open API cannot look it up); a line of the earlier four-field form published here skips it.
TEST_F(MigrateAll, ANamedAddressIsTakenAsTheJournalSaysForThisPlace) {
  const std::string& url = addresses[0];
  // Every journal line needs a time field; nothing in these cases depends on which time it is.
  const std::string t = "2026-01-01T00:00:00+0900\t";
  // The message for a held-back pending article, then the run's error naming the one article not
  // published.
  const std::string held = "ferry: " + url +
                           ": pending: an earlier run was cut off while posting it; check the "
                           "blog, then rerun with --retry-pending if it is missing\n"
                           "ferry: error: 1 of 1 article was not published: " +
                           url + "\n";
  struct Case {
    std::string name;
    std::string journal;
    std::vector<std::string> extra;
    bool posted;
    int status;
    std::string err;
  };
  // A line whose place is another site does not skip the article. A four-field line has no place,
  // yet counts as this blog. An empty detail skips at the place's own address.
  const std::vector<Case> cases = {
      {"published at another place",
       t + url + "\tpublished\thttps://example.com/p/7\thttps://example.com\n",
       {},
       true,
       0,
       ""},
      {"pending here", t + url + "\tpending\t" + kPlace + "\n", {}, false, 1, held},
      {"pending here, retried",
       t + url + "\tpending\t" + kPlace + "\n",
       {"--retry-pending"},
       true,
       0,
       ""},
      {"published here, four fields",
       t + url + "\tpublished\thttps://myblog.tistory.com/77\n",
       {},
       false,
       0,
       "ferry: " + url + " skipped: already published at https://myblog.tistory.com/77\n"},
      {"published here, no address",
       t + url + "\tpublished\t" + kPlace + "\n",
       {},
       false,
       0,
       "ferry: " + url + " skipped: already published at https://myblog.tistory.com\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the journal as a bare header and the case's one line, so no case inherits
    // another case's entries.
    dir.write("ferry-journal.tsv", "# ferry journal\n" + c.journal);
    const size_t posts = blog.posts().size();
    std::vector<std::string> args{"migrate", "--to", "tistory-api"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(url);
    ProcessResult r = EndToEnd::run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.posted ? migrated(url, "글 1", "1682902800.0") : "");
    EXPECT_EQ(blog.posts().size(), posts + (c.posted ? 1 : 0));
    if (c.posted) {
      // rfind from position 0 matches only at the start, so this tests that the last entry begins
      // with a published line for this blog.
      EXPECT_EQ(journal_entries().back().rfind(url + "\tpublished\thttps://myblog.tistory.com/", 0),
                0u);
    } else {
      // An article not posted leaves the journal byte for byte as written; no pending line is
      // added.
      EXPECT_EQ(read_file(dir / "ferry-journal.tsv"), "# ferry journal\n" + c.journal);
    }
  }
}

TEST_F(MigrateAll, AJournalBehindASymbolicLinkIsRefusedBeforeAnythingIsSent) {
  dir.write("real.tsv", "");
  // The journal's default name points at an empty file through the link.
  std::filesystem::create_symlink(dir / "real.tsv", dir / "ferry-journal.tsv");
  ProcessResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ferry: error: the journal 'ferry-journal.tsv' is a symbolic link; ferry does not "
            "follow it (give the file itself with --journal)\n");
  EXPECT_TRUE(server.requests().empty());
  // Refused before any request, and nothing was written through the link.
  EXPECT_EQ(read_file(dir / "real.tsv"), "");
}

TEST_F(MigrateAll, ACutOffLastJournalLineLeavesItsArticlePendingAndTheRunGoesOn) {
  // The last line stops in the middle of its outcome and has no line feed.
  dir.write("ferry-journal.tsv",
            "# ferry journal\n2026-01-01T00:00:00+0900\t" + addresses[0] + "\tpubl");
  ProcessResult r = run();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(
      r.err,
      "ferry: warning: the journal 'ferry-journal.tsv' line 2 is cut off (no line feed at "
      "its end, as after a power cut); its article " +
          addresses[0] + " counts as pending\n" +
          progress_line(1,
                        "pending: an earlier run was cut off while posting it; check the blog, "
                        "then rerun with --retry-pending if it is missing") +
          progress_line(2, "published as https://myblog.tistory.com/1") +
          progress_line(3, "published as https://myblog.tistory.com/2") +
          summary("published 2, refused 0, failed 0, skipped 0, pending 1"));
  auto posts = blog.posts();
  // The held article is not posted, so articles 2 and 3 take the blog's first two numbers.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].title, "글 2");
}

TEST_F(MigrateAll, AnUnconfirmedPostIsPendingNotRefused) {
  // 201: the blog took the request without confirming the post, which may well exist.
  blog.override_write(BlogService::Reply{201, R"({"tistory":{"status":"201"}})"});
  ProcessResult r = run();
  EXPECT_EQ(r.status, 1);
  const std::string unconfirmed =
      "pending: the blog answered status 201 instead of 200, so the post may exist; check the "
      "blog, then rerun with --retry-pending if it is missing";
  EXPECT_EQ(r.err, progress_line(1, unconfirmed) + progress_line(2, unconfirmed) +
                       progress_line(3, unconfirmed) +
                       summary("published 0, refused 0, failed 0, skipped 0, pending 3"));
  // Each unconfirmed post leaves only its pending line; no refused or published line follows it.
  EXPECT_EQ(journal_outcomes(), (std::vector<std::string>{"/service/board/park/1 pending",
                                                          "/service/board/park/2 pending",
                                                          "/service/board/park/3 pending"}));
  size_t writes = server.requests_to("/apis/post/write").size();
  EXPECT_EQ(writes, 3u);

  blog.override_write(std::nullopt);
  ProcessResult again = run();
  EXPECT_EQ(again.status, 1);
  // The pending lines hold all three articles back until --retry-pending, so the rerun sends no
  // post.
  EXPECT_EQ(server.requests_to("/apis/post/write").size(), writes) << "nothing posted twice";
  const std::string cut_off =
      "pending: an earlier run was cut off while posting it; check the blog, then rerun with "
      "--retry-pending if it is missing";
  EXPECT_EQ(again.err, progress_line(1, cut_off) + progress_line(2, cut_off) +
                           progress_line(3, cut_off) +
                           summary("published 0, refused 0, failed 0, skipped 0, pending 3"));
}

TEST_F(MigrateAll, EveryKindOfArticleFailureIsRecordedAndTheRunGoesOn) {
  // The second page is no article page; the third breaks off in the middle of its body.
  server.on("GET", "/service/board/park/2", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>nothing here</body></html>", "text/html");
  });
  server.on("GET", "/service/board/park/3", [](const httplib::Request&, httplib::Response& res) {
    // The page announces 100000 bytes, and returning false after the first write ends the body.
    res.set_content_provider(100000, "text/html", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("<html>", 6);
      return false;
    });
  });
  ProcessResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(blog.posts().size(), 1u);
  const std::string no_title = "page: the article page " + addresses[1] +
                               " has no title (h3.post_subject > span), or an empty one";
  // The page's body breaks off after its first 6 of 100000 bytes.
  const std::string cut_off = "network: GET " + addresses[2] +
                              " failed: transfer closed with 99994 bytes remaining to read";
  // Articles 2 and 3 have no pending line, since they failed while being read, before any post was
  // sent. Each detail starts with its kind, "page:" or "network:".
  EXPECT_EQ(journal_entries(),
            (std::vector<std::string>{
                "# ferry journal: time, address, outcome, detail, place (tab-separated)",
                addresses[0] + "\tpending\t" + kPlace,
                addresses[0] + "\tpublished\thttps://myblog.tistory.com/1" + kPlace,
                addresses[1] + "\tfailed\t" + no_title + kPlace,
                addresses[2] + "\tfailed\t" + cut_off + kPlace}));
  EXPECT_EQ(r.err, progress_line(1, "published as https://myblog.tistory.com/1") +
                       progress_line(2, "failed: " + no_title) +
                       progress_line(3, "failed: " + cut_off) + "ferry: " + addresses[1] + ": " +
                       no_title + "\nferry: " + addresses[2] + ": " + cut_off + "\n" +
                       summary("published 1, refused 0, failed 2, skipped 0, pending 0"));
}

// The media stage's failure reaches the journal with its kind and cause, not a generic detail.
TEST_F(MigrateAll, AMediumsFailureIsRecordedWithItsKindAndCause) {
  site.add_media("/media/a.png", "gone", 404);
  ProcessResult r = run();
  EXPECT_EQ(r.status, 1);
  // The image's 404 fails article 2 only; articles 1 and 3 publish as /1 and /2.
  EXPECT_EQ(blog.posts().size(), 2u);
  const std::string cause =
      "GET " + server.origin() + "/media/a.png failed: the server answered with status 404";
  EXPECT_EQ(r.out, signed_in() + migrated(addresses[0], "글 1", "1682902800.0") + "\n" +
                       addresses[1] + " 파싱중..\n글 2 1682989200.0\n오류 발생 " + cause + "\n" +
                       migrated(addresses[2], "글 3", "1683075600.0"));
  const std::string medium = server.origin() + "/media/a.png: the server answered with status 404";
  EXPECT_EQ(r.err, progress_line(1, "published as https://myblog.tistory.com/1") +
                       progress_line(2, "failed: " + medium) +
                       progress_line(3, "published as https://myblog.tistory.com/2") +
                       "ferry: " + addresses[1] + ": " + medium + "\n" +
                       summary("published 2, refused 0, failed 1, skipped 0, pending 0"));
  // Article 2's media stage failed before its post, so it has no pending line; its detail is
  // "reply: " followed by the GET failure.
  EXPECT_EQ(journal_entries(),
            (std::vector<std::string>{
                "# ferry journal: time, address, outcome, detail, place (tab-separated)",
                addresses[0] + "\tpending\t" + kPlace,
                addresses[0] + "\tpublished\thttps://myblog.tistory.com/1" + kPlace,
                addresses[1] + "\tfailed\treply: " + cause + kPlace,
                addresses[2] + "\tpending\t" + kPlace,
                addresses[2] + "\tpublished\thttps://myblog.tistory.com/2" + kPlace}));
}

TEST_F(MigrateAll, ADryRunReadsEverythingAndChangesNothing) {
  ProcessResult r = run({"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(blog.posts().empty());
  EXPECT_TRUE(blog.attachments().empty());
  // A dry run does not even create the journal.
  EXPECT_FALSE(std::filesystem::exists(dir / "ferry-journal.tsv"));
  // The image counts come from reading the pages: only article 2 shows one image.
  EXPECT_EQ(r.out, signed_in() + reading(addresses[0], "글 1", "1682902800.0") + "would migrate " +
                       addresses[0] + " | 글 1 | 1682902800.0 | 0 images, 0 videos\n" +
                       reading(addresses[1], "글 2", "1682989200.0") + "would migrate " +
                       addresses[1] + " | 글 2 | 1682989200.0 | 1 image, 0 videos\n" +
                       reading(addresses[2], "글 3", "1683075600.0") + "would migrate " +
                       addresses[2] + " | 글 3 | 1683075600.0 | 0 images, 0 videos\n");
  EXPECT_EQ(r.err, progress_line(1, "would be migrated") + progress_line(2, "would be migrated") +
                       progress_line(3, "would be migrated") +
                       summary("dry run, nothing posted: published 0, refused 0, failed 0, "
                               "skipped 0, pending 0"));
  // Not even the medium is downloaded.
  for (const auto& req : server.requests()) EXPECT_NE(req.path, "/media/a.png");
}

TEST_F(MigrateAll, ADamagedJournalStopsBeforeAnythingIsSent) {
  dir.write("ferry-journal.tsv", "# ferry journal\n2026-01-01T00:00:00+0900\t" + addresses[0] +
                                     "\tpublished\t\nnot a journal line\n");
  ProcessResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ferry: error: the journal 'ferry-journal.tsv' line 3 cannot be read: expected time, "
            "address, outcome (pending, published, refused or failed) and detail, separated by "
            "tabs\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(MigrateAll, TheJournalCanBeNamed) {
  ProcessResult r = run({"--journal", "elsewhere.tsv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, progress_line(1, "published as https://myblog.tistory.com/1") +
                       progress_line(2, "published as https://myblog.tistory.com/2") +
                       progress_line(3, "published as https://myblog.tistory.com/3") +
                       summary("published 3, refused 0, failed 0, skipped 0, pending 0"));
  EXPECT_TRUE(std::filesystem::exists(dir / "elsewhere.tsv"));
  // Naming a journal means the default file is never created.
  EXPECT_FALSE(std::filesystem::exists(dir / "ferry-journal.tsv"));
}

}  // namespace
}  // namespace ferry::testing
