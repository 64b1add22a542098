#include "pipeline/media_plan.hpp"

#include <utility>

#include "pipeline/media_scan.hpp"

namespace ferry::pipeline {
namespace {

std::vector<std::string> decoded(std::vector<std::string> addresses) {
  for (std::string& address : addresses) address = decode_references(address);
  return addresses;
}

}  // namespace

MediaPlan plan_media(std::string_view body) {
  MediaPlan plan;
  for (std::string_view block : video_blocks(body)) {
    std::vector<std::string> sources = decoded(video_sources(block));
    if (sources.empty()) continue;
    std::optional<std::string> preview = preview_address(block);
    if (preview) preview = decode_references(*preview);
    plan.videos.push_back({block, std::move(sources), std::move(preview)});
  }
  for (std::string_view tag : image_tags(body)) {
    std::vector<std::string> sources = decoded(image_sources(tag));
    if (sources.empty()) continue;
    plan.images.push_back({tag, std::move(sources)});
  }
  return plan;
}

}  // namespace ferry::pipeline
