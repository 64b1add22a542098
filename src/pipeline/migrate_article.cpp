/*
 * Migrates one article in a fixed order and words the failures that end one. The destination
 * checks the article first. An optional lookup can then end the call before begin_article, so
 * nothing is begun or sent. The media plan is built once and passed both to the media stage and to
 * publish. The describe functions turn an exception_ptr into one line by rethrowing it.
 */
#include "pipeline/migrate_article.hpp"

#include <new>
#include <stdexcept>
#include <utility>

#include "pipeline/media_plan.hpp"
#include "platform/console/console.hpp"
#include "platform/console/transcript.hpp"
#include "platform/error.hpp"

namespace ferry::pipeline {

ArticleResult migrate_article(const RunContext& context, Source& source, Destination& destination,
                              const ArticleId& id, const PublishHooks& hooks,
                              const MediaOptions& media, const LookupRequest& lookup) {
  Article article = source.read(id);
  destination.check(article);
  ArticleResult result;
  if (lookup.wanted) {
    if (std::optional<Publication> found =
            destination.find_existing(article, lookup.pending_since)) {
      result.found_existing = true;
      result.publication = std::move(found);
      return result;
    }
  }
  destination.begin_article(article);

  // The plan reads the body before any replacement, and publish receives this same plan.
  const MediaPlan plan = plan_media(article.body, article.markup);
  MediaOutcome outcome = run_media_stage(context, source, destination, plan, media);
  // A failed media stage returns without publishing and without the pause between articles.
  if (!outcome.placed) {
    result.media_failed = true;
    result.media_failure = outcome.failure;
    result.failed_medium = std::move(outcome.medium);
    return result;
  }
  result.kept_media = outcome.placed->kept;
  if (hooks.media_kept && !result.kept_media.empty()) hooks.media_kept(result.kept_media);
  if (hooks.before_publish) hooks.before_publish();
  result.publication = destination.publish(article, plan, *outcome.placed);
  if (hooks.after_publish) hooks.after_publish(*result.publication);

  // Only a published article pauses; a found existing one and a media failure return earlier.
  console::line(console::parsing_again_in(context.delay));
  context.pause_delay_between_articles();
  return result;
}

std::string describe_failure(std::exception_ptr failure) {
  try {
    // Handlers are tried in order, so the narrower types must stay above std::exception.
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return std::string(kind_name(e.kind())) + ": " + e.what();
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

std::string describe_media_failure(const std::string& medium, std::exception_ptr failure) {
  if (medium.empty()) return describe_failure(failure);
  std::string cause;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
    cause = "unknown failure";
  }
  const std::string fetch = "GET " + medium + " failed: ";
  if (cause.starts_with(fetch)) cause.erase(0, fetch.size());
  return medium + ": " + cause;
}

}  // namespace ferry::pipeline
