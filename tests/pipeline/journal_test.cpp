// The journal of a whole-account run, on real files: its lock, a cut-off last line, a symbolic
// link at its path, and how an article's failure is described in it.
#include "pipeline/journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "pipeline/download.hpp"
#include "pipeline/migrate_article.hpp"
#include "platform/html/html.hpp"
#include "platform/http/http.hpp"
#include "settings/settings.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

// The true flag marks the place that claims four-field published lines with no post address, as
// the reading tests show.
const pipeline::Place kBlog{"https://myblog.tistory.com", true};

namespace fs = std::filesystem;
using pipeline::Journal;
using pipeline::LedgerState;

// A shorter header than the one the journal writes; any line starting with '#' is read as a
// comment, so only the leading '#' matters here.
const std::string kHead = "# ferry journal\n";
const std::string kOne = "https://www.clien.net/service/board/park/1";
const std::string kTwo = "https://www.clien.net/service/board/park/2";

// Four fields and no place field, so the reader takes it as the journal's older form and decides
// its place from the detail.
std::string line(const std::string& address, const std::string& outcome,
                 const std::string& detail = "") {
  return "2026-01-01T00:00:00+0900\t" + address + "\t" + outcome + "\t" + detail + "\n";
}

// "file: message" of the journal error that `f` throws (a local file's failure).
template <typename F>
std::string journal_failure(F f) {
  return failure_of<pipeline::JournalError>(f);
}

// A record with LedgerState::done is written with the outcome word "published" and the place's
// origin as a fifth field, as the search at 431 expects.
TEST(Journal, ANewJournalStartsWithItsHeaderAndIsPrivate) {
  TempDir dir;
  fs::path path = dir / "j.tsv";
  {
    Journal journal(path, kBlog);
    EXPECT_TRUE(journal.warnings().empty());
    journal.record(kOne, LedgerState::started);
    journal.record(kOne, LedgerState::done, "https://myblog.tistory.com/1");
  }
  std::string text = read_file(path);
  EXPECT_EQ(text.rfind("# ferry journal", 0), 0u) << text;
  EXPECT_NE(text.find("\t" + kOne +
                      "\tpublished\thttps://myblog.tistory.com/1\thttps://myblog.tistory.com\n"),
            std::string::npos);
  // Masking with perms::all drops the file-type bits, so only the permission bits are compared:
  // owner read and write, nothing for group or others.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The first Journal is destroyed at the closing brace and gives up its lock; only then can a
  // second opener on the same path and place succeed.
  EXPECT_EQ(Journal(path, kBlog).state(kOne), LedgerState::done);
}

TEST(Journal, ASecondOpenerIsRefusedWhileTheFirstHoldsIt) {
  TempDir dir;
  fs::path path = dir / "j.tsv";
  dir.write("j.tsv", kHead + line(kOne, "failed", "error: x"));
  std::string before = read_file(path);
  {
    Journal first(path, kBlog);
    // A second Journal for the same path and the same place throws while `first` is alive, and the
    // file is left byte for byte as it was.
    std::string message = journal_failure([&] { Journal second(path, kBlog); });
    EXPECT_EQ(message, "file: the journal '" + path.string() +
                           "' is in use by another ferry run; wait for it to end, or give "
                           "another file with --journal");
    EXPECT_EQ(read_file(path), before) << "the refused opener wrote nothing";
    // A dry run only reads: it is not held up by the lock.
    EXPECT_EQ(Journal::read(path).for_place(kBlog).states.at(kOne), LedgerState::failed);
    // The lock holder can still write after refusing the other opener, and the next opener at 456
    // reads that line back.
    first.record(kOne, LedgerState::started);
  }
  // Once the first is gone, the next run gets the journal, with what the first wrote.
  Journal next(path, kBlog);
  EXPECT_EQ(next.state(kOne), LedgerState::started);
}

TEST(Journal, ACutOffLastLineMakesItsArticlePending) {
  struct Case {
    std::string torn;                // the last line, without its line feed
    std::optional<LedgerState> one;  // what the first article counts as afterwards
    std::string warning;             // what the warning says after naming journal and line
  } cases[] = {
      {"2026-01-01T00:00:01+0900\t" + kOne + "\tpubl", LedgerState::started,
       "; its article " + kOne + " counts as pending"},
      {"2026-01-01T00:00:01+0900\t" + kOne + "\tpublished\thttps://myblog.tistory.com/1",
       LedgerState::started, "; its article " + kOne + " counts as pending"},
      {"2026-01-01T00:00:01+0900\t" + kOne + "\t", LedgerState::started,
       "; its article " + kOne + " counts as pending"},
      {"2026-01-01T00:0", LedgerState::refused, " and names no article; it is dropped"},
  };
  // In the last case the torn text names no article, so the first article keeps "refused" from its
  // own whole line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.torn);
    TempDir dir;
    fs::path path = dir / "j.tsv";
    std::string whole = kHead + line(kOne, "refused", "status 406") + line(kTwo, "failed");
    dir.write("j.tsv", whole + c.torn);
    std::string warning = "the journal '" + path.string() +
                          "' line 4 is cut off (no line feed at its end, as after a power cut)" +
                          c.warning;

    // The dry run's reading tells the same and changes nothing.
    Journal::Snapshot snapshot = Journal::read(path);
    EXPECT_EQ(snapshot.warnings, std::vector<std::string>{warning});
    // Journal::read reports the warning but leaves the file untouched; only opening for writing
    // repairs it.
    EXPECT_EQ(read_file(path), whole + c.torn);

    {
      Journal journal(path, kBlog);
      EXPECT_EQ(journal.warnings(), std::vector<std::string>{warning});
      EXPECT_EQ(journal.state(kOne), c.one);
      EXPECT_EQ(journal.state(kTwo), LedgerState::failed);
      // Opening for writing drops the torn text and records the first article as pending; this
      // record checks that appending then works normally.
      journal.record(kTwo, LedgerState::started);
    }
    // The cut-off line is gone; its article's pending state is on record, whole.
    std::string text = read_file(path);
    EXPECT_EQ(text.rfind(whole, 0), 0u) << text;
    // The torn text is never completed in place by adding a line feed; where it named an article,
    // its content is carried into a new pending line instead.
    EXPECT_EQ(text.find(c.torn + "\n"), std::string::npos) << text;
    Journal again(path, kBlog);
    // After the repair the file ends with a line feed, so a later opener finds nothing cut off and
    // the states survive.
    EXPECT_TRUE(again.warnings().empty());
    EXPECT_EQ(again.state(kOne), c.one);
    EXPECT_EQ(again.state(kTwo), LedgerState::started);
  }
}

TEST(Journal, ACutOffHeaderIsWrittenAgain) {
  TempDir dir;
  fs::path path = dir / "j.tsv";
  dir.write("j.tsv", "# ferry jou");
  {
    Journal journal(path, kBlog);
    EXPECT_EQ(journal.warnings(),
              std::vector<std::string>{"the journal '" + path.string() +
                                       "' line 1 is cut off (no line feed at its end, as after a "
                                       "power cut) and names no article; it is dropped"});
    journal.record(kOne, LedgerState::started);
  }
  std::string text = read_file(path);
  // The full header is written again at the start before the first record.
  EXPECT_EQ(
      text.rfind("# ferry journal: time, address, outcome, detail, place (tab-separated)\n", 0), 0u)
      << text;
  EXPECT_EQ(Journal(path, kBlog).state(kOne), LedgerState::started);
}

TEST(Journal, ADamagedCompleteLineStillStopsWithItsNumber) {
  TempDir dir;
  fs::path path = dir / "j.tsv";
  // Only an unterminated last line is forgiven; a complete bad line anywhere stops opening with
  // its line number, even when good lines follow.
  dir.write("j.tsv", kHead + "not a journal line\n" + line(kOne, "published"));
  EXPECT_EQ(journal_failure([&] { Journal journal(path, kBlog); }),
            "file: the journal '" + path.string() +
                "' line 2 cannot be read: expected time, address, outcome (pending, published, "
                "refused or failed) and detail, separated by tabs");
}

TEST(Journal, ASymbolicLinkOrAnotherKindOfFileAtItsPathIsRefused) {
  TempDir dir;
  fs::path target = dir.write("elsewhere.txt", "someone else's file\n");
  fs::path path = dir / "j.tsv";
  // The link points at an existing file; both the writing and the reading openers refuse it, and
  // 554 checks the target is unchanged.
  fs::create_symlink(target, path);
  std::string expected = "file: the journal '" + path.string() +
                         "' is a symbolic link; ferry does not follow it (give the file itself "
                         "with --journal)";
  EXPECT_EQ(journal_failure([&] { Journal journal(path, kBlog); }), expected);
  EXPECT_EQ(journal_failure([&] { Journal::read(path); }), expected);
  // A dangling link is refused too, and never creates its target.
  fs::path dangling = dir / "d.tsv";
  fs::create_symlink(dir / "nowhere.tsv", dangling);
  EXPECT_EQ(journal_failure([&] { Journal journal(dangling, kBlog); }),
            "file: the journal '" + dangling.string() +
                "' is a symbolic link; ferry does not follow it (give the file itself with "
                "--journal)");
  // Opening a dangling link throws and does not create the file the link points at.
  EXPECT_FALSE(fs::exists(dir / "nowhere.tsv"));
  EXPECT_EQ(read_file(target), "someone else's file\n");

  fs::create_directory(dir / "adir");
  EXPECT_EQ(journal_failure([&] { Journal journal(dir / "adir", kBlog); }),
            "file: cannot open the journal '" + (dir / "adir").string() + "': Is a directory");
  fs::path fifo = dir / "fifo";
  // A FIFO exists at the path but is not a regular file; both the writer and the reader refuse it
  // with the same message.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string not_regular = "file: the journal '" + fifo.string() + "' is not a regular file";
  EXPECT_EQ(journal_failure([&] { Journal journal(fifo, kBlog); }), not_regular);
  EXPECT_EQ(journal_failure([&] { Journal::read(fifo); }), not_regular);
}

// describe_failure turns a caught exception into "kind: message". An http::Error is "network"
// unless it carries Kind::local_file. A StatusError is "reply" and an html::ParseError is "page".
// std::bad_alloc becomes "out of memory" and std::length_error becomes "length". Any other std
// exception is "error", and a non-exception value gives "unknown failure".
TEST(Journal, AnArticleFailureIsDescribedByItsKindAndCause) {
  struct Case {
    std::exception_ptr failure;
    std::string detail;
  } cases[] = {
      {std::make_exception_ptr(http::Error("GET https://x/1 failed: timed out")),
       "network: GET https://x/1 failed: timed out"},
      {std::make_exception_ptr(http::Error("GET https://x/1 failed: cannot write the reply to the "
                                           "file: No space left on device",
                                           Kind::local_file)),
       "file: GET https://x/1 failed: cannot write the reply to the file: No space left on device"},
      {std::make_exception_ptr(
           pipeline::StatusError("GET https://x/1.png failed: status 404", 404)),
       "reply: GET https://x/1.png failed: status 404"},
      {std::make_exception_ptr(Error(Kind::page, "the article page x has no title")),
       "page: the article page x has no title"},
      {std::make_exception_ptr(html::ParseError("the page is nested too deep")),
       "page: the page is nested too deep"},
      {std::make_exception_ptr(Error(Kind::refused, "the blog refused the post")),
       "refused: the blog refused the post"},
      {std::make_exception_ptr(pipeline::JournalError("cannot write the journal 'j'")),
       "file: cannot write the journal 'j'"},
      {std::make_exception_ptr(settings::SettingsError("info.conf: bad delay")),
       "settings: info.conf: bad delay"},
      {std::make_exception_ptr(Error(Kind::usage, "the password is empty")),
       "usage: the password is empty"},
      {std::make_exception_ptr(Error(Kind::system, "cannot turn core dumps off")),
       "system: cannot turn core dumps off"},
      {std::make_exception_ptr(std::bad_alloc()), "out of memory: std::bad_alloc"},
      {std::make_exception_ptr(std::length_error("basic_string::_M_create")),
       "length: basic_string::_M_create"},
      {std::make_exception_ptr(std::runtime_error("a failure of no kind")),
       "error: a failure of no kind"},
      {std::make_exception_ptr(std::out_of_range("map::at")), "error: map::at"},
      {std::make_exception_ptr(42), "unknown failure"},
  };
  for (const Case& c : cases) EXPECT_EQ(pipeline::describe_failure(c.failure), c.detail);
}

}  // namespace
}  // namespace ferry::testing

namespace ferry::testing {
namespace {

// Two runs to two places go on side by side on one journal; two runs to one place do not. Each
// appends whole lines, and each reads back only its own.
TEST(JournalPlaces, RunsToTwoPlacesShareTheJournalAndRunsToOnePlaceExcludeEachOther) {
  // Two Journals on one path for different places are open together; a third for a place already
  // held is refused.
  TempDir dir;
  fs::path path = dir / "j.tsv";
  const pipeline::Place site{"https://wp.example.com", false};
  {
    Journal blog(path, kBlog);
    Journal wordpress(path, site);
    EXPECT_EQ(journal_failure([&] { Journal again(path, site); }),
              "file: the journal '" + path.string() +
                  "' is in use by another ferry run; wait for it to end, or give another file "
                  "with --journal");
    blog.record(kOne, LedgerState::started);
    wordpress.record(kOne, LedgerState::started);
    wordpress.record(kOne, LedgerState::done, "https://wp.example.com/?p=1");
    blog.record(kOne, LedgerState::done, "https://myblog.tistory.com/1");
    blog.record(kTwo, LedgerState::failed, "network: x");
    // The wordpress handle does not see the blog's line for kTwo: each handle reads only its own
    // place's lines.
    EXPECT_EQ(wordpress.state(kTwo), std::nullopt);
  }
  std::vector<std::string> entries;
  for (const std::string& text : split_lines(read_file(path))) {
    // Each line loses its time field, the text up to the first tab, so the comparison does not
    // depend on the clock; comments stay whole.
    entries.push_back(text[0] == '#' ? text : text.substr(text.find('\t') + 1));
  }
  // The lines appear in call order across both handles, each with its place's origin as the last
  // field.
  EXPECT_EQ(entries,
            (std::vector<std::string>{
                "# ferry journal: time, address, outcome, detail, place (tab-separated)",
                kOne + "\tpending\t\thttps://myblog.tistory.com",
                kOne + "\tpending\t\thttps://wp.example.com",
                kOne + "\tpublished\thttps://wp.example.com/?p=1\thttps://wp.example.com",
                kOne + "\tpublished\thttps://myblog.tistory.com/1\thttps://myblog.tistory.com",
                kTwo + "\tfailed\tnetwork: x\thttps://myblog.tistory.com"}));
  EXPECT_EQ(Journal(path, site).state(kTwo), std::nullopt);
  EXPECT_EQ(Journal(path, kBlog).state(kTwo), LedgerState::failed);
  // Each place has its own lock file beside the journal, named from the journal's file name and
  // the origin's host.
  EXPECT_TRUE(fs::exists(dir / ".j.tsv.myblog.tistory.com.lock"));
  EXPECT_TRUE(fs::exists(dir / ".j.tsv.wp.example.com.lock"));
  // The scheme and the origin's path are left out of the lock name; a port is joined to the host
  // with an underscore.
  EXPECT_EQ(pipeline::place_lock_path(path, {"http://127.0.0.1:8080/blog", false}),
            dir / ".j.tsv.127.0.0.1_8080.lock");
}

// Where a published article is, for this place: the post's address its last line begins with
// (as read and as recorded since, a note after it), the place when the line names none, nothing
// for an article not published here; a later line of another outcome forgets the address.
TEST(JournalPlaces, APublishedArticleIsWhereItsLastLineSays) {
  TempDir dir;
  fs::path path = dir / "j.tsv";
  const std::string kThree = "https://www.clien.net/service/board/park/3";
  const std::string kFour = "https://www.clien.net/service/board/park/4";
  dir.write("j.tsv", kHead + line(kOne, "published", "https://myblog.tistory.com/1") +
                         line(kOne, "published", " https://myblog.tistory.com/9; a note") +
                         line(kTwo, "published", "a note only") +
                         line(kThree, "published", "https://wp.example.com/?p=3") +
                         line(kFour, "published", "https://myblog.tistory.com/4"));
  {
    Journal journal(path, kBlog);
    // The later published line wins. Its leading space and everything from ';' on are cut off,
    // which leaves the post's address.
    EXPECT_EQ(journal.published_at(kOne), "https://myblog.tistory.com/9");
    // A published detail holding no address gives the place's own origin, because kBlog is the
    // place that claims such lines.
    EXPECT_EQ(journal.published_at(kTwo), "https://myblog.tistory.com");
    // No place in this journal has the host wp.example.com, so the line counts as pending and
    // gives no address.
    EXPECT_EQ(journal.published_at(kThree), std::nullopt);  // at a host no place has: pending
    EXPECT_EQ(journal.published_at("https://www.clien.net/service/board/park/5"), std::nullopt);
    journal.record(kFour, LedgerState::started);
    // A later line with another outcome forgets the earlier published address.
    EXPECT_EQ(journal.published_at(kFour), std::nullopt);
    journal.record(kFour, LedgerState::done,
                   "https://myblog.tistory.com/12; published again (--again); the earlier copy: "
                   "https://myblog.tistory.com/4");
    // The address is taken from the start of the new detail, not from the earlier copy named after
    // the ';'.
    EXPECT_EQ(journal.published_at(kFour), "https://myblog.tistory.com/12");
    journal.record(kTwo, LedgerState::started);
    journal.record(kTwo, LedgerState::done, "a note only");
    EXPECT_EQ(journal.published_at(kTwo), "https://myblog.tistory.com");
  }
  EXPECT_EQ(Journal(path, kBlog).published_at(kFour), "https://myblog.tistory.com/12");
  // post_address returns the leading address up to ';' and nullopt when the detail does not begin
  // with one or is empty.
  EXPECT_EQ(pipeline::post_address("https://x.example/7;note"), "https://x.example/7");
  EXPECT_EQ(pipeline::post_address("status 406"), std::nullopt);
  EXPECT_EQ(pipeline::post_address(""), std::nullopt);
}

// A cut-off last line may be about a post that went anywhere: it is recorded again for every
// place.
TEST(JournalPlaces, ACutOffLineIsRecordedAgainForEveryPlace) {
  TempDir dir;
  fs::path path = dir / "j.tsv";
  // The journal ends with a published line cut off partway through its post address, with no place
  // field.
  dir.write("j.tsv", kHead + "2026-01-01T00:00:01+0900\t" + kOne + "\tpublished\thttps://wp.ex");
  { Journal blog(path, kBlog); }
  const std::vector<std::string> lines = split_lines(read_file(path));
  // Opening for the blog alone leaves two lines: the header and the torn line recorded again.
  ASSERT_EQ(lines.size(), 2u);
  // The new line is pending for every place ("*"), and its detail quotes the cut-off line with its
  // tabs turned into spaces.
  EXPECT_TRUE(lines[1].ends_with("\t" + kOne +
                                 "\tpending\tline 2 was cut off and is recorded "
                                 "again here: 2026-01-01T00:00:01+0900 " +
                                 kOne + " published https://wp.ex\t*"))
      << lines[1];
  // A different place, never opened here, reads the article as pending too, because the "*" line
  // counts for every place.
  EXPECT_EQ(Journal(path, {"https://wp.example.com", false}).state(kOne), LedgerState::started);
}

}  // namespace
}  // namespace ferry::testing
