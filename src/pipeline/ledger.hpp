#pragma once
// What earlier runs did, and where a run records what it does: the journal (journal.hpp) for a
// migration (a whole account or articles named one by one), the article folders for an archive.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/article.hpp"
#include "pipeline/journal.hpp"
#include "pipeline/ledger_state.hpp"

namespace ferry::pipeline {

class Ledger {
 public:
  virtual ~Ledger() = default;
  // The last recorded state of `article`, if any.
  virtual std::optional<LedgerState> state(const ArticleId& article) const = 0;
  // When `article` is started, the time it was recorded so (seconds since the Unix epoch), if
  // the ledger knows.
  virtual std::optional<long long> started_at(const ArticleId& /*article*/) const {
    return std::nullopt;
  }
  // When `article` is done, where it is (the post's address, or the place), if the ledger knows.
  virtual std::optional<std::string> published_at(const ArticleId& /*article*/) const {
    return std::nullopt;
  }
  // Records a state; a failure to record is thrown (JournalError) and ends the run.
  virtual void record(const ArticleId& article, LedgerState state, const std::string& detail) = 0;
};

// The journal at `path` as the ledger of the run to `place`, keyed by each article's original
// address: opened, with the place's lock, for a real run; only read for a dry run (which records
// nothing). A damaged journal, or
// one another run holds, fails here, before anything is sent. What opening it found worth
// telling (a cut-off last line) is printed as warnings.
std::unique_ptr<Ledger> open_journal(const std::filesystem::path& path, const Place& place,
                                     bool dry_run);

}  // namespace ferry::pipeline
