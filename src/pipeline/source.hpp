#pragma once
// Where the pipeline takes articles from: the one interface between the migration and the place
// the articles come from. Each source (see ARCHITECTURE.md) implements these calls, and the
// pipeline stays as it is.
//
// For one article the pipeline calls read once, then fetch_medium once for each medium of the
// body that its media plan names (media_plan.hpp). A failure in any of them is thrown and ends
// the article, except as fetch_medium says.

#include <cstdio>
#include <string>
#include <vector>

#include "pipeline/article.hpp"

namespace ferry::pipeline {

class Source {
 public:
  virtual ~Source() = default;

  // Every article of the account, in the order they are to be taken.
  virtual std::vector<ArticleId> list_articles() = 0;

  // The article the user named by `given` (an address; a source may take other names too).
  // A name the source cannot take fails with a one-line message saying why.
  virtual ArticleId identify(const std::string& given) = 0;

  // Reads the article `id`, with the markup its body is made of (Article::markup: its video
  // blocks, their previews, its root), and prints the source's own transcript lines for it.
  virtual Article read(const ArticleId& id) = 0;

  // Writes the medium at `address` (as the body's media plan names it) into `sink`, whole, then
  // flushes it. A medium the source does not have fails with StatusError (download.hpp): status
  // 404 or 410 when it is gone for good (a medium gone from its host may be kept at its address,
  // see MediaOptions), any other status when it could not be fetched. Other failures pass on:
  // an http::Error for a request that failed, kind local_file for a sink that cannot be written.
  virtual void fetch_medium(const std::string& address, std::FILE* sink) = 0;
};

}  // namespace ferry::pipeline
