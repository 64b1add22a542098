#pragma once
// Where the pipeline puts an article: the one interface between the migration and the place it
// migrates to. The blog (blog_destination.hpp) is one destination; another (an archive folder
// that saves the media files beside the article and writes the article page itself) implements
// the same three calls and the pipeline stays as it is.
//
// For one article the pipeline calls, in this order: begin_article once the page is read,
// store_medium once per medium it has staged (an image, a video's preview still, and the video
// file itself when the destination wants it), medium_kept for each medium left at its address,
// place_media once with everything stored, then publish once with the rewritten body. A failure
// in any of them is thrown and ends the article.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "community/article_page.hpp"

namespace ferry::pipeline {

enum class MediumKind {
  image,          // an image of the body
  video_preview,  // the preview still that stands for a video block
  video,          // a video block's file (only for a destination that wants_video_files)
};

// One medium the destination has stored, and the markup of the body it is to stand in for.
struct StoredMedium {
  std::string_view markup;  // the image tag or the video block, a view into the body
  std::string reference;    // what the destination gave back for it (the blog: its replacer)
};

enum class PublishState {
  published,    // the destination confirmed the article
  refused,      // the destination said no: nothing was published
  unconfirmed,  // the destination took the request without confirming it: it may exist
};

// What the destination answered to the publication of one article.
struct Publication {
  PublishState state = PublishState::refused;
  long status = 0;                     // the destination's own code (the blog: its HTTP status)
  std::optional<std::string> address;  // where the article now is, when the answer says
};

class Destination {
 public:
  virtual ~Destination() = default;

  // The article at `article_url`, read as `article`, is about to go through the stages.
  virtual void begin_article(const std::string& /*article_url*/,
                             const community::ArticleRecord& /*article*/) {}

  // Whether the media stage is to hand over each video block's file too (MediumKind::video), and
  // keep the block when it has no preview. The blog does not: it stands a video by its preview.
  virtual bool wants_video_files() const { return false; }

  // Stores the staged file `file`, fetched from `address` (the stage removes it afterwards), and
  // returns what the body is to hold in place of the medium's markup; nothing when the
  // destination kept no reference, which fails the media stage.
  virtual std::optional<std::string> store_medium(const std::filesystem::path& file,
                                                  MediumKind kind, const std::string& address) = 0;

  // The medium at `address` could not be fetched (`cause`) and keeps its address in the body.
  virtual void medium_kept(const std::string& /*address*/, const std::string& /*cause*/) {}

  // The console line that announces the publication.
  virtual std::string publishing_line() const = 0;

  // `body` with the markup of each stored medium replaced by its reference, every occurrence,
  // one medium after another in the order stored.
  virtual std::string place_media(std::string_view body, std::vector<StoredMedium> media) = 0;

  // Publishes `article` with `body` in place of its own content, at its original time of
  // posting.
  virtual Publication publish(const community::ArticleRecord& article, const std::string& body) = 0;
};

}  // namespace ferry::pipeline
