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
using pipeline::LedgerState;
using States = std::map<std::string, LedgerState>;

const std::string kPath = "/runs/ferry-journal.tsv";
const std::string kHeader =
    "# ferry journal: time, address, outcome, detail, place (tab-separated)\n";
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
       {{kOne, LedgerState::done}, {kTwo, LedgerState::refused}}},
      {"pending then published",
       kHeader + line(kOne, "pending") + line(kOne, "published"),
       {{kOne, LedgerState::done}}},
      {"published then pending (a rerun with --retry-pending)",
       kHeader + line(kOne, "published") + line(kOne, "pending"),
       {{kOne, LedgerState::started}}},
      {"the same line twice",
       kHeader + line(kOne, "failed", "x") + line(kOne, "failed", "x"),
       {{kOne, LedgerState::failed}}},
      {"interleaved articles",
       kHeader + line(kOne, "pending") + line(kTwo, "pending") + line(kTwo, "failed", "error: x") +
           line(kOne, "published"),
       {{kOne, LedgerState::done}, {kTwo, LedgerState::failed}}},
      {"comments and blank lines anywhere",
       "\n# a note\n" + line(kOne, "pending") + "\n#" + kTime + "\t" + kTwo + "\tpublished\t\n" +
           "\r\n",
       {{kOne, LedgerState::started}}},
      {"line feeds after a carriage return",
       kHeader + kTime + "\t" + kOne + "\tpublished\thttps://myblog.tistory.com/1\r\n",
       {{kOne, LedgerState::done}}},
      {"tabs in the detail stay in it",
       kHeader + line(kOne, "failed", "a\tb\tc"),
       {{kOne, LedgerState::failed}}},
      {"an empty detail",
       kHeader + kTime + "\t" + kOne + "\trefused\t\n",
       {{kOne, LedgerState::refused}}},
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
       {{kOne, LedgerState::done}, {kTwo, LedgerState::started}},
       cut_off + "; its article " + kTwo + " counts as pending"},
      {kTime + "\t" + kTwo + "\tpubl",
       {{kOne, LedgerState::done}, {kTwo, LedgerState::started}},
       cut_off + "; its article " + kTwo + " counts as pending"},
      {kTime + "\t" + kTwo,
       {{kOne, LedgerState::done}, {kTwo, LedgerState::started}},
       cut_off + "; its article " + kTwo + " counts as pending"},
      // The article that was published may have been sent again: it is held, not skipped.
      {kTime + "\t" + kOne + "\tpending\t",
       {{kOne, LedgerState::started}},
       cut_off + "; its article " + kOne + " counts as pending"},
      {kTime + "\t", {{kOne, LedgerState::done}}, cut_off + " and names no article; it is dropped"},
      {"2026-01-01T00:0",
       {{kOne, LedgerState::done}},
       cut_off + " and names no article; it is dropped"},
      {"# a comment\t" + kTwo,
       {{kOne, LedgerState::done}},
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
  EXPECT_EQ(alone.for_place(kBlog).states, (States{{kOne, LedgerState::started}}));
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

namespace ferry::testing {
namespace {

const pipeline::Place kTheBlog{"https://myblog.tistory.com", true};
const pipeline::Place kSite{"https://wp.example.com", false};
const pipeline::Place kLocalSite{"http://127.0.0.1:8080", false};
const std::string kThree = "https://www.clien.net/service/board/park/3";

std::string placed(const std::string& address, const std::string& outcome,
                   const std::string& detail, const std::string& place) {
  return kTime + "\t" + address + "\t" + outcome + "\t" + detail + "\t" + place + "\n";
}

// What for_places() says of each of `places`, against for_place() of each alone: the same
// articles in the same states, the same pending times and the same last lines, listed in the
// order of those lines.
void expect_one_pass_as_each_alone(const Journal::Snapshot& snapshot,
                                   const std::vector<pipeline::Place>& places) {
  const std::vector<std::vector<pipeline::PlaceEntry>> all = snapshot.for_places(places);
  ASSERT_EQ(all.size(), places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(places[i].origin);
    const pipeline::PlaceStates alone = snapshot.for_place(places[i]);
    pipeline::PlaceStates one_pass;
    const pipeline::JournalLine* previous = nullptr;
    for (const pipeline::PlaceEntry& entry : all[i]) {
      ASSERT_NE(entry.last, nullptr);
      EXPECT_LT(previous, entry.last) << "in the order of their last lines";
      previous = entry.last;
      const std::string& address = entry.last->address;
      EXPECT_EQ(one_pass.states.count(address), 0U) << address << " listed twice";
      one_pass.states[address] = entry.state;
      one_pass.last[address] = entry.last;
      EXPECT_EQ(entry.since != nullptr, entry.state == LedgerState::started) << address;
      if (entry.since != nullptr) one_pass.since[address] = *entry.since;
    }
    EXPECT_EQ(one_pass.states, alone.states);
    EXPECT_EQ(one_pass.since, alone.since);
    EXPECT_EQ(one_pass.last, alone.last);
  }
}

// Each place reads its own lines; a line of the journal's earlier four-field form counts for the
// place its address names, and where none does, as pending (looked up before posting).
TEST(JournalPlaces, EachPlaceReadsItsOwnLinesAndTheFourFieldFormByItsAddress) {
  struct Case {
    std::string name;
    std::string text;
    States blog, site;  // what kTheBlog and kSite read
  } cases[] = {
      {"two places side by side",
       kHeader + placed(kOne, "pending", "", kTheBlog.origin) +
           placed(kOne, "published", "https://myblog.tistory.com/1", kTheBlog.origin) +
           placed(kTwo, "failed", "network: x", kSite.origin),
       {{kOne, LedgerState::done}},
       {{kTwo, LedgerState::failed}}},
      {"a line for every place (a cut-off line recorded again)",
       kHeader + placed(kOne, "published", "https://myblog.tistory.com/1", kTheBlog.origin) +
           placed(kOne, "pending", "line 9 was cut off", "*"),
       {{kOne, LedgerState::started}},
       {{kOne, LedgerState::started}}},
      {"four fields: published at the blog's address, over http too",
       kHeader + line(kOne, "pending") + line(kOne, "published", "http://MyBlog.tistory.com/1") +
           line(kTwo, "published", "https://myblog.tistory.com/2; dated otherwise"),
       {{kOne, LedgerState::done}, {kTwo, LedgerState::done}},
       {{kOne, LedgerState::started}, {kTwo, LedgerState::started}}},
      {"four fields: published without an address is the blog's",
       kHeader + line(kOne, "pending") + line(kOne, "published") +
           line(kTwo, "published", "kept as draft"),
       {{kOne, LedgerState::done}, {kTwo, LedgerState::done}},
       {}},
      {"four fields: published at a known place's host is that place's alone",
       kHeader + line(kOne, "pending") + line(kOne, "published", "https://wp.example.com/?p=4") +
           placed(kTwo, "published", "https://wp.example.com/?p=5", kSite.origin),
       {},
       {{kOne, LedgerState::done}, {kTwo, LedgerState::done}}},
      {"four fields: published at a host no place knows is pending everywhere",
       kHeader + line(kOne, "published", "https://blog.example.org/12"),
       {{kOne, LedgerState::started}},
       {{kOne, LedgerState::started}}},
      {"four fields: pending, failed and refused count for every place",
       kHeader + line(kOne, "pending") + line(kTwo, "failed", "x") +
           line(kThree, "refused", "status 403"),
       {{kOne, LedgerState::started}, {kTwo, LedgerState::failed}, {kThree, LedgerState::refused}},
       {{kOne, LedgerState::started}, {kTwo, LedgerState::failed}, {kThree, LedgerState::refused}}},
      {"a later line of one place leaves the other's four-field state as it was",
       kHeader + line(kOne, "failed", "x") +
           placed(kOne, "published", "https://wp.example.com/?p=4", kSite.origin),
       {{kOne, LedgerState::failed}},
       {{kOne, LedgerState::done}}},
      {"a detail with tabs and no place stays a four-field line",
       kHeader + line(kOne, "failed", "a\tb\tc"),
       {{kOne, LedgerState::failed}},
       {{kOne, LedgerState::failed}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal::Snapshot snapshot = Journal::read_text(c.text, kPath);
    EXPECT_EQ(snapshot.for_place(kTheBlog).states, c.blog);
    EXPECT_EQ(snapshot.for_place(kSite).states, c.site);
    expect_one_pass_as_each_alone(snapshot, {kTheBlog, kSite});
  }
}

// Ports tell places on one host apart where both name one; the scheme never does.
TEST(JournalPlaces, AHostMatchesAPlaceByItsPortOnlyWhereBothNameOne) {
  const std::string text = kHeader + line(kOne, "published", "http://127.0.0.1:8080/?p=1") +
                           line(kTwo, "published", "https://127.0.0.1:8443/7") +
                           line(kThree, "published", "https://127.0.0.1/3") +
                           placed(kThree, "failed", "x", "https://127.0.0.1:8443");
  Journal::Snapshot snapshot = Journal::read_text(text, kPath);
  EXPECT_EQ(snapshot.for_place(kLocalSite).states,
            (States{{kOne, LedgerState::done}, {kThree, LedgerState::done}}));
  EXPECT_EQ(snapshot.for_place({"https://127.0.0.1:8443", true}).states,
            (States{{kOne, LedgerState::started},  // 8080 is no place this journal knows
                    {kTwo, LedgerState::done},
                    {kThree, LedgerState::failed}}));
  EXPECT_EQ(snapshot.places(), std::vector<std::string>{"https://127.0.0.1:8443"});
}

// Every place read in one pass says what each place read alone says, on a journal of lines for
// several places (two on one host, one with a port), a line for every place, four-field lines
// (published at a place's address, at a host no place has, without an address; failed,
// refused, pending) and later lines over earlier ones, in any order; and for places the lines
// do not name (the blog of four-field lines alone, a scheduled place, an origin that is no
// address).
TEST(JournalPlaces, OnePassOverEveryPlaceReadsWhatEachPlaceReadsAlone) {
  const std::string kFolderSite = "https://wp.example.com/blog";
  const std::string kPorted = "https://127.0.0.1:8443";
  const std::string kFour = "https://www.clien.net/service/board/park/4";
  const std::string kFive = "https://www.clien.net/service/board/park/5";
  const std::string kSix = "https://www.clien.net/service/board/park/6";
  const std::vector<std::string> lines = {
      // Four-field lines first, as an older journal has them.
      line(kOne, "pending"),
      line(kOne, "published", "https://myblog.tistory.com/1"),
      line(kTwo, "published", "kept as draft"),  // no address: the blog's
      line(kThree, "published", "https://wp.example.com/?p=3"),
      line(kFour, "published", "https://blog.example.org/4"),  // no place has that host
      line(kFive, "failed", "network: x"),
      line(kSix, "refused", "status 403"),
      line(kSix, "pending"),
      // Lines of each place, some over the four-field ones.
      placed(kOne, "pending", "", kSite.origin),
      placed(kOne, "failed", "reply: y", kSite.origin),
      placed(kTwo, "pending", "", kFolderSite),
      placed(kTwo, "published", kFolderSite + "/?p=2", kFolderSite),
      placed(kFive, "pending", "", kTheBlog.origin),
      placed(kFive, "published", "https://myblog.tistory.com/5", kTheBlog.origin),
      placed(kFour, "refused", "status 500", kPorted),
      placed(kSix, "pending", "", kPorted),
      // A cut-off line recorded again: every place, after each place's own.
      placed(kThree, "pending", "line 9 was cut off", "*"),
      placed(kThree, "published", "https://wp.example.com/?p=33", kSite.origin),
      // More four-field lines after the places' own.
      line(kFive, "published", "http://127.0.0.1:8443/5"),
      line(kOne, "pending"),
      line(kFour, "failed", "z"),
      line(kFour, "pending"),
      placed(kFour, "pending", "", kSite.origin),
      line(kTwo, "published"),
      placed(kSix, "failed", "w", kTheBlog.origin),
      line(kSix, "published", "https://other.example/6"),
  };
  const std::vector<pipeline::Place> places = {kTheBlog,
                                               kSite,
                                               {kFolderSite, false},
                                               {kPorted, false},
                                               {"https://scheduled.example", false},
                                               {"not an address", false},
                                               kLocalSite};
  // Each line's time its own, so that the pending times tell lines apart.
  auto journal = [&](const std::vector<std::string>& in_order) {
    std::string text = kHeader;
    for (std::size_t i = 0; i < in_order.size(); ++i) {
      std::string one = in_order[i];
      one.replace(0, kTime.size(), "2026-01-01T00:00:" + std::to_string(10 + i) + "+0900");
      text += one;
    }
    return text;
  };
  std::vector<std::vector<std::string>> orders = {lines, {lines.rbegin(), lines.rend()}};
  for (std::size_t step = 3; step < 6; ++step) {  // some other orders, made the same each run
    std::vector<std::string> order;
    for (std::size_t start = 0; start < step; ++start) {
      for (std::size_t i = start; i < lines.size(); i += step) order.push_back(lines[i]);
    }
    orders.push_back(order);
  }
  for (std::size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE("order " + std::to_string(o));
    const Journal::Snapshot snapshot = Journal::read_text(journal(orders[o]), kPath);
    expect_one_pass_as_each_alone(snapshot, places);
    // Without the blog, no place claims the unaddressed line.
    expect_one_pass_as_each_alone(snapshot, {kSite, {kTheBlog.origin, false}});
  }
  // The first order as each place reads it, so that the comparison compares something.
  const Journal::Snapshot snapshot = Journal::read_text(journal(lines), kPath);
  EXPECT_EQ(snapshot.for_place(kTheBlog).states, (States{{kOne, LedgerState::started},
                                                         {kTwo, LedgerState::done},
                                                         {kThree, LedgerState::started},
                                                         {kFour, LedgerState::started},
                                                         {kSix, LedgerState::started}}));
  EXPECT_EQ(snapshot.for_place(kSite).states, (States{{kOne, LedgerState::started},
                                                      {kThree, LedgerState::done},
                                                      {kFour, LedgerState::started},
                                                      {kSix, LedgerState::started}}));
  EXPECT_EQ(snapshot.for_place({kPorted, false}).states, (States{{kOne, LedgerState::started},
                                                                 {kThree, LedgerState::started},
                                                                 {kFive, LedgerState::done},
                                                                 {kFour, LedgerState::started},
                                                                 {kSix, LedgerState::started}}));
}

}  // namespace
}  // namespace ferry::testing
