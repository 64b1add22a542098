#pragma once
// Migrating a member's whole account: each article of the list in turn, recorded in a ledger so
// that a rerun picks up where a run stopped: for the blog, a journal (journal.hpp); for another
// destination, whatever tells it what is done (the archive: the article's folder). The front end
// signs in and lists the articles between opening the batch and running it, so that a journal
// that cannot be used stops the run before the password is asked for.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/destination.hpp"
#include "pipeline/journal.hpp"
#include "pipeline/media.hpp"
#include "pipeline/time_zone_check.hpp"
#include "settings/context.hpp"

namespace ferry::pipeline {

struct BatchOptions {
  std::filesystem::path journal{"ferry-journal.tsv"};
  bool retry_pending = false;
  bool dry_run = false;
  bool keep_missing_media = false;      // media answering 404 or 410 stay at their address
  bool keep_unfetchable_media = false;  // any medium that cannot be fetched stays at its address
};

// What earlier runs did, and where this run records what it does.
class Ledger {
 public:
  virtual ~Ledger() = default;
  // The last recorded outcome of `address`, if any.
  virtual std::optional<JournalState> state(const std::string& address) const = 0;
  // Records an outcome; a failure to record is thrown and ends the run.
  virtual void record(const std::string& address, JournalState outcome,
                      const std::string& detail) = 0;
};

// What the progress lines and the summary call the batch's work; the defaults are the blog's.
struct BatchWords {
  std::string done = "published";                      // "published as …", and in the summary
  std::string already = "skipped: already published";  // an article an earlier run did
  std::string would = "would migrate";                 // a dry run's line for one article
  std::string would_be = "would be migrated";          // a dry run's progress line
  std::string dry_run = "dry run, nothing posted: ";   // before a dry run's summary
  // The progress line of an article whose media stage failed (its "오류 발생" line said why).
  std::string media_failed = "failed: a medium could not be re-hosted (see above)";
  // The destination may refuse or leave an article pending: the summary counts them. When it
  // cannot, a failure while publishing fails the article.
  bool can_refuse = true;
  // The time of posting on a dry run's line; empty: as the blog is given it (published_text).
  std::function<std::string(const community::ArticleRecord&)> time;
};

// What became of the articles of one run, for its summary line.
struct BatchTally {
  int published = 0;
  int refused = 0;
  int failed = 0;
  int skipped = 0;
  int pending = 0;
  bool error_after_post = false;
};

class Batch {
 public:
  // Opens and locks the journal (a dry run only reads it, without the lock: it writes nothing)
  // and prints its warnings. A damaged journal, or one another run holds, fails here, before
  // anything is sent.
  Batch(const settings::Context& context, Destination& destination, BatchOptions options);
  // A batch whose ledger is `ledger` (it outlives the batch), with its own words; no journal is
  // opened.
  Batch(const settings::Context& context, Destination& destination, Ledger& ledger,
        BatchWords words, BatchOptions options);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Migrates `articles` in order, each with one progress line on standard error, then prints
  // the summary. Ends early, after the article in hand, once the context's stop is requested.
  // Returns the exit status: 0 when every article is published (now or by an earlier run), 1
  // when any failed, was refused or is left pending, 130 when stopped.
  int run(const std::vector<std::string>& articles);

 private:
  void dry_run_one(const std::string& address);
  void migrate_one(const std::string& address);
  void article_failed(const std::string& address, const std::string& failure, bool announced,
                      const std::optional<Publication>& answer);
  void report_publication(const std::string& address, const Publication& publication,
                          const std::string& note);
  void progress(const std::string& address, const std::string& what) const;
  int summarise(size_t reached, size_t total);

  const settings::Context& context_;
  Destination& destination_;
  BatchOptions options_;
  BatchWords words_;
  std::unique_ptr<Ledger> own_ledger_;  // the journal's, for the first constructor
  Ledger* ledger_ = nullptr;
  BatchTally tally_;
  TimeZoneCheck time_zone_;  // warns once, at the first article read
  size_t index_ = 0;         // the article in hand, from 1
  size_t total_ = 0;
};

}  // namespace ferry::pipeline
