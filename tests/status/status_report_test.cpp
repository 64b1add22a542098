// The status report's model, built from a journal's text, an archive's list and this folder's
// schedules: the places in their order, what each holds, the days left, and the next steps.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pipeline/journal.hpp"
#include "status/report.hpp"

namespace ferry::testing {
namespace {

using pipeline::Journal;
using status::Step;

// Tests status::build_status and status::next_steps, which turn a journal snapshot read from text,
// together with Sources, into a Status holding one PlaceStatus per place, followed by the steps to
// take next. Sources carries the blog's site, an archive's article list, the installed schedules
// and a per-day figure for the blog. The helpers write journal lines in the tab-separated format
// that kHeader names, archive entries that carry only an address, and Installed schedules. The
// checks cover place order, per-place counts, the articles left (archive size minus that place's
// published), where per_day comes from, and schedule pointers into report.schedules.
const std::string kHeader =
    "# ferry journal: time, address, outcome, detail, place (tab-separated)\n";
const std::string kBlog = "https://myblog.tistory.com";
const std::string kWp = "https://wp.example.com";
const std::string kTime = "2026-01-01T00:00:00+0900";

std::string article(int number) {
  return "https://www.clien.net/service/board/park/" + std::to_string(number);
}

// Omitting the place gives a four-field line, which the report counts as the blog's when a blog
// site is known.
std::string line(int number, const std::string& outcome, const std::string& detail,
                 const std::optional<std::string>& place) {
  return kTime + "\t" + article(number) + "\t" + outcome + "\t" + detail +
         (place ? "\t" + *place : "") + "\n";
}

pipeline::ArticleId id(int number) {
  pipeline::ArticleId out;
  out.address = article(number);
  return out;
}

// The name is built from the host, so kWp gives "ferry-wp.example.com-e88c7099"; only kBlog gets
// the tistory-web destination.
schedule::Installed installed(const std::string& place, std::optional<std::size_t> limit,
                              bool switched_on) {
  schedule::Installed out;
  out.name = "ferry-" + place.substr(place.find("://") + 3) + "-e88c7099";
  out.place = place;
  out.destination = place == kBlog ? "tistory-web" : "wordpress";
  out.limit = limit;
  out.switched_on = switched_on;
  return out;
}

// Joins each entry's address and said text; in these tests said is the time for pending entries
// and the detail for failed and refused ones.
std::vector<std::string> names(const std::vector<status::Named>& named) {
  std::vector<std::string> out;
  out.reserve(named.size());
  for (const status::Named& one : named)
    out.push_back(std::string(one.address) + " " + std::string(one.said));
  return out;
}

// Four-field lines were the blog's: the blog comes first though no line names it; a place with a
// schedule and no line comes last. Each place counts its own, with the archive's left.
TEST(StatusReport, EachPlaceWithWhatItHoldsAndWhatIsLeft) {
  // Article 1 has no place, so it goes to the blog; articles 2 to 5 go to kWp with one outcome
  // each.
  const Journal::Snapshot snapshot = Journal::read_text(
      kHeader + line(1, "published", "", std::nullopt) + line(2, "published", kWp + "/?p=2", kWp) +
          line(3, "pending", "", kWp) + line(4, "failed", "network: gone", kWp) +
          line(5, "refused", "no", kWp),
      "/runs/j.tsv");
  status::Sources sources;
  sources.journal = "j.tsv";
  sources.blog_site = kBlog;
  sources.archive = "/srv/clien";
  sources.archived = {id(1), id(2), id(3), id(4), id(5), id(6)};
  // kWp's schedule has a limit of 2 and is switched on; the other place has only a schedule
  // without a limit and no journal line.
  sources.schedules = {installed(kWp, 2, true), installed("https://other.example", {}, false)};
  // Used as the blog's per_day because no schedule exists for the blog.
  sources.blog_per_day = 15;
  const status::Status report = status::build_status(snapshot, std::move(sources));

  EXPECT_EQ(report.journal, "j.tsv");
  EXPECT_EQ(report.archive, std::optional<std::string>("/srv/clien"));
  EXPECT_EQ(report.archive_articles, 6u);
  // Only the blog and kWp appear in the journal; the third place comes from a schedule alone, so
  // it is not counted here.
  EXPECT_EQ(report.journal_places, 2u);
  ASSERT_EQ(report.places.size(), 3u);

  const status::PlaceStatus& blog = report.places[0];
  EXPECT_EQ(blog.origin, kBlog);
  EXPECT_TRUE(blog.blog);
  EXPECT_EQ(blog.published, 1u);
  EXPECT_EQ(blog.left, std::optional<std::size_t>(5));
  EXPECT_EQ(blog.per_day, std::optional<std::size_t>(15));
  EXPECT_FALSE(blog.per_day_from_schedule);
  EXPECT_EQ(blog.schedule, nullptr);

  const status::PlaceStatus& wp = report.places[1];
  EXPECT_EQ(wp.origin, kWp);
  EXPECT_FALSE(wp.blog);
  EXPECT_EQ(wp.published, 1u);
  EXPECT_EQ(names(wp.pending), std::vector<std::string>{article(3) + " " + kTime});
  EXPECT_EQ(names(wp.failed), std::vector<std::string>{article(4) + " network: gone"});
  EXPECT_EQ(names(wp.refused), std::vector<std::string>{article(5) + " no"});
  // Pending, failed and refused articles still count as left: 6 archived minus 1 published gives
  // 5.
  EXPECT_EQ(wp.left, std::optional<std::size_t>(5));
  ASSERT_NE(wp.schedule, nullptr);
  // The pointer aims into report.schedules, so it is valid only while report lives.
  EXPECT_EQ(wp.schedule, &report.schedules[0]);
  EXPECT_EQ(wp.per_day, std::optional<std::size_t>(2));
  EXPECT_TRUE(wp.per_day_from_schedule);

  const status::PlaceStatus& other = report.places[2];
  EXPECT_EQ(other.origin, "https://other.example");
  EXPECT_EQ(other.published, 0u);
  EXPECT_EQ(other.left, std::optional<std::size_t>(6));
  EXPECT_EQ(other.schedule, &report.schedules[1]);
  // A schedule without a limit gives no per-day figure.
  EXPECT_EQ(other.per_day, std::nullopt);

  // days_for rounds up: 5 articles at 2 a day need 3 days, while 4 need exactly 2.
  EXPECT_EQ(status::days_for(5, 2), 3u);
  EXPECT_EQ(status::days_for(4, 2), 2u);
}

// Without the blog's site, four-field lines make no place of their own.
TEST(StatusReport, WithoutTheBlogsSiteOnlyTheNamedPlaces) {
  const std::string text =
      kHeader + line(1, "published", "", std::nullopt) + line(2, "published", "", kWp);
  const Journal::Snapshot snapshot = Journal::read_text(text, "/runs/j.tsv");
  // True when any line lacks the place field.
  EXPECT_TRUE(status::has_four_field_lines(snapshot));
  EXPECT_FALSE(status::has_four_field_lines(
      Journal::read_text(kHeader + line(2, "published", "", kWp), "/runs/j.tsv")));
  const status::Status report = status::build_status(snapshot, status::Sources{});
  ASSERT_EQ(report.places.size(), 1u);
  EXPECT_EQ(report.places[0].origin, kWp);
  EXPECT_EQ(report.places[0].left, std::nullopt);
}

// One next-step scenario; steps lists the expected steps in order, all for kWp except start.
struct StepCase {
  const char* what;
  std::string journal;                       // lines after the header, all to kWp
  std::optional<std::vector<int>> archived;  // the archive's articles, if any
  std::optional<schedule::Installed> scheduled;
  std::vector<Step> steps;  // for kWp, or start
};

// The next step of a place, for each case the report tells apart.
TEST(StatusReport, TheNextSteps) {
  // start is given when no place exists yet, even with an archive; publish when articles are left
  // and nothing is scheduled, or when a failure remains without an archive; switch_on when a
  // schedule is off and work remains, pending included; remove_schedule when nothing is left but a
  // schedule is still there; nothing when all is done or a switched-on schedule covers the rest.
  const std::vector<StepCase> cases = {
      {"no place yet", "", std::nullopt, std::nullopt, {Step::start}},
      {"no place yet, with an archive", "", std::vector<int>{1}, std::nullopt, {Step::start}},
      {"articles left of the archive, no schedule",
       line(1, "published", "", kWp),
       std::vector<int>{1, 2},
       std::nullopt,
       {Step::publish}},
      {"nothing left of the archive, no schedule",
       line(1, "published", "", kWp),
       std::vector<int>{1},
       std::nullopt,
       {}},
      {"nothing left, its schedule still there",
       line(1, "published", "", kWp),
       std::vector<int>{1},
       installed(kWp, 5, true),
       {Step::remove_schedule}},
      {"articles left, a schedule switched on",
       line(1, "published", "", kWp),
       std::vector<int>{1, 2},
       installed(kWp, 5, true),
       {}},
      {"articles left, a schedule not switched on",
       line(1, "published", "", kWp),
       std::vector<int>{1, 2},
       installed(kWp, 5, false),
       {Step::switch_on}},
      {"a scheduled place with no line yet",
       "",
       std::vector<int>{1},
       installed(kWp, 5, false),
       {Step::switch_on}},
      {"no archive, a failure left",
       line(1, "failed", "network: x", kWp),
       std::nullopt,
       std::nullopt,
       {Step::publish}},
      {"no archive, everything published",
       line(1, "published", "", kWp),
       std::nullopt,
       std::nullopt,
       {}},
      {"no archive, a pending article and a schedule not switched on",
       line(1, "pending", "", kWp),
       std::nullopt,
       installed(kWp, {}, false),
       {Step::switch_on}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Journal::Snapshot snapshot = Journal::read_text(kHeader + c.journal, "/runs/j.tsv");
    status::Sources sources;
    sources.blog_site = kBlog;
    sources.blog_per_day = 15;
    if (c.archived) {
      sources.archive = "/srv/clien";
      for (int number : *c.archived) sources.archived.push_back(id(number));
    }
    if (c.scheduled) sources.schedules.push_back(*c.scheduled);
    const status::Status report = status::build_status(snapshot, std::move(sources));
    std::vector<Step> steps;
    // start carries no place; every other step must point at kWp's PlaceStatus.
    for (const status::Next& next : status::next_steps(report)) {
      steps.push_back(next.step);
      if (next.step == Step::start) {
        EXPECT_EQ(next.place, nullptr);
      } else {
        ASSERT_NE(next.place, nullptr);
        EXPECT_EQ(next.place->origin, kWp);
      }
    }
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
}  // namespace ferry::testing
