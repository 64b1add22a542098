/*
 * Picks the desktop notice, if any, that ends a migrate run. A stored failure is rethrown and
 * sorted by its type. Without one, the batch's end is read for a stop that awaits the member or
 * for a run that published everything. notify_member sends whatever run_notice chose.
 */
#include "app/run_notice.hpp"

#include "pipeline/destination.hpp"
#include "platform/error.hpp"

namespace ferry::app {
namespace {

desktop::Notification stopped(const RunEnd& end, const std::string& why) {
  return {"ferry needs you: publishing to " + end.where + " stopped",
          why + ". The next run goes on where this one stopped."};
}

// A stop or refusal that waits for the member, from what ended the run; nothing for any other
// failure.
std::optional<desktop::Notification> failure_notice(const RunEnd& end) {
  try {
    // Rethrowing the stored exception lets the catch clauses sort it by type, with RunRefused
    // tried first.
    std::rethrow_exception(end.failure);
  } catch (const pipeline::RunRefused& refused) {
    return stopped(end, refused.what());
  } catch (const Error& e) {
    // An Error gives a notice only when it came from opening the destination and is of kind
    // refused. The sign-in hint is added only when a login command is known.
    if (!end.failed_opening || e.kind() != Kind::refused) return std::nullopt;
    std::string why = e.what();
    if (!end.login.empty()) why += "; sign in again with `ferry login " + end.login + "`";
    return stopped(end, why);
  } catch (...) {
    return std::nullopt;
  }
}

bool all_published(const pipeline::BatchEnd& batch) {
  const pipeline::BatchTally& t = batch.tally;
  // Every count must be clean: at least one article published by this run, zero in each other
  // count, no error after a post, and no stop of either kind.
  return !batch.stop && !batch.stopped_by_request && t.published > 0 && t.failed == 0 &&
         t.refused == 0 && t.pending == 0 && t.left == 0 && !t.error_after_post;
}

}  // namespace

std::optional<desktop::Notification> run_notice(const RunEnd& end) {
  if (end.failure) return failure_notice(end);
  // A dry run, or a batch that did not reach its end, gives no notice.
  if (!end.batch || end.dry_run) return std::nullopt;
  const pipeline::BatchEnd& batch = *end.batch;
  if (batch.stop) {
    // A stop for any other reason, such as a daily limit, stays silent.
    if (batch.awaits != pipeline::Awaits::member) return std::nullopt;
    return stopped(end, *batch.stop);
  }
  if (!all_published(batch)) return std::nullopt;
  return desktop::Notification{"ferry: everything is published to " + end.where,
                               "The run published the last article asked for (" +
                                   std::to_string(batch.tally.published) +
                                   " published this run); nothing is left to do."};
}

void notify_member(const RunEnd& end) {
  if (std::optional<desktop::Notification> notice = run_notice(end)) desktop::notify(*notice);
}

}  // namespace ferry::app
