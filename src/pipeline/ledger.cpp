#include "pipeline/ledger.hpp"

#include <map>
#include <utility>

#include "pipeline/journal.hpp"
#include "platform/console/console.hpp"

namespace ferry::pipeline {
namespace {

JournalState journal_state(LedgerState state) {
  switch (state) {
    case LedgerState::started:
      return JournalState::pending;
    case LedgerState::done:
      return JournalState::published;
    case LedgerState::refused:
      return JournalState::refused;
    case LedgerState::failed:
      break;
  }
  return JournalState::failed;
}

LedgerState ledger_state(JournalState state) {
  switch (state) {
    case JournalState::pending:
      return LedgerState::started;
    case JournalState::published:
      return LedgerState::done;
    case JournalState::refused:
      return LedgerState::refused;
    case JournalState::failed:
      break;
  }
  return LedgerState::failed;
}

// A real run's journal, locked.
class JournalLedger : public Ledger {
 public:
  explicit JournalLedger(const std::filesystem::path& path) : journal_(path) {}
  std::optional<LedgerState> state(const ArticleId& article) const override {
    std::optional<JournalState> known = journal_.state(article.address);
    return known ? std::optional(ledger_state(*known)) : std::nullopt;
  }
  void record(const ArticleId& article, LedgerState state, const std::string& detail) override {
    journal_.record(article.address, journal_state(state), detail);
  }
  const std::vector<std::string>& warnings() const { return journal_.warnings(); }

 private:
  Journal journal_;
};

// A dry run's reading of the journal: it records nothing.
class SnapshotLedger : public Ledger {
 public:
  explicit SnapshotLedger(std::map<std::string, JournalState> known) : known_(std::move(known)) {}
  std::optional<LedgerState> state(const ArticleId& article) const override {
    auto it = known_.find(article.address);
    return it == known_.end() ? std::nullopt : std::optional(ledger_state(it->second));
  }
  void record(const ArticleId&, LedgerState, const std::string&) override {}

 private:
  std::map<std::string, JournalState> known_;
};

}  // namespace

std::unique_ptr<Ledger> open_journal(const std::filesystem::path& path, bool dry_run) {
  std::unique_ptr<Ledger> ledger;
  std::vector<std::string> warnings;
  if (dry_run) {
    Journal::Snapshot snapshot = Journal::read(path);
    ledger = std::make_unique<SnapshotLedger>(std::move(snapshot.states));
    warnings = std::move(snapshot.warnings);
  } else {
    auto journal = std::make_unique<JournalLedger>(path);
    warnings = journal->warnings();
    ledger = std::move(journal);
  }
  for (const std::string& warning : warnings) console::warning(warning);
  return ledger;
}

}  // namespace ferry::pipeline
