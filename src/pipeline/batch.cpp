#include "pipeline/batch.hpp"

#include <iostream>
#include <utility>

#include "blog/endpoints.hpp"
#include "community/article_page.hpp"
#include "pipeline/media_scan.hpp"
#include "pipeline/migrate_article.hpp"
#include "platform/console/console.hpp"
#include "platform/http/http.hpp"
#include "platform/text/one_line.hpp"

namespace ferry::pipeline {
namespace {

// A real run's journal, locked.
class JournalLedger : public Ledger {
 public:
  explicit JournalLedger(const std::filesystem::path& path) : journal_(path) {}
  std::optional<JournalState> state(const std::string& address) const override {
    return journal_.state(address);
  }
  void record(const std::string& address, JournalState outcome,
              const std::string& detail) override {
    journal_.record(address, outcome, detail);
  }
  const std::vector<std::string>& warnings() const { return journal_.warnings(); }

 private:
  Journal journal_;
};

// A dry run's reading of the journal: it records nothing.
class SnapshotLedger : public Ledger {
 public:
  explicit SnapshotLedger(std::map<std::string, JournalState> known) : known_(std::move(known)) {}
  std::optional<JournalState> state(const std::string& address) const override {
    auto it = known_.find(address);
    return it == known_.end() ? std::nullopt : std::optional<JournalState>(it->second);
  }
  void record(const std::string&, JournalState, const std::string&) override {}

 private:
  std::map<std::string, JournalState> known_;
};

std::string plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// What the journal records for a publication the destination answered; nothing for an
// unconfirmed one, whose pending line stays the article's state so that a rerun does not post
// it again (the post may exist).
void record_publication(Ledger& journal, const std::string& address, const Publication& publication,
                        const std::string& kept) {
  if (publication.state == PublishState::published) {
    std::string detail = publication.address.value_or("");
    if (!kept.empty()) detail += (detail.empty() ? "" : "; ") + kept;
    journal.record(address, JournalState::published, detail);
  } else if (publication.state == PublishState::refused) {
    journal.record(address, JournalState::refused, "status " + std::to_string(publication.status));
  }
}

}  // namespace

Batch::Batch(const settings::Context& context, Destination& destination, BatchOptions options)
    : context_(context), destination_(destination), options_(std::move(options)) {
  std::vector<std::string> warnings;
  if (options_.dry_run) {
    Journal::Snapshot snapshot = Journal::read(options_.journal);
    own_ledger_ = std::make_unique<SnapshotLedger>(std::move(snapshot.states));
    warnings = std::move(snapshot.warnings);
  } else {
    auto journal = std::make_unique<JournalLedger>(options_.journal);
    warnings = journal->warnings();
    own_ledger_ = std::move(journal);
  }
  ledger_ = own_ledger_.get();
  for (const std::string& warning : warnings) {
    std::cout.flush();
    std::cerr << "ferry: warning: " << secrets::redact(warning) << std::endl;
  }
}

Batch::Batch(const settings::Context& context, Destination& destination, Ledger& ledger,
             BatchWords words, BatchOptions options)
    : context_(context),
      destination_(destination),
      options_(std::move(options)),
      words_(std::move(words)),
      ledger_(&ledger) {}

Batch::~Batch() = default;

void Batch::progress(const std::string& address, const std::string& what) const {
  std::cout.flush();
  std::cerr << "[" << index_ << "/" << total_ << "] " << address << " … "
            << text::one_line(secrets::redact(what)) << std::endl;
}

int Batch::run(const std::vector<std::string>& articles) {
  total_ = articles.size();
  size_t reached = 0;
  for (size_t i = 0; i < total_ && !context_.stop_requested(); ++i, ++reached) {
    index_ = i + 1;
    const std::string& address = articles[i];
    std::optional<JournalState> state = ledger_->state(address);
    if (state == JournalState::published) {
      ++tally_.skipped;
      progress(address, words_.already);
    } else if (state == JournalState::pending && !options_.retry_pending) {
      ++tally_.pending;
      progress(address,
               "pending: an earlier run was cut off while posting it; check the blog, then "
               "rerun with --retry-pending if it is missing");
    } else if (options_.dry_run) {
      dry_run_one(address);
    } else {
      migrate_one(address);
    }
  }
  return summarise(reached, total_);
}

int Batch::summarise(size_t reached, size_t total) {
  // A stop asked for during the last article still ends the run as stopped.
  bool stopped = context_.stop_requested();
  std::cout.flush();
  std::cerr << "ferry: " << (options_.dry_run ? words_.dry_run : "") << words_.done << " "
            << tally_.published;
  if (words_.can_refuse) std::cerr << ", refused " << tally_.refused;
  std::cerr << ", failed " << tally_.failed << ", skipped " << tally_.skipped;
  if (words_.can_refuse) std::cerr << ", pending " << tally_.pending;
  if (stopped) {
    std::cerr << "; stopped by request";
    if (reached < total) std::cerr << ", " << (total - reached) << " not reached";
  }
  std::cerr << std::endl;
  if (stopped) return 130;
  bool complete = tally_.failed == 0 && tally_.refused == 0 && tally_.pending == 0;
  return complete && !tally_.error_after_post ? 0 : 1;
}

void Batch::dry_run_one(const std::string& address) {
  try {
    community::ArticleRecord article = community::read_article(context_, address);
    time_zone_.check(article);
    size_t images = 0, videos = 0;
    for (auto tag : image_tags(article.content)) images += image_sources(tag).size();
    for (auto block : video_blocks(article.content)) videos += video_sources(block).size();
    std::string time = words_.time ? words_.time(article) : blog::published_text(article.timestamp);
    console::line(words_.would + " " + address + " | " + article.title + " | " + time + " | " +
                  plural(images, "image") + ", " + plural(videos, "video"));
    progress(address, words_.would_be);
  } catch (const std::exception& e) {
    ++tally_.failed;
    progress(address, std::string("cannot be read: ") + e.what());
  }
}

void Batch::report_publication(const std::string& address, const Publication& publication,
                               const std::string& note) {
  if (publication.state == PublishState::published) {
    ++tally_.published;
    progress(address,
             words_.done + (publication.address ? " as " + *publication.address : "") + note);
  } else if (publication.state == PublishState::unconfirmed) {
    ++tally_.pending;
    progress(address, "pending: the blog answered status " + std::to_string(publication.status) +
                          " instead of 200, so the post may exist; check the blog, then rerun "
                          "with --retry-pending if it is missing" +
                          note);
  } else {
    ++tally_.refused;
    progress(address,
             "refused by the blog (status " + std::to_string(publication.status) + ")" + note);
  }
}

void Batch::migrate_one(const std::string& address) {
  Ledger& journal = *ledger_;
  bool announced = false;
  std::optional<Publication> answer;
  std::string kept;  // the media left at their original address, for the journal
  PublishHooks hooks;
  hooks.article_read = [this](const community::ArticleRecord& article) {
    time_zone_.check(article);
  };
  hooks.media_kept = [&](const std::vector<KeptMedium>& left) {
    kept = "media left at their original address: " + describe(left);
  };
  hooks.before_publish = [&] {
    journal.record(address, JournalState::pending, "");
    announced = true;
  };
  hooks.after_publish = [&](const Publication& publication) {
    answer = publication;
    record_publication(journal, address, publication, kept);
  };
  try {
    ArticleResult result =
        migrate_article(context_, destination_, address, hooks,
                        MediaOptions{options_.keep_missing_media, options_.keep_unfetchable_media});
    if (result.media_failed) {
      journal.record(address, JournalState::failed, describe_failure(result.media_failure));
      ++tally_.failed;
      progress(address, words_.media_failed);
      return;
    }
    report_publication(address, *answer, "");
  } catch (const JournalError&) {
    throw;  // a journal that cannot be written stops the run: posting on could post twice
  } catch (...) {
    // Whatever ended the article (a failed request, a page that cannot be read, memory running
    // out) ends only this article.
    article_failed(address, describe_failure(std::current_exception()), announced, answer);
  }
}

// Counts and reports an article that `failure` ended: failed when nothing was sent for it (or
// its destination cannot leave it pending), pending when its post went out without an answer,
// and as answered, with the failure after it, when the answer came.
void Batch::article_failed(const std::string& address, const std::string& failure, bool announced,
                           const std::optional<Publication>& answer) {
  if (!announced || !words_.can_refuse) {
    ledger_->record(address, JournalState::failed, failure);
    ++tally_.failed;
    progress(address, "failed: " + failure);
  } else if (!answer) {
    // The post went out, or not: only the blog knows. It stays pending, never posted twice.
    ++tally_.pending;
    progress(address, "pending: the post's outcome is unknown (" + failure +
                          "); check the blog, then rerun with --retry-pending if it is missing");
  } else {
    tally_.error_after_post = true;
    report_publication(address, *answer, ", then: " + failure);
  }
}

}  // namespace ferry::pipeline
