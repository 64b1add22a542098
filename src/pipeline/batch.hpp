#pragma once
// Migrating a member's whole account: each article of the list in turn, recorded in a journal
// (journal.hpp) so that a rerun picks up where a run stopped. The front end signs in and lists
// the articles between opening the batch and running it, so that a journal that cannot be used
// stops the run before the password is asked for.

#include <filesystem>
#include <map>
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
  bool keep_missing_media = false;  // media answering 404 or 410 stay at their address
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

  // Migrates `articles` in order, each with one progress line on standard error, then prints
  // the summary. Ends early, after the article in hand, once the context's stop is requested.
  // Returns the exit status: 0 when every article is published (now or by an earlier run), 1
  // when any failed, was refused or is left pending, 130 when stopped.
  int run(const std::vector<std::string>& articles);

 private:
  std::optional<JournalState> state_of(const std::string& address) const;
  void dry_run_one(const std::string& address);
  void migrate_one(const std::string& address);
  void report_publication(const std::string& address, const Publication& publication,
                          const std::string& note);
  void progress(const std::string& address, const std::string& what) const;
  int summarise(size_t reached, size_t total);

  const settings::Context& context_;
  Destination& destination_;
  BatchOptions options_;
  std::optional<Journal> journal_;                     // a real run's, locked
  std::map<std::string, JournalState> dry_run_known_;  // a dry run's reading of it
  BatchTally tally_;
  TimeZoneCheck time_zone_;  // warns once, at the first article read
  size_t index_ = 0;         // the article in hand, from 1
  size_t total_ = 0;
};

}  // namespace ferry::pipeline
