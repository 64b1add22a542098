#pragma once
// Migrating one community article onto the blog.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blog/posting.hpp"
#include "pipeline/media.hpp"

namespace ferry::community {

// What one article page holds.
struct ArticleRecord {
  std::string title;     // the title span's text, not trimmed
  std::string content;   // the article element serialised as HTML
  double timestamp = 0;  // the time of posting, seconds since the Unix epoch (whole)
};

// Fetches `turl` with the User-agent map and reads its title, body and time of posting. A page
// without a single title text, without the article element, or without a readable time fails,
// naming the address.
ArticleRecord read_article(const std::string& turl);

// The same reading of a page's text that has been fetched from `turl` (which failures name).
ArticleRecord parse_article(std::string page_text, const std::string& turl);

// Called around the post, so that a caller can record what is about to happen and what did.
struct PublishHooks {
  // Called after the media stage, before the post, when media were left at their address.
  std::function<void(const std::vector<KeptMedium>&)> media_kept;
  std::function<void()> before_publish;
  std::function<void(const blog::WriteOutcome&)> after_publish;
};

struct ArticleOutcome {
  bool media_failed = false;                // the media stage failed: nothing was posted
  std::optional<blog::WriteOutcome> write;  // what the blog answered to the post
  std::vector<KeptMedium> kept_media;       // media left at their original address
};

// Migrates one article: prints its lines, re-hosts its media, publishes it with its original
// time of posting and pauses `delay` seconds. A failure while reading or posting passes on; a
// media failure is reported by the media stage and ends the call normally. `media` says how the
// media stage treats media gone from their host.
ArticleOutcome get_article(const std::string& turl, const PublishHooks& hooks = {},
                           const MediaOptions& media = {});

}  // namespace ferry::community
