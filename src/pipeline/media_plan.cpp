/*
 * Turns an article body into a MediaPlan: its video blocks and image tags, each with source
 * addresses passed through decode_references. Blocks and tags without sources are left out. The
 * plan keeps the markup it was built with.
 */
#include "pipeline/media_plan.hpp"

#include <stdexcept>
#include <utility>

#include "pipeline/media_scan.hpp"

namespace ferry::pipeline {
namespace {

std::vector<std::string> decoded(std::vector<std::string> addresses) {
  for (std::string& address : addresses) address = decode_references(address);
  return addresses;
}

}  // namespace

MediaPlan plan_media(std::string_view body, std::shared_ptr<const BodyMarkup> markup) {
  // A null markup is a caller's fault, not a page's.
  if (!markup) throw std::logic_error("an article body was planned without its markup");
  MediaPlan plan;
  for (std::string_view block : video_blocks(body, *markup)) {
    std::vector<std::string> sources = decoded(video_sources(block));
    if (sources.empty()) continue;
    std::optional<std::string> preview = preview_address(block, *markup);
    // A preview is decoded only when the block names one.
    if (preview) preview = decode_references(*preview);
    plan.videos.push_back({block, std::move(sources), std::move(preview)});
  }
  for (std::string_view tag : image_tags(body)) {
    std::vector<std::string> sources = decoded(image_sources(tag));
    if (sources.empty()) continue;
    plan.images.push_back({tag, std::move(sources)});
  }
  // Moved last, since the loops above dereference it.
  plan.markup = std::move(markup);
  return plan;
}

}  // namespace ferry::pipeline
