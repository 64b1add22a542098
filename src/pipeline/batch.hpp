#pragma once
// Migrating many articles: each in turn, from a source to a destination, recorded in a ledger so
// that a rerun picks up where a run stopped (ledger.hpp: the journal, the archive's folders, or
// nothing). Every path that takes more than one article goes through here: a whole account, and
// the articles named on the command line. The front end opens the ledger, signs in and lists
// the articles before it runs the batch, so that a journal that cannot be used stops the run
// before the password is asked for.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/destination.hpp"
#include "pipeline/ledger.hpp"
#include "pipeline/migrate_article.hpp"
#include "pipeline/run_context.hpp"
#include "pipeline/source.hpp"

namespace ferry::pipeline {

// What the batch says while it runs.
enum class Report {
  // A progress line per article ("[2/5] ADDRESS … published as …"), at the end a line for each
  // article that failed ("ferry: ADDRESS: kind: cause", or for a failed medium "ferry: ADDRESS:
  // MEDIUM: cause"), and a summary; the exit status tells whether every article is published.
  progress,
  // Articles named one by one: a line for each article skipped as already published ("ferry:
  // ADDRESS skipped: already published at POST"), at the end a line for each article that failed
  // or is held pending (as above), and one error line naming those that were not published.
  addresses,
};

struct BatchOptions {
  bool retry_pending = false;
  bool dry_run = false;
  bool keep_missing_media = false;  // media answering 404 or 410 stay at their address
  // An article the ledger has as done is published again, as another copy, without looking it
  // up, instead of being skipped.
  bool again = false;
  Report report = Report::progress;
  // Publish at most this many articles this run: an article counts once its publication has
  // gone out (or, on a dry run, once it would). The articles after the limit that still need
  // work are left for a later run, and the summary says how many.
  std::optional<std::size_t> limit;
};

// What became of the articles of one run, for its summary line.
struct BatchTally {
  int published = 0;
  int refused = 0;
  int failed = 0;
  int skipped = 0;
  int pending = 0;
  int left = 0;  // not attempted: past the limit
  bool error_after_post = false;
};

// How a run ended: what the front end tells the member of it besides its lines.
struct BatchEnd {
  BatchTally tally;
  std::optional<std::string> stop;  // why the destination stopped the run, if it did
  Awaits awaits = Awaits::time;     // then: what a later run waits for
  bool stopped_by_request = false;  // the user asked the run to stop (Ctrl-C)
};

class Batch {
 public:
  // The ledger outlives the batch.
  Batch(RunContext context, Source& source, Destination& destination, Ledger& ledger,
        BatchOptions options);
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Takes `articles` in order, at most the limit of them, then reports. Ends early, after the
  // article in hand, once the context's stop is requested, or before the next one when the
  // destination says to stop (StopRun). A destination's refusal of the run (RunRefused) and a
  // journal that cannot be written (JournalError) pass out of it at once. Returns the exit status:
  // 0 when every article is published (now or by an earlier run) or left past the limit, 1 when any
  // failed, was refused or is left pending, 130 when stopped by the user, 75 when stopped by the
  // destination.
  int run(const std::vector<ArticleId>& articles);

  // How the run ended, once it has.
  BatchEnd end() const;

 private:
  void dry_run_one(const ArticleId& id);
  void skip_done(const ArticleId& id);
  void hold_pending(const ArticleId& id);
  void migrate_one(const ArticleId& id, bool pending, bool again);
  void article_ended(const ArticleId& id, const ArticleResult& result,
                     const std::optional<Publication>& answer);
  void stopped_by_destination(const ArticleId& id, const StopRun& stop);
  void article_failed(const ArticleId& id, const std::string& failure, bool announced,
                      const std::optional<Publication>& answer);
  void report_publication(const ArticleId& id, const Publication& publication,
                          const std::string& note);
  void progress(const ArticleId& id, const std::string& what) const;
  std::string check_then_retry() const;
  int summarise(std::size_t reached, std::size_t total);
  int report_missed(std::size_t total) const;
  void report_failures() const;

  RunContext context_;
  Source& source_;
  Destination& destination_;
  Ledger& ledger_;
  BatchOptions options_;
  const Traits& traits_;
  BatchTally tally_;
  std::vector<std::string> missed_;    // Report::addresses: the articles not published
  std::vector<std::string> left_;      // Report::addresses: the articles past the limit
  std::vector<std::string> failures_;  // "ADDRESS: CAUSE" for each article a failure ended
  std::size_t taken_ = 0;              // the articles counted against the limit
  std::optional<std::string> stop_;    // why the destination stopped the run
  Awaits stop_awaits_ = Awaits::time;
  std::size_t index_ = 0;  // the article in hand, from 1
  std::size_t total_ = 0;
};

}  // namespace ferry::pipeline
