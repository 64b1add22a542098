// The batch's side of the seams, with a source and a destination of the test's own: what it does
// with the outcomes a destination declares, the lookup that keeps an article from being
// published twice, a destination's stop, and the limit. Console lines and the ledger are read
// back whole.
#include "pipeline/batch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

using pipeline::Article;
using pipeline::ArticleId;
using pipeline::LedgerState;
using pipeline::Publication;
using pipeline::PublishState;

// Articles without media, read from memory.
class MemorySource : public pipeline::Source {
 public:
  std::vector<ArticleId> list_articles() override { return {}; }
  ArticleId identify(const std::string& given) override { return {given, "b", given}; }
  Article read(const ArticleId& id) override {
    reads.push_back(id.address);
    const std::string image = with_image.count(id.address) ? "<img src=\"https://m/a.png\"/>" : "";
    return {id, "title " + id.address, "<p>" + id.address + image + "</p>", 1700000000};
  }
  void fetch_medium(const std::string&, std::FILE*) override {}
  std::vector<std::string> reads;
  std::set<std::string> with_image;  // articles whose body holds an image
};

// A destination whose answers the test sets per address.
class ScriptedDestination : public pipeline::Destination {
 public:
  explicit ScriptedDestination(pipeline::Lookup lookup) { traits_.lookup = lookup; }
  const pipeline::Traits& traits() const override { return traits_; }
  std::string time_shown(const Article&) const override { return "t"; }
  void begin_article(const Article& article) override { current = article.id.address; }
  std::optional<std::string> store_medium(const pipeline::StagedMedium&) override {
    if (refuse_at == current) throw pipeline::RunRefused("the site refuses the password now");
    return "";
  }
  std::optional<Publication> find_existing(const Article& article,
                                           std::optional<long long> since) override {
    looked_up.push_back(article.id.address + (since ? " since" : ""));
    auto it = existing.find(article.id.address);
    if (it == existing.end()) return std::nullopt;
    return it->second;
  }
  Publication publish(const Article& article, const pipeline::MediaPlan&,
                      const pipeline::PlacedMedia&) override {
    published.push_back(article.id.address);
    if (stop_at == article.id.address) throw pipeline::StopRun("the daily limit is reached");
    if (refuse_at == current) throw pipeline::RunRefused("the site refuses the password now");
    return {PublishState::published, 200, "https://blog/" + article.id.address, "", note};
  }
  std::string summary_note() const override { return ", 0 uploads unattached"; }

  pipeline::Traits traits_;
  std::map<std::string, Publication> existing;
  std::string stop_at;
  std::string refuse_at;  // the article at whose first medium or publication the run is refused
  std::string current;
  std::string note;
  std::vector<std::string> looked_up, published;
};

// A ledger in memory that remembers every line.
class MemoryLedger : public pipeline::Ledger {
 public:
  std::optional<LedgerState> state(const ArticleId& id) const override {
    auto it = states.find(id.address);
    if (it == states.end()) return std::nullopt;
    return it->second;
  }
  std::optional<long long> started_at(const ArticleId& id) const override {
    return states.count(id.address) && states.at(id.address) == LedgerState::started
               ? std::optional<long long>(1700000100)
               : std::nullopt;
  }
  std::optional<std::string> published_at(const ArticleId& id) const override {
    if (state(id) != LedgerState::done || !posts.count(id.address)) return std::nullopt;
    return posts.at(id.address);
  }
  void record(const ArticleId& id, LedgerState s, const std::string& detail) override {
    states[id.address] = s;
    if (s == LedgerState::done) posts[id.address] = detail.substr(0, detail.find(';'));
    lines.push_back(id.address + " " + std::to_string(static_cast<int>(s)) + " " + detail);
  }
  std::map<std::string, LedgerState> states;
  std::map<std::string, std::string> posts;  // where each done article is
  std::vector<std::string> lines;
};

struct Outcome {
  int status = 0;
  std::string err;
};

class BatchSeams : public ::testing::Test {
 protected:
  Outcome run(pipeline::Destination& destination, const std::vector<std::string>& addresses,
              pipeline::BatchOptions options = {}) {
    StdoutCapture out;
    StderrCapture err;
    pipeline::Batch batch(context.run_context(), source, destination, ledger, options);
    std::vector<ArticleId> ids;
    ids.reserve(addresses.size());
    for (const auto& a : addresses) ids.push_back(source.identify(a));
    Outcome r;
    r.status = batch.run(ids);
    r.err = err.str();
    return r;
  }

  TempDir dir;
  TestContext context{test_config("https://127.0.0.1:1", "https://127.0.0.1:1", sample_settings(),
                                  dir / "staging")};
  MemorySource source;
  MemoryLedger ledger;
};

// A destination that looks up finds a pending article and records it without sending anything;
// one that finds several leaves it pending with its own words; one that cannot look up holds it.
TEST_F(BatchSeams, APendingArticleIsLookedUpNotPublishedTwice) {
  ScriptedDestination destination(pipeline::Lookup::pending);
  destination.existing["a"] = {PublishState::published, 0, "https://blog/old-a", "", "found"};
  destination.existing["b"] = {PublishState::unconfirmed, 0, std::nullopt,
                               "2 posts titled 'title b'", ""};
  ledger.states = {{"a", LedgerState::started}, {"b", LedgerState::started}};
  Outcome r = run(destination, {"a", "b", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(destination.looked_up, (std::vector<std::string>{"a since", "b since"}));
  EXPECT_EQ(destination.published, (std::vector<std::string>{"c"}));
  EXPECT_EQ(r.err,
            "[1/3] a … published as https://blog/old-a; found\n"
            "[2/3] b … pending: 2 posts titled 'title b'; check the destination, then rerun with "
            "--retry-pending if it is missing\n"
            "[3/3] c … published as https://blog/c\n"
            "ferry: published 2, refused 0, failed 0, skipped 0, pending 1, 0 uploads "
            "unattached\n");
  EXPECT_EQ(ledger.lines, (std::vector<std::string>{"a 1 https://blog/old-a; found", "c 0 ",
                                                    "c 1 https://blog/c"}));

  ScriptedDestination holds(pipeline::Lookup::never);
  ledger.states["d"] = LedgerState::started;
  Outcome held = run(holds, {"d"});
  EXPECT_TRUE(holds.looked_up.empty());
  EXPECT_TRUE(holds.published.empty());
  EXPECT_EQ(held.status, 1);
}

// A destination that looks up always is asked before every article; a note of its publication
// goes to the progress line and the ledger.
TEST_F(BatchSeams, ALookupAlwaysAsksFirstAndANoteIsKept) {
  ScriptedDestination destination(pipeline::Lookup::always);
  destination.note = "the blog dates it 2023-11-15 07:13";
  Outcome r = run(destination, {"a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(destination.looked_up, (std::vector<std::string>{"a"}));
  EXPECT_EQ(r.err,
            "[1/1] a … published as https://blog/a; the blog dates it 2023-11-15 07:13\n"
            "ferry: published 1, refused 0, failed 0, skipped 0, pending 0, 0 uploads "
            "unattached\n");
  EXPECT_EQ(ledger.lines.back(), "a 1 https://blog/a; the blog dates it 2023-11-15 07:13");
}

// When the destination says stop, the run ends before the next article with its line, the
// summary counts what is left, and the status is 75; the article in hand is not failed.
TEST_F(BatchSeams, ADestinationsStopEndsTheRunWithWhatIsLeft) {
  ScriptedDestination destination(pipeline::Lookup::pending);
  destination.stop_at = "b";
  Outcome r = run(destination, {"a", "b", "c", "d"});
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(destination.published, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(source.reads, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.err,
            "[1/4] a … published as https://blog/a\n"
            "ferry: stopped: the daily limit is reached\n"
            "ferry: published 1, refused 0, failed 0, skipped 0, pending 0, left 3, 0 uploads "
            "unattached\n");
  EXPECT_EQ(ledger.states.at("b"), LedgerState::started);  // looked up on the next run
  EXPECT_EQ(ledger.states.count("c"), 0u);
}

// A destination's refusal of the run passes out of the batch at once, from the media stage as
// from the publication: no summary, nothing more read, and the ledger keeps what it said.
TEST_F(BatchSeams, ARefusalOfTheRunEndsItAtOnce) {
  for (bool at_medium : {true, false}) {
    SCOPED_TRACE(at_medium ? "at a medium" : "at the publication");
    ScriptedDestination destination(pipeline::Lookup::always);
    destination.refuse_at = "b";
    source.reads.clear();
    source.with_image.clear();
    if (at_medium) source.with_image.insert("b");
    ledger.lines.clear();
    ledger.states.clear();
    StdoutCapture out;
    StderrCapture err;
    pipeline::Batch batch(context.run_context(), source, destination, ledger, {});
    std::vector<ArticleId> ids{source.identify("a"), source.identify("b"), source.identify("c")};
    EXPECT_EQ(failure_of([&] { batch.run(ids); }), "refused: the site refuses the password now");
    EXPECT_EQ(source.reads, (std::vector<std::string>{"a", "b"}));
    using Lines = std::vector<std::string>;
    EXPECT_EQ(destination.published, (at_medium ? Lines{"a"} : Lines{"a", "b"}));
    // Refused at its publication, b keeps its started line: the next run looks it up.
    EXPECT_EQ(ledger.lines, (at_medium ? Lines{"a 0 ", "a 1 https://blog/a"}
                                       : Lines{"a 0 ", "a 1 https://blog/a", "b 0 "}));
    EXPECT_EQ(err.str(), "[1/3] a … published as https://blog/a\n");
  }
}

// Articles named one by one: a stop names every article not published, and ends with 75 too.
TEST_F(BatchSeams, AStopOfNamedArticlesNamesWhatWasNotPublished) {
  ScriptedDestination destination(pipeline::Lookup::pending);
  destination.stop_at = "b";
  pipeline::BatchOptions options;
  options.report = pipeline::Report::addresses;
  Outcome r = run(destination, {"a", "b", "c"}, options);
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.err,
            "ferry: stopped: the daily limit is reached\n"
            "ferry: error: 2 of 3 articles were not published: b c\n");
}

// Articles named one by one: one done is skipped with a line naming where it is (and is no
// failure), one held pending is named as not published; with `again` one done is published as
// another copy without a lookup (which would find the earlier copy), its line naming that copy.
TEST_F(BatchSeams, NamedArticlesDoneAreSkippedUnlessAgain) {
  ScriptedDestination destination(pipeline::Lookup::always);
  destination.existing["a"] = {PublishState::published, 0, "https://blog/old-a", "", "found"};
  ledger.states = {{"a", LedgerState::done}};
  ledger.posts = {{"a", "https://blog/old-a"}};
  pipeline::BatchOptions options;
  options.report = pipeline::Report::addresses;
  Outcome skipped = run(destination, {"a", "c"}, options);
  EXPECT_EQ(skipped.status, 0);
  EXPECT_EQ(skipped.err, "ferry: a skipped: already published at https://blog/old-a\n");
  EXPECT_EQ(destination.looked_up, (std::vector<std::string>{"c"}));
  EXPECT_EQ(destination.published, (std::vector<std::string>{"c"}));
  EXPECT_EQ(source.reads, (std::vector<std::string>{"c"}));

  options.again = true;
  ledger.lines.clear();
  Outcome again = run(destination, {"a"}, options);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(destination.looked_up, (std::vector<std::string>{"c"})) << "a is not looked up";
  EXPECT_EQ(destination.published, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(ledger.lines, (std::vector<std::string>{
                              "a 0 ",
                              "a 1 https://blog/a; published again (--again); the earlier copy: "
                              "https://blog/old-a"}));

  ScriptedDestination holds(pipeline::Lookup::never);
  ledger.states["d"] = LedgerState::started;
  options.again = false;
  Outcome held = run(holds, {"d"}, options);
  EXPECT_EQ(held.status, 1);
  EXPECT_TRUE(holds.published.empty());
  EXPECT_EQ(held.err,
            "ferry: d: pending: an earlier run was cut off while posting it; check the "
            "destination, then rerun with --retry-pending if it is missing\n"
            "ferry: error: 1 of 1 article was not published: d\n");
}

// At most the limit, counting publications that went out; what is done already does not count.
TEST_F(BatchSeams, TheLimitCountsOnlyWhatIsPublished) {
  ScriptedDestination destination(pipeline::Lookup::never);
  ledger.states["a"] = LedgerState::done;
  pipeline::BatchOptions options;
  options.limit = 2;
  Outcome r = run(destination, {"a", "b", "c", "d", "e"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(destination.published, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(r.err.substr(r.err.rfind("ferry: ")),
            "ferry: published 2, refused 0, failed 0, skipped 1, pending 0, left 2, 0 uploads "
            "unattached\n");
}

}  // namespace
}  // namespace ferry::testing
