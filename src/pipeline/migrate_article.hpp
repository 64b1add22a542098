#pragma once
// Migrating one article: read it from the source, let the destination check it, take its media
// across (media.hpp) as its plan says, publish it at the destination with its original time of
// posting, then pause.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/destination.hpp"
#include "pipeline/media.hpp"
#include "pipeline/run_context.hpp"
#include "pipeline/source.hpp"

namespace ferry::pipeline {

// Called around the publication, so that a caller can record what is about to happen and what
// did.
struct PublishHooks {
  // Called after the media stage, before the publication, when media were left at their address.
  std::function<void(const std::vector<KeptMedium>&)> media_kept;
  std::function<void()> before_publish;
  std::function<void(const Publication&)> after_publish;
};

// Whether the destination is to look the article up before anything is sent for it
// (Destination::find_existing), and since when an earlier run left it pending.
struct LookupRequest {
  bool wanted = false;
  std::optional<long long> pending_since;
};

// How one article's migration ended, when it did not fail.
struct ArticleResult {
  bool found_existing = false;             // the destination had it: nothing was sent
  bool media_failed = false;               // the media stage failed: nothing was published
  std::exception_ptr media_failure;        // then: what ended it (describe_failure words it)
  std::string failed_medium;               // then: the medium in hand (redacted), if any
  std::optional<Publication> publication;  // what the destination answered
  std::vector<KeptMedium> kept_media;      // media left at their original address
};

// Migrates the article `id` from `source` to `destination`: reads it, re-hosts its media,
// publishes it with its original time of posting and pauses the context's delay. A failure while
// reading or publishing passes on; a media failure is reported by the media stage and ends the
// call normally. `media` says how the media stage treats media gone from their host.
ArticleResult migrate_article(const RunContext& context, Source& source, Destination& destination,
                              const ArticleId& id, const PublishHooks& hooks = {},
                              const MediaOptions& media = {}, const LookupRequest& lookup = {});

// The kind and the cause of a failure that ended one article, on one line, as the journal and
// the progress line give it: the kind's word for a ferry::Error ("network: GET … failed: timed
// out", "page: the article page … has no title …"), "out of memory: …", "length: …" for a text or
// buffer past its greatest size, "error: …" for any other std::exception, and "unknown failure"
// for anything else.
std::string describe_failure(std::exception_ptr failure);

// Why an article's media stage failed, on one line, as its progress line and the run's end give
// it: "MEDIUM: CAUSE", the medium's address (redacted) and what went wrong with it (the failure's
// message, without the "GET MEDIUM failed: " a fetch begins it with), e.g. "https://host/b.png:
// the server answered with status 404"; describe_failure's words when no medium was in hand.
std::string describe_media_failure(const std::string& medium, std::exception_ptr failure);

}  // namespace ferry::pipeline
