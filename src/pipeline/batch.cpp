#include "pipeline/batch.hpp"

#include <iostream>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/interrupt.hpp"
#include "pipeline/journal.hpp"
#include "app/password.hpp"
#include "blog/endpoints.hpp"
#include "community/article.hpp"
#include "community/article_list.hpp"
#include "pipeline/media_scan.hpp"
#include "platform/console.hpp"
#include "platform/http.hpp"
#include "platform/one_line.hpp"

namespace ferry::app {
namespace {

struct Tally {
  int published = 0;
  int refused = 0;
  int failed = 0;
  int skipped = 0;
  int pending = 0;
  bool error_after_post = false;
};

// A journal that cannot be written stops the run: posting on without a record could post twice.
struct JournalFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void progress(size_t index, size_t total, const std::string& address, const std::string& what) {
  std::cout.flush();
  std::cerr << "[" << index << "/" << total << "] " << address << " … "
            << one_line(http::redact(what)) << std::endl;
}

void record(Journal& journal, const std::string& address, Outcome outcome,
            const std::string& detail = "") {
  try {
    journal.record(address, outcome, detail);
  } catch (const std::exception& e) {
    throw JournalFailure(e.what());
  }
}

// A 2xx reply to the write request other than 200 does not confirm the post.
bool unknown_outcome(long status) { return status != 200 && status >= 200 && status < 300; }

std::string plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

void dry_run_one(size_t index, size_t total, const std::string& address, Tally& tally) {
  try {
    community::ArticleRecord article = community::read_article(address);
    size_t images = 0, videos = 0;
    for (auto tag : media::image_tags(article.content)) images += media::image_sources(tag).size();
    for (auto block : media::video_blocks(article.content)) {
      videos += media::video_sources(block).size();
    }
    console::line("would migrate " + address + " | " + article.title + " | " +
                  blog::published_text(article.timestamp) + " | " + plural(images, "image") + ", " +
                  plural(videos, "video"));
    progress(index, total, address, "would be migrated");
  } catch (const std::exception& e) {
    ++tally.failed;
    progress(index, total, address, std::string("cannot be read: ") + e.what());
  }
}

void migrate_one(size_t index, size_t total, const std::string& address, Journal& journal,
                 Tally& tally, const community::MediaOptions& media) {
  bool announced = false;
  std::optional<blog::WriteOutcome> answer;
  std::string kept;  // the media left at their original address, for the journal
  community::PublishHooks hooks;
  hooks.media_kept = [&](const std::vector<community::KeptMedium>& left) {
    kept = "media left at their original address: " + community::describe(left);
  };
  hooks.before_publish = [&] {
    record(journal, address, Outcome::pending);
    announced = true;
  };
  hooks.after_publish = [&](const blog::WriteOutcome& outcome) {
    answer = outcome;
    if (outcome.status == 200) {
      std::string detail = outcome.post_url.value_or("");
      if (!kept.empty()) detail += (detail.empty() ? "" : "; ") + kept;
      record(journal, address, Outcome::published, detail);
    } else if (!unknown_outcome(outcome.status)) {
      record(journal, address, Outcome::refused, "status " + std::to_string(outcome.status));
    }
    // Another 2xx: the blog took the request but did not confirm the post, which may exist.
    // The pending line stays the article's state, so a rerun does not post it again.
  };
  auto report_answer = [&](const std::string& note) {
    if (answer->status == 200) {
      ++tally.published;
      progress(index, total, address,
               "published" + (answer->post_url ? " as " + *answer->post_url : "") + note);
    } else if (unknown_outcome(answer->status)) {
      ++tally.pending;
      progress(index, total, address,
               "pending: the blog answered status " + std::to_string(answer->status) +
                   " instead of 200, so the post may exist; check the blog, then rerun with "
                   "--retry-pending if it is missing" +
                   note);
    } else {
      ++tally.refused;
      progress(index, total, address,
               "refused by the blog (status " + std::to_string(answer->status) + ")" + note);
    }
  };
  try {
    community::ArticleOutcome outcome = community::get_article(address, hooks, media);
    if (outcome.media_failed) {
      record(journal, address, Outcome::failed, "media: a medium could not be re-hosted");
      ++tally.failed;
      progress(index, total, address, "failed: a medium could not be re-hosted (see above)");
      return;
    }
    report_answer("");
  } catch (const JournalFailure&) {
    throw;
  } catch (...) {
    // Whatever ended the article (a failed request, a page that cannot be read, memory running
    // out) ends only this article.
    std::string failure = describe_failure(std::current_exception());
    if (!announced) {
      record(journal, address, Outcome::failed, failure);
      ++tally.failed;
      progress(index, total, address, "failed: " + failure);
    } else if (!answer) {
      // The post went out, or not: only the blog knows. It stays pending, never posted twice.
      ++tally.pending;
      progress(index, total, address,
               "pending: the post's outcome is unknown (" + failure +
                   "); check the blog, then rerun with --retry-pending if it is missing");
    } else {
      tally.error_after_post = true;
      report_answer(", then: " + failure);
    }
  }
}

}  // namespace

std::string describe_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const http::Error& e) {
    return std::string("http: ") + e.what();
  } catch (const std::bad_alloc& e) {
    return std::string("out of memory: ") + e.what();
  } catch (const std::length_error& e) {
    return std::string("length: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  } catch (...) {
    return "unknown failure";
  }
}

int migrate_all(const BatchOptions& options) {
  // The journal is opened and locked first: a damaged one, or one another run holds, stops the
  // run before anything is sent. A dry run only reads it, without the lock: it writes nothing.
  std::optional<Journal> journal;
  std::map<std::string, Outcome> known;
  std::vector<std::string> warnings;
  if (options.dry_run) {
    Journal::Snapshot snapshot = Journal::read(options.journal);
    known = std::move(snapshot.states);
    warnings = std::move(snapshot.warnings);
  } else {
    journal.emplace(options.journal);
    warnings = journal->warnings();
  }
  for (const std::string& warning : warnings) {
    std::cout.flush();
    std::cerr << "ferry: warning: " << http::redact(warning) << std::endl;
  }
  auto state_of = [&](const std::string& address) -> std::optional<Outcome> {
    if (journal) return journal->state(address);
    auto it = known.find(address);
    return it == known.end() ? std::nullopt : std::optional<Outcome>(it->second);
  };

  std::vector<std::string> articles;
  {
    Secret password = read_password(options.user, options.password_stdin);
    articles = community::get_clien_list(options.user, password.str());
  }

  InterruptGuard guard;
  Tally tally;
  size_t total = articles.size();
  size_t reached = 0;
  for (size_t i = 0; i < total && !stop_requested(); ++i, ++reached) {
    const std::string& address = articles[i];
    std::optional<Outcome> state = state_of(address);
    if (state == Outcome::published) {
      ++tally.skipped;
      progress(i + 1, total, address, "skipped: already published");
      continue;
    }
    if (state == Outcome::pending && !options.retry_pending) {
      ++tally.pending;
      progress(i + 1, total, address,
               "pending: an earlier run was cut off while posting it; check the blog, then "
               "rerun with --retry-pending if it is missing");
      continue;
    }
    if (options.dry_run) {
      dry_run_one(i + 1, total, address, tally);
    } else {
      migrate_one(i + 1, total, address, *journal, tally, {options.keep_missing_media});
    }
  }

  // A stop asked for during the last article still ends the run as stopped.
  bool stopped = stop_requested();
  std::cout.flush();
  std::cerr << "ferry: " << (options.dry_run ? "dry run, nothing posted: " : "") << "published "
            << tally.published << ", refused " << tally.refused << ", failed " << tally.failed
            << ", skipped " << tally.skipped << ", pending " << tally.pending;
  if (stopped) {
    std::cerr << "; stopped by request";
    if (reached < total) std::cerr << ", " << (total - reached) << " not reached";
  }
  std::cerr << std::endl;
  if (stopped) return 130;
  bool complete = tally.failed == 0 && tally.refused == 0 && tally.pending == 0;
  return complete && !tally.error_after_post ? 0 : 1;
}

}  // namespace ferry::app
