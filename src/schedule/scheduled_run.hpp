#pragma once
// A scheduled run (`migrate --scheduled`, given only by a schedule's service) that finds nothing
// left for its place, or that tried nothing new, removes its own units.

#include <filesystem>
#include <memory>
#include <string>

#include "pipeline/ledger.hpp"

namespace ferry::schedule {

// A scheduled run: watches what the run's ledger is asked and told, and at its end removes the
// run's own schedule when nothing is left for its place, or when the run tried nothing new
// (nothing published; only articles that had failed before, failing again).
class ScheduledRun {
 public:
  // Watches `ledger` for a scheduled run; any other run passes it through untouched.
  ScheduledRun(bool scheduled, std::unique_ptr<pipeline::Ledger> ledger);
  ~ScheduledRun();
  ScheduledRun(const ScheduledRun&) = delete;
  ScheduledRun& operator=(const ScheduledRun&) = delete;

  pipeline::Ledger& ledger();
  // Called with the batch's exit status, the run's place and its folder; returns the status.
  // A run stopped (by the destination, 75, or by the user, 130) removes nothing.
  int end(int status, const std::string& place, const std::filesystem::path& folder);

 private:
  class Watch;
  std::unique_ptr<pipeline::Ledger> ledger_;
  Watch* watch_ = nullptr;  // inside ledger_, for a scheduled run
};

}  // namespace ferry::schedule
