/*
 * Migrates every article a member's account lists, using the journal to decide whether each
 * address is skipped, held as pending, dry-run or posted. migrate_all reads the journal before
 * anything else, then asks for the password, fetches the article list and walks it in order until
 * it ends or a stop is requested. migrate_one passes hooks to get_article so that a pending line
 * is written just before the post and the blog's answer just after. A shared Tally feeds the
 * closing summary and the exit status, and a JournalFailure is never caught here, so it ends the
 * whole run.
 */
#include "app/migrate_all.hpp"

#include <iostream>
#include <stdexcept>
#include <vector>

#include "app/interrupt.hpp"
#include "app/journal.hpp"
#include "app/password.hpp"
#include "blog/endpoints.hpp"
#include "community/article.hpp"
#include "community/article_list.hpp"
#include "community/media_scan.hpp"
#include "platform/console.hpp"
#include "platform/http.hpp"
#include "platform/one_line.hpp"

namespace ferry::app {
namespace {

// Counts each article's fate in this run. error_after_post marks an article whose blog answer
// arrived before a later step threw; it spoils the exit status without counting as refused.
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

// Flushing stdout first keeps console lines already written there ahead of this stderr line when
// both streams share a terminal.
void progress(size_t index, size_t total, const std::string& address, const std::string& what) {
  std::cout.flush();
  std::cerr << "[" << index << "/" << total << "] " << address << " … "
            << one_line(http::redact(what)) << std::endl;
}

// Wrapping journal errors lets migrate_one rethrow them instead of counting the article as failed
// and moving on.
void record(Journal& journal, const std::string& address, Outcome outcome,
            const std::string& detail = "") {
  try {
    journal.record(address, outcome, detail);
  } catch (const std::exception& e) {
    throw JournalFailure(e.what());
  }
}

// For example, plural(1, "image") gives "1 image" and plural(3, "video") gives "3 videos".
std::string plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Reads the article but neither publishes nor journals it. A read error counts the article as
// failed.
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
                 Tally& tally) {
  // announced turns true once the pending line is on disk, meaning the post may have gone out.
  // answer holds the blog's reply once it arrives.
  bool announced = false;
  std::optional<blog::WriteOutcome> answer;
  community::PublishHooks hooks;
  hooks.before_publish = [&] {
    record(journal, address, Outcome::pending);
    announced = true;
  };
  hooks.after_publish = [&](const blog::WriteOutcome& outcome) {
    answer = outcome;
    // Only status 200 counts as published. Any other status is recorded as refused with its
    // number, for example "status 403".
    if (outcome.status == 200) {
      record(journal, address, Outcome::published, outcome.post_url.value_or(""));
    } else {
      record(journal, address, Outcome::refused, "status " + std::to_string(outcome.status));
    }
  };
  // Called only once answer holds a value.
  auto report_answer = [&](const std::string& note) {
    if (answer->status == 200) {
      ++tally.published;
      progress(index, total, address,
               "published" + (answer->post_url ? " as " + *answer->post_url : "") + note);
    } else {
      ++tally.refused;
      progress(index, total, address,
               "refused by the blog (status " + std::to_string(answer->status) + ")" + note);
    }
  };
  try {
    community::ArticleOutcome outcome = community::get_article(address, hooks);
    if (outcome.media_failed) {
      record(journal, address, Outcome::failed, "a medium could not be re-hosted");
      ++tally.failed;
      progress(index, total, address, "failed: a medium could not be re-hosted (see above)");
      return;
    }
    report_answer("");
  } catch (const JournalFailure&) {
    throw;
  } catch (const std::exception& e) {
    // How far the publish got decides the case. Before the pending line, the article is recorded
    // as failed and a rerun tries it again. Pending with no answer stays pending. With an answer,
    // that answer is reported and the error is flagged.
    if (!announced) {
      record(journal, address, Outcome::failed, e.what());
      ++tally.failed;
      progress(index, total, address, std::string("failed: ") + e.what());
    } else if (!answer) {
      // The post went out, or not: only the blog knows. It stays pending, never posted twice.
      ++tally.pending;
      progress(index, total, address,
               std::string("pending: the post's outcome is unknown (") + e.what() +
                   "); check the blog, then rerun with --retry-pending if it is missing");
    } else {
      tally.error_after_post = true;
      report_answer(std::string(", then: ") + e.what());
    }
  }
}

}  // namespace

// A dry run only reads the journal and opens nothing for appending.
int migrate_all(const BatchOptions& options) {
  // The journal is read first: a damaged one stops the run before anything is sent.
  std::optional<Journal> journal;
  std::map<std::string, Outcome> known;
  if (options.dry_run) {
    known = Journal::read(options.journal);
  } else {
    journal.emplace(options.journal);
  }
  // Answers from the open journal or from the dry run's map, whichever exists.
  auto state_of = [&](const std::string& address) -> std::optional<Outcome> {
    if (journal) return journal->state(address);
    auto it = known.find(address);
    return it == known.end() ? std::nullopt : std::optional<Outcome>(it->second);
  };

  // The password is wiped on both the success path and the throwing path once the list is fetched.
  std::string password = read_password(options.user, options.password_stdin);
  std::vector<std::string> articles;
  try {
    articles = community::get_clien_list(options.user, password);
  } catch (...) {
    wipe(password);
    throw;
  }
  wipe(password);

  InterruptGuard guard;
  Tally tally;
  size_t total = articles.size();
  size_t reached = 0;
  // Stop requests are checked between articles. reached counts the handled ones, so a stop after 3
  // of 10 prints "7 not reached".
  for (size_t i = 0; i < total && !stop_requested(); ++i, ++reached) {
    const std::string& address = articles[i];
    std::optional<Outcome> state = state_of(address);
    // An article already published is skipped in dry runs too.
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
      migrate_one(i + 1, total, address, *journal, tally);
    }
  }

  std::cout.flush();
  std::cerr << "ferry: " << (options.dry_run ? "dry run, nothing posted: " : "") << "published "
            << tally.published << ", refused " << tally.refused << ", failed " << tally.failed
            << ", skipped " << tally.skipped << ", pending " << tally.pending;
  if (reached < total) std::cerr << "; stopped by request, " << (total - reached) << " not reached";
  std::cerr << std::endl;
  // 130 for a stopped run; otherwise 0 only when nothing failed, was refused, stayed pending or
  // threw after its post.
  if (reached < total) return 130;
  bool complete = tally.failed == 0 && tally.refused == 0 && tally.pending == 0;
  return complete && !tally.error_after_post ? 0 : 1;
}

}  // namespace ferry::app
