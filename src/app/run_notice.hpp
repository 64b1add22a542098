#pragma once
// What a migrate run tells the member on the desktop (`migrate --notify`): that it stopped for
// them (a check to pass by hand, a sign-in that ended or was refused), or that it has published
// the last of the articles it was asked for. A run that stops for time alone (a daily limit),
// fails, or is stopped by the user says nothing there: its own lines say it.

#include <exception>
#include <optional>
#include <string>

#include "pipeline/batch.hpp"
#include "platform/desktop/notification.hpp"

namespace ferry::app {

// How a migrate run ended, as its notice reads it.
struct RunEnd {
  // Where the articles go: the place's origin once the destination is open, its --to name
  // before.
  std::string where;
  // The destination's sign-in command (`ferry login NAME`), empty for none.
  std::string login;
  bool dry_run = false;
  std::optional<pipeline::BatchEnd> batch;  // when the batch ran to its end
  // What ended the run instead, and whether it came from opening the destination.
  std::exception_ptr failure;
  bool failed_opening = false;
};

// The notice `end` calls for, if any: a stop that awaits the member (StopRun with
// Awaits::member), the destination's refusal of the run (RunRefused), or a refusal while it
// opened (a kept sign-in the place refuses); or every article of the run published, at least one
// of them by this run, nothing failed, refused, pending or left.
std::optional<desktop::Notification> run_notice(const RunEnd& end);

// Sends the notice `end` calls for, if any, when a session bus is there (desktop::notify).
void notify_member(const RunEnd& end);

}  // namespace ferry::app
