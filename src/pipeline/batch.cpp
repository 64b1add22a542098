#include "pipeline/batch.hpp"

#include <exception>
#include <utility>

#include "pipeline/journal.hpp"
#include "pipeline/media_plan.hpp"
#include "pipeline/migrate_article.hpp"
#include "platform/console/console.hpp"
#include "platform/secrets/redaction.hpp"

namespace ferry::pipeline {
namespace {

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// What the ledger records for a publication the destination answered (its address first, then
// its note, the media `kept` at their address and what `again` says of an earlier copy); nothing
// for an unconfirmed one, whose started line stays the article's state so that a rerun does not
// publish it again (it may exist).
void record_publication(Ledger& ledger, const ArticleId& id, const Publication& publication,
                        const std::string& kept, const std::string& again = "") {
  if (publication.state == PublishState::published) {
    std::string detail = publication.address.value_or("");
    for (const std::string* part : {&publication.note, &kept, &again}) {
      if (!part->empty()) detail += (detail.empty() ? "" : "; ") + *part;
    }
    ledger.record(id, LedgerState::done, detail);
  } else if (publication.state == PublishState::refused) {
    ledger.record(id, LedgerState::refused, "status " + std::to_string(publication.status));
  }
}

}  // namespace

Batch::Batch(RunContext context, Source& source, Destination& destination, Ledger& ledger,
             BatchOptions options)
    : context_(std::move(context)),
      source_(source),
      destination_(destination),
      ledger_(ledger),
      options_(options),
      traits_(destination.traits()) {}

void Batch::progress(const ArticleId& id, const std::string& what) const {
  if (options_.report != Report::progress) return;
  console::progress("[" + std::to_string(index_) + "/" + std::to_string(total_) + "] " +
                    id.address + " … " + what);
}

std::string Batch::check_then_retry() const {
  return traits_.words.check + ", then rerun with --retry-pending if it is missing";
}

int Batch::run(const std::vector<ArticleId>& articles) {
  total_ = articles.size();
  std::size_t reached = 0;
  for (std::size_t i = 0; i < total_ && !context_.stopped(); ++i, ++reached) {
    index_ = i + 1;
    const ArticleId& id = articles[i];
    std::optional<LedgerState> state = ledger_.state(id);
    bool pending = state == LedgerState::started;
    bool done = state == LedgerState::done;
    if (stop_) {
      ++tally_.left;  // the destination said to stop: nothing more is sent this run
      if (options_.report == Report::addresses) missed_.push_back(secrets::redact(id.address));
    } else if (done && !options_.again) {
      skip_done(id);
    } else if (pending && !options_.retry_pending && traits_.lookup == Lookup::never) {
      hold_pending(id);
    } else if (options_.limit && taken_ >= *options_.limit) {
      ++tally_.left;
      left_.push_back(secrets::redact(id.address));
    } else if (options_.dry_run) {
      dry_run_one(id);
    } else {
      migrate_one(id, pending, done);
    }
  }
  if (options_.report == Report::addresses) {
    int status = report_missed(total_);
    return stop_ ? 75 : status;
  }
  return summarise(reached, total_);
}

BatchEnd Batch::end() const { return {tally_, stop_, stop_awaits_, context_.stopped()}; }

int Batch::summarise(std::size_t reached, std::size_t total) {
  // A stop asked for during the last article still ends the run as stopped.
  bool stopped = context_.stopped();
  const Words& words = traits_.words;
  std::string line =
      (options_.dry_run ? words.dry_run : "") + words.done + " " + std::to_string(tally_.published);
  if (traits_.can_refuse) line += ", refused " + std::to_string(tally_.refused);
  line +=
      ", failed " + std::to_string(tally_.failed) + ", skipped " + std::to_string(tally_.skipped);
  line += ", pending " + std::to_string(tally_.pending);
  if (tally_.left > 0) line += ", left " + std::to_string(tally_.left);
  line += destination_.summary_note();
  if (stopped) {
    line += "; stopped by request";
    if (reached < total) line += ", " + std::to_string(total - reached) + " not reached";
  }
  report_failures();
  console::say(line);
  if (stopped) return 130;
  if (stop_) return 75;
  bool complete = tally_.failed == 0 && tally_.refused == 0 && tally_.pending == 0;
  return complete && !tally_.error_after_post ? 0 : 1;
}

// A line for each article a failure ended, with its cause, in the order they were taken.
void Batch::report_failures() const {
  for (const std::string& failure : failures_) console::say(failure);
}

// Names which of `total` articles were not published; exit status 1.
int Batch::report_missed(std::size_t total) const {
  report_failures();
  if (!left_.empty()) {
    std::string which;
    for (const std::string& address : left_) which += " " + address;
    console::say(
        std::to_string(left_.size()) + (left_.size() == 1 ? " article is" : " articles are") +
        " left for a later run (--limit " + std::to_string(*options_.limit) + "):" + which);
  }
  if (missed_.empty()) return 0;
  std::string which;
  for (const std::string& address : missed_) which += " " + address;
  console::error(std::to_string(missed_.size()) + " of " + std::to_string(total) +
                 (total == 1 ? " article" : " articles") +
                 (missed_.size() == 1 ? " was" : " were") + " not published:" + which);
  return 1;
}

// An article an earlier run (or this one) published: nothing is sent. Named one by one, it is
// named on standard error with where it is.
void Batch::skip_done(const ArticleId& id) {
  ++tally_.skipped;
  progress(id, traits_.words.already);
  if (options_.report != Report::addresses) return;
  std::optional<std::string> where = ledger_.published_at(id);
  console::say(id.address + " " + traits_.words.already + (where ? " at " + *where : ""));
}

// An article whose publication an earlier run began and never heard the end of: it is held, not
// sent again, until the member has looked (--retry-pending). Named one by one, it is not published.
void Batch::hold_pending(const ArticleId& id) {
  ++tally_.pending;
  const std::string what =
      "pending: an earlier run was cut off while posting it; " + check_then_retry();
  progress(id, what);
  if (options_.report != Report::addresses) return;
  missed_.push_back(secrets::redact(id.address));
  failures_.push_back(id.address + ": " + what);
}

void Batch::dry_run_one(const ArticleId& id) {
  try {
    Article article = source_.read(id);
    destination_.check(article);
    std::size_t images = 0, videos = 0;
    const MediaPlan plan = plan_media(article.body, article.markup);
    for (const PlannedImage& image : plan.images) images += image.sources.size();
    for (const PlannedVideo& video : plan.videos) videos += video.sources.size();
    console::line(traits_.words.would + " " + id.address + " | " + article.title + " | " +
                  destination_.time_shown(article) + " | " + plural(images, "image") + ", " +
                  plural(videos, "video"));
    ++taken_;
    progress(id, traits_.words.would_be);
  } catch (const std::exception& e) {
    ++tally_.failed;
    failures_.push_back(id.address + ": " + describe_failure(std::current_exception()));
    progress(id, std::string("cannot be read: ") + e.what());
  }
}

void Batch::report_publication(const ArticleId& id, const Publication& publication,
                               const std::string& note) {
  if (publication.state == PublishState::published) {
    ++tally_.published;
    progress(id, traits_.words.done + (publication.address ? " as " + *publication.address : "") +
                     (publication.note.empty() ? "" : "; " + publication.note) + note);
    return;
  }
  missed_.push_back(secrets::redact(id.address));
  if (publication.state == PublishState::unconfirmed) {
    ++tally_.pending;
    progress(id, "pending: " + publication.said + "; " + check_then_retry() + note);
  } else {
    ++tally_.refused;
    progress(id, publication.said + note);
  }
}

// Counts, records and reports an article that went through: found already there (nothing was
// sent), failed in its media stage, or answered.
void Batch::article_ended(const ArticleId& id, const ArticleResult& result,
                          const std::optional<Publication>& answer) {
  if (result.found_existing) {
    record_publication(ledger_, id, *result.publication, "");
    report_publication(id, *result.publication, "");
  } else if (result.media_failed) {
    ledger_.record(id, LedgerState::failed, describe_failure(result.media_failure));
    ++tally_.failed;
    missed_.push_back(secrets::redact(id.address));
    const std::string cause = describe_media_failure(result.failed_medium, result.media_failure);
    failures_.push_back(id.address + ": " + cause);
    progress(id, "failed: " + cause);
  } else {
    report_publication(id, *answer, "");
  }
}

// Not this article's fault: it is left, unrecorded (or pending, when its post went out and the
// destination can look it up later), and so is every article after it.
void Batch::stopped_by_destination(const ArticleId& id, const StopRun& stop) {
  stop_ = stop.what();
  stop_awaits_ = stop.awaits;
  ++tally_.left;
  console::say("stopped: " + *stop_);
  if (options_.report == Report::addresses) missed_.push_back(secrets::redact(id.address));
}

// `again`: the article is done, and another copy is published on purpose: it is not looked up
// (the destination would find the earlier copy), and its record names the earlier post.
void Batch::migrate_one(const ArticleId& id, bool pending, bool again) {
  bool announced = false;
  std::optional<Publication> answer;
  std::string kept;  // the media left at their original address, for the ledger
  PublishHooks hooks;
  hooks.media_kept = [&](const std::vector<KeptMedium>& left) {
    kept = "media left at their original address: " + describe(left);
  };
  hooks.before_publish = [&] {
    ledger_.record(id, LedgerState::started, "");
    announced = true;
    ++taken_;
  };
  std::string earlier;  // with `again`: the earlier copy, for the ledger
  if (again) {
    std::optional<std::string> where = ledger_.published_at(id);
    earlier = "published again (--again); the earlier copy: " + where.value_or("unknown");
  }
  hooks.after_publish = [&](const Publication& publication) {
    answer = publication;
    record_publication(ledger_, id, publication, kept, earlier);
  };
  LookupRequest lookup;
  lookup.wanted = !again && (traits_.lookup == Lookup::always ||
                             (pending && traits_.lookup == Lookup::pending));
  if (lookup.wanted && pending) lookup.pending_since = ledger_.started_at(id);
  try {
    ArticleResult result = migrate_article(context_, source_, destination_, id, hooks,
                                           MediaOptions{options_.keep_missing_media}, lookup);
    article_ended(id, result, answer);
  } catch (const JournalError&) {
    throw;  // a journal that cannot be written stops the run: posting on could post twice
  } catch (const RunRefused&) {
    throw;  // the destination takes nothing more: the run ends here, with its one line
  } catch (const StopRun& stop) {
    stopped_by_destination(id, stop);
  } catch (...) {
    // Whatever ended the article (a failed request, a page that cannot be read, memory running
    // out) ends only this article.
    std::string failure = describe_failure(std::current_exception());
    failures_.push_back(id.address + ": " + failure);
    article_failed(id, failure, announced, answer);
  }
}

// Counts and reports an article that `failure` ended: failed when nothing was sent for it (or
// its destination cannot leave it pending), pending when its publication went out without an
// answer, and as answered, with the failure after it, when the answer came.
void Batch::article_failed(const ArticleId& id, const std::string& failure, bool announced,
                           const std::optional<Publication>& answer) {
  if (!announced || !traits_.can_leave_pending) {
    ledger_.record(id, LedgerState::failed, failure);
    ++tally_.failed;
    missed_.push_back(secrets::redact(id.address));
    progress(id, "failed: " + failure);
  } else if (!answer) {
    // The post went out, or not: only the destination knows. It stays pending, never posted
    // twice.
    ++tally_.pending;
    missed_.push_back(secrets::redact(id.address));
    progress(id, "pending: the post's outcome is unknown (" + failure + "); " + check_then_retry());
  } else {
    tally_.error_after_post = true;
    report_publication(id, *answer, ", then: " + failure);
  }
}

}  // namespace ferry::pipeline
