/*
 * Watches a scheduled run's ledger and, when the run ends, decides whether its schedule still has
 * work. ScheduledRun puts a Watch between the run and the ledger only for a scheduled run. Watch
 * forwards every call and notes each article's state as first read (before_, in order_) and the
 * last state recorded (after_). end(), called once the batch is over, reads those maps and may
 * remove the run's units through remove_own.
 */
#include "schedule/scheduled_run.hpp"

#include <map>
#include <utility>
#include <vector>

#include "platform/console/console.hpp"
#include "schedule/unit_store.hpp"
#include "schedule/units.hpp"

namespace ferry::schedule {

namespace fs = std::filesystem;

// What a scheduled run's ledger was asked and told.
class ScheduledRun::Watch : public pipeline::Ledger {
 public:
  explicit Watch(std::unique_ptr<pipeline::Ledger> inner) : inner_(std::move(inner)) {}

  std::optional<pipeline::LedgerState> state(const pipeline::ArticleId& article) const override {
    std::optional<pipeline::LedgerState> state = inner_->state(article);
    // try_emplace keeps only the first answer, the state before this run changed it, and puts each
    // address in order_ once.
    if (before_.try_emplace(article.address, state).second) order_.push_back(article.address);
    return state;
  }
  std::optional<long long> started_at(const pipeline::ArticleId& article) const override {
    return inner_->started_at(article);
  }
  std::optional<std::string> published_at(const pipeline::ArticleId& article) const override {
    return inner_->published_at(article);
  }
  void record(const pipeline::ArticleId& article, pipeline::LedgerState state,
              const std::string& detail) override {
    inner_->record(article, state, detail);
    // Only the last record for an address stays, so an article recorded started, then done, counts
    // as done.
    after_[article.address] = {state, detail};
  }

  struct Told {
    pipeline::LedgerState state;
    std::string detail;
  };
  // These are public so that end() can read them. They are mutable because state() is const.
  mutable std::map<std::string, std::optional<pipeline::LedgerState>> before_;
  mutable std::vector<std::string> order_;  // the articles in the order first asked about
  std::map<std::string, Told> after_;

 private:
  std::unique_ptr<pipeline::Ledger> inner_;
};

// An unscheduled run gets the ledger itself; watch_ stays null, so end() hands the status back
// untouched.
ScheduledRun::ScheduledRun(bool scheduled, std::unique_ptr<pipeline::Ledger> ledger) {
  if (!scheduled) {
    ledger_ = std::move(ledger);
    return;
  }
  auto watch = std::make_unique<Watch>(std::move(ledger));
  // watch_ does not own the Watch; ledger_ does, and outlives every use of watch_.
  watch_ = watch.get();
  ledger_ = std::move(watch);
}

ScheduledRun::~ScheduledRun() = default;

pipeline::Ledger& ScheduledRun::ledger() { return *ledger_; }

namespace {

bool failed_state(const std::optional<pipeline::LedgerState>& state) {
  // An article never recorded (nullopt) is not failed.
  return state == pipeline::LedgerState::failed || state == pipeline::LedgerState::refused;
}

// Removes the schedule `name` of `folder`, when it is installed, saying why.
void remove_own(const std::string& name, const fs::path& folder, const std::string& why) {
  bool installed = false;
  // A schedule that is already gone, or that belongs to another folder, is left alone and nothing
  // is said.
  for (const Installed& schedule : installed_schedules(folder)) installed |= schedule.name == name;
  if (!installed) return;
  std::optional<SystemdFault> fault = remove_units(name);
  console::say(why + ": its schedule " + name + " is removed");
  // A systemctl fault is only a warning here, because remove_units removes the files either way.
  if (fault) {
    console::warning(fault->command + " failed (" + fault->said + "); the units are gone from " +
                     unit_directory().string());
  }
}

}  // namespace

int ScheduledRun::end(int status, const std::string& place, const fs::path& folder) {
  if (watch_ == nullptr || status == 75 || status == 130) return status;
  bool left = false, published = false, new_attempt = false;
  std::vector<std::string> failures, pending;
  for (const std::string& address : watch_->order_) {
    const std::optional<pipeline::LedgerState> before = watch_->before_.at(address);
    auto told = watch_->after_.find(address);
    // An article that was only read keeps its state from before the run.
    const std::optional<pipeline::LedgerState> now =
        told == watch_->after_.end() ? before : std::optional(told->second.state);
    // Any article asked about that is not done now, recorded or not, means work is left.
    if (now != pipeline::LedgerState::done) left = true;
    if (told == watch_->after_.end()) {
      // Started earlier and untouched by this run: reported as pending.
      if (now == pipeline::LedgerState::started) pending.push_back(address);
      continue;
    }
    if (told->second.state == pipeline::LedgerState::done) published = true;
    // Any record for an article that had not failed or been refused before counts as new. For
    // example, nullopt before and failed now keeps the schedule.
    if (!failed_state(before)) new_attempt = true;
    if (failed_state(told->second.state)) {
      failures.push_back(address + " failed again: " + told->second.detail);
    }
  }
  const std::string name = unit_name(place, folder);
  // Suppose A was done before and only read, and B failed before and failed again. Then left is
  // true, while published and new_attempt are false, so the schedule is removed, naming "B failed
  // again: " and B's detail.
  if (!left) {
    remove_own(name, folder, "nothing is left to publish at " + place);
  } else if (!published && !new_attempt) {
    std::string which;
    for (const std::string& failure : failures) which += (which.empty() ? "" : "; ") + failure;
    for (const std::string& address : pending) {
      which += (which.empty() ? "" : "; ") + address + " is pending";
    }
    remove_own(name, folder,
               "this run to " + place + " tried nothing new (" + which +
                   "); see ferry status, then schedule it again");
  }
  return status;
}

}  // namespace ferry::schedule
