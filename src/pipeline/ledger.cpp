/*
 * Builds the Ledger a migration run reads and records through, keyed by each article's address.
 * For a dry run, open_journal reads the journal once and keeps only this place's states and
 * pending times in two maps. For a real run, it opens a Journal that JournalLedger forwards every
 * call to. journal_time turns a journal time into epoch seconds for started_at. Warnings from
 * reading are printed only after the ledger is built.
 */
#include "pipeline/ledger.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <utility>

#include "pipeline/journal.hpp"
#include "platform/console/console.hpp"
#include "platform/sys/clock.hpp"
#include "platform/text/text.hpp"

namespace ferry::pipeline {
namespace {

// "2026-05-24T21:40:00+0900", as the journal writes its times, in seconds since the Unix epoch.
std::optional<long long> journal_time(const std::optional<std::string>& text) {
  // Only the exact 24-character form is read; this fixes the zone at four characters, so the digit
  // check and the indexing below stay in range.
  if (!text || text->size() != 24) return std::nullopt;
  std::string wall = text->substr(0, 19);
  // The 'T' is swapped for a blank to give parse_seoul_time its form.
  if (wall[10] != 'T') return std::nullopt;
  wall[10] = ' ';
  std::optional<long long> as_seoul = sys::parse_seoul_time(wall);
  char sign = (*text)[19];
  std::string_view zone = std::string_view(*text).substr(20);
  if (!as_seoul || (sign != '+' && sign != '-') ||
      !std::all_of(zone.begin(), zone.end(), text::is_ascii_digit)) {
    return std::nullopt;
  }
  // For "+0900" this is 9*3600 + 0*60 = 32400 seconds. It is subtracted after kSeoulOffsetSeconds
  // is added back; a '-' zone adds it instead.
  long long offset = ((zone[0] - '0') * 10 + (zone[1] - '0')) * 3600 +
                     ((zone[2] - '0') * 10 + (zone[3] - '0')) * 60;
  return *as_seoul + sys::kSeoulOffsetSeconds - (sign == '-' ? -offset : offset);
}

// A real run's journal, locked.
class JournalLedger : public Ledger {
 public:
  JournalLedger(const std::filesystem::path& path, Place place)
      : journal_(path, std::move(place)) {}
  // Each call goes to the Journal by the article's address alone.
  std::optional<LedgerState> state(const ArticleId& article) const override {
    return journal_.state(article.address);
  }
  std::optional<long long> started_at(const ArticleId& article) const override {
    return journal_time(journal_.pending_since(article.address));
  }
  std::optional<std::string> published_at(const ArticleId& article) const override {
    return journal_.published_at(article.address);
  }
  void record(const ArticleId& article, LedgerState state, const std::string& detail) override {
    journal_.record(article.address, state, detail);
  }
  const std::vector<std::string>& warnings() const { return journal_.warnings(); }

 private:
  Journal journal_;
};

// A dry run's reading of the journal: it records nothing.
class SnapshotLedger : public Ledger {
 public:
  // published_at is left to the base, so a dry run never reports where an article went.
  SnapshotLedger(std::map<std::string, LedgerState> known, std::map<std::string, std::string> since)
      : known_(std::move(known)), since_(std::move(since)) {}
  std::optional<long long> started_at(const ArticleId& article) const override {
    auto it = since_.find(article.address);
    return it == since_.end() ? std::nullopt : journal_time(it->second);
  }
  std::optional<LedgerState> state(const ArticleId& article) const override {
    auto it = known_.find(article.address);
    return it == known_.end() ? std::nullopt : std::optional(it->second);
  }
  // A dry run drops every record, so its maps stay as read.
  void record(const ArticleId&, LedgerState, const std::string&) override {}

 private:
  std::map<std::string, LedgerState> known_;
  std::map<std::string, std::string> since_;
};

}  // namespace

std::unique_ptr<Ledger> open_journal(const std::filesystem::path& path, const Place& place,
                                     bool dry_run) {
  std::unique_ptr<Ledger> ledger;
  std::vector<std::string> warnings;
  if (dry_run) {
    Journal::Snapshot snapshot = Journal::read(path);
    PlaceStates mine = snapshot.for_place(place);
    ledger = std::make_unique<SnapshotLedger>(std::move(mine.states), std::move(mine.since));
    warnings = std::move(snapshot.warnings);
  } else {
    auto journal = std::make_unique<JournalLedger>(path, place);
    // Copied before the ledger is moved into the base pointer.
    warnings = journal->warnings();
    ledger = std::move(journal);
  }
  // A journal that fails to read or open has already thrown, so no warning is printed for it.
  for (const std::string& warning : warnings) console::warning(warning);
  return ledger;
}

}  // namespace ferry::pipeline
