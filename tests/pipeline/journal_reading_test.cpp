// Reading a journal's text into the last state of each article, without a file: lines, comments,
// repeated entries, a cut-off last line, and lines that cannot be read.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/journal.hpp"
#include "support/failure.hpp"

namespace ferry::testing {
namespace {

const pipeline::Place kBlog{"https://myblog.tistory.com", true};

using pipeline::Journal;
using pipeline::JournalState;
using States = std::map<std::string, JournalState>;

const std::string kPath = "/runs/ferry-journal.tsv";
const std::string kHeader = "# ferry journal: time, address, outcome, detail, place (tab-separated)\n";
const std::string kOne = "https://www.clien.net/service/board/park/1";
const std::string kTwo = "https://www.clien.net/service/board/park/2";
const std::string kTime = "2026-01-01T00:00:00+0900";

std::string line(const std::string& address, const std::string& outcome,
                 const std::string& detail = "") {
  return kTime + "\t" + address + "\t" + outcome + "\t" + detail + "\n";
}

TEST(JournalReading, EachArticleTakesTheStateOfItsLastLine) {
  struct Case {
    std::string name;
    std::string text;
    States states;
  } cases[] = {
      {"empty", "", {}},
      {"header only", kHeader, {}},
      {"one line each",
       kHeader + line(kOne, "published", "https://myblog.tistory.com/1") +
           line(kTwo, "refused", "status 406"),
       {{kOne, JournalState::published}, {kTwo, JournalState::refused}}},
      {"pending then published",
       kHeader + line(kOne, "pending") + line(kOne, "published"),
       {{kOne, JournalState::published}}},
      {"published then pending (a rerun with --retry-pending)",
       kHeader + line(kOne, "published") + line(kOne, "pending"),
       {{kOne, JournalState::pending}}},
      {"the same line twice",
       kHeader + line(kOne, "failed", "x") + line(kOne, "failed", "x"),
       {{kOne, JournalState::failed}}},
      {"interleaved articles",
       kHeader + line(kOne, "pending") + line(kTwo, "pending") + line(kTwo, "failed", "error: x") +
           line(kOne, "published"),
       {{kOne, JournalState::published}, {kTwo, JournalState::failed}}},
      {"comments and blank lines anywhere",
       "\n# a note\n" + line(kOne, "pending") + "\n#" + kTime + "\t" + kTwo + "\tpublished\t\n" +
           "\r\n",
       {{kOne, JournalState::pending}}},
      {"line feeds after a carriage return",
       kHeader + kTime + "\t" + kOne + "\tpublished\thttps://myblog.tistory.com/1\r\n",
       {{kOne, JournalState::published}}},
      {"tabs in the detail stay in it",
       kHeader + line(kOne, "failed", "a\tb\tc"),
       {{kOne, JournalState::failed}}},
      {"an empty detail",
       kHeader + kTime + "\t" + kOne + "\trefused\t\n",
       {{kOne, JournalState::refused}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal::Snapshot snapshot = Journal::read_text(c.text, kPath);
    EXPECT_EQ(snapshot.for_place(kBlog).states, c.states);
    EXPECT_EQ(snapshot.warnings, std::vector<std::string>{});
  }
}

TEST(JournalReading, ACutOffLastLineCountsAsPendingWhenItNamesAnArticle) {
  const std::string cut_off = "the journal '" + kPath +
                              "' line 3 is cut off (no line feed at its " +
                              "end, as after a power cut)";
  const std::string before = kHeader + line(kOne, "published");
  struct Case {
    std::string torn;  // the last line, without its line feed
    States states;
    std::string warning;
  } cases[] = {
      {kTime + "\t" + kTwo + "\tpublished\thttps://myblog.tistory.com/2",
       {{kOne, JournalState::published}, {kTwo, JournalState::pending}},
       cut_off + "; its article " + kTwo + " counts as pending"},
      {kTime + "\t" + kTwo + "\tpubl",
       {{kOne, JournalState::published}, {kTwo, JournalState::pending}},
       cut_off + "; its article " + kTwo + " counts as pending"},
      {kTime + "\t" + kTwo,
       {{kOne, JournalState::published}, {kTwo, JournalState::pending}},
       cut_off + "; its article " + kTwo + " counts as pending"},
      // The article that was published may have been sent again: it is held, not skipped.
      {kTime + "\t" + kOne + "\tpending\t",
       {{kOne, JournalState::pending}},
       cut_off + "; its article " + kOne + " counts as pending"},
      {kTime + "\t",
       {{kOne, JournalState::published}},
       cut_off + " and names no article; it is dropped"},
      {"2026-01-01T00:0",
       {{kOne, JournalState::published}},
       cut_off + " and names no article; it is dropped"},
      {"# a comment\t" + kTwo,
       {{kOne, JournalState::published}},
       cut_off + " and names no article; it is dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.torn);
    Journal::Snapshot snapshot = Journal::read_text(before + c.torn, kPath);
    EXPECT_EQ(snapshot.for_place(kBlog).states, c.states);
    EXPECT_EQ(snapshot.warnings, std::vector<std::string>{c.warning});
  }
  // A journal that is nothing but a cut-off line.
  Journal::Snapshot alone = Journal::read_text(kTime + "\t" + kOne + "\tpen", kPath);
  EXPECT_EQ(alone.for_place(kBlog).states, (States{{kOne, JournalState::pending}}));
  EXPECT_EQ(alone.warnings,
            std::vector<std::string>{"the journal '" + kPath +
                                     "' line 1 is cut off (no line feed at its end, as after a "
                                     "power cut); its article " +
                                     kOne + " counts as pending"});
}

TEST(JournalReading, ALineThatCannotBeReadStopsTheReadingWithItsNumber) {
  const std::string expected =
      " cannot be read: expected time, address, outcome (pending, published, refused or failed) "
      "and detail, separated by tabs";
  struct Case {
    std::string bad;  // a whole line, line feed included
    int number;       // its line number in the text
  } cases[] = {
      {line(kTwo, "posted"), 3},
      {line(kTwo, "Published"), 3},
      {line(kTwo, "published ", ""), 3},
      {kTime + "\t" + kTwo + "\tpublished\n", 3},
      {kTime + " " + kTwo + " published \n", 3},
      {"\t" + kTwo + "\tpublished\t\n", 3},
      {kTime + "\t\tpublished\t\n", 3},
      {"not a journal line\n", 3},
      {" # an indented comment\n", 3},
      {"\n\n" + line(kTwo, "lost"), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    std::string text = kHeader + line(kOne, "published") + c.bad + line(kTwo, "published");
    EXPECT_EQ(failure_of<pipeline::JournalError>([&] { Journal::read_text(text, kPath); }),
              "file: the journal '" + kPath + "' line " + std::to_string(c.number) + expected);
  }
}

}  // namespace
}  // namespace ferry::testing
