/*
 * Turns a body into its media plan: video blocks first, then image tags, each kept with its
 * sources and, for videos, its preview address.
 */
#include "community/media_plan.hpp"

#include <utility>

#include "community/media_scan.hpp"

namespace ferry::media {

MediaPlan plan_media(std::string_view body) {
  MediaPlan plan;
  for (std::string_view block : video_blocks(body)) {
    std::vector<std::string> sources = video_sources(block);
    // A block or tag with no source gives nothing to fetch, so it is left out.
    if (sources.empty()) continue;
    plan.videos.push_back({block, std::move(sources), preview_address(block)});
  }
  for (std::string_view tag : image_tags(body)) {
    std::vector<std::string> sources = image_sources(tag);
    if (sources.empty()) continue;
    plan.images.push_back({tag, std::move(sources)});
  }
  return plan;
}

}  // namespace ferry::media
