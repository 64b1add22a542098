#pragma once
// What one article body asks of the media stage: its videos and images to re-host, found before
// anything is fetched, by the body's markup as its source described it (body_markup.hpp).
// Pure text work, like media_scan.hpp; the stage (media.hpp) does the fetching and uploading.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/body_markup.hpp"

namespace ferry::pipeline {

// One video block with at least one source address.
// Addresses are given as the page means them: read off the serialised markup, with its
// character references decoded (decode_references), so that "a.png?w=1&amp;h=2" is "a.png?w=1&h=2".
struct PlannedVideo {
  std::string_view block;              // the block's whole text, a view into the body
  std::vector<std::string> sources;    // its source addresses (mp4_reg), in order
  std::optional<std::string> preview;  // its preview address (the preview anchor), if any
};

// One image tag with at least one source address.
struct PlannedImage {
  std::string_view tag;              // the tag's whole text, a view into the body
  std::vector<std::string> sources;  // its source addresses (img_reg), in order
};

struct MediaPlan {
  std::vector<PlannedVideo> videos;          // in body order
  std::vector<PlannedImage> images;          // in body order
  std::shared_ptr<const BodyMarkup> markup;  // the body's markup, which the plan followed
};

// The video blocks (as `markup` has them) and image tags of `body`, both collected from the body
// as it is, before any replacement. Media without a source address are skipped by the stage and
// are not planned. The blocks and tags stay the serialised markup, which is what the body holds
// and is replaced. A missing `markup` is a programming fault (std::logic_error): every source
// describes its bodies.
MediaPlan plan_media(std::string_view body, std::shared_ptr<const BodyMarkup> markup);

}  // namespace ferry::pipeline
