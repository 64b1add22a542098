/*
 * Builds the html::Rewrite that points a parsed body's media at their destination references.
 * video_previews turns the plan's video blocks into a map from each source address to that block's
 * preview. media_rewrite puts this map and the reference map in one shared pair read by two
 * callbacks: one swaps attribute values, the other adds a poster to a <video> that has none.
 */
#include "pipeline/media_rewrite.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ferry::pipeline {
namespace {

bool is_media_attribute(const std::string& tag, std::string_view name,
                        const PreviewAnchor& anchor) {
  // An empty anchor attribute matches nothing here, so a markup without an anchor changes only src
  // and poster, plus the href and srcset cases in the caller.
  if (!anchor.attribute.empty() && name == anchor.attribute && tag == anchor.tag) return true;
  if (name == "src") return tag == "img" || tag == "source" || tag == "video";
  if (name == "poster") return tag == "video";
  return false;
}

// The first source address of a <video>: its src, or that of its first <source>.
std::optional<std::string> video_source(const html::Element& video) {
  // A src on the <video> itself wins over its <source> children; children without an element are
  // skipped.
  if (auto src = video.attribute("src")) return src;
  for (const html::Child& child : video.children()) {
    if (child.element && child.element->tag() == "source") {
      if (auto src = child.element->attribute("src")) return src;
    }
  }
  return std::nullopt;
}

}  // namespace

VideoPreviews video_previews(const MediaPlan& plan) {
  VideoPreviews previews;
  for (const PlannedVideo& video : plan.videos) {
    if (!video.preview) continue;
    // Every source of a block maps to that block's preview; emplace keeps the first preview when
    // two blocks share a source address.
    for (const std::string& source : video.sources) previews.emplace(source, *video.preview);
  }
  return previews;
}

html::Rewrite media_rewrite(MediaReferences references, VideoPreviews previews,
                            const PreviewAnchor& anchor) {
  // Both callbacks capture this one shared pair, so the maps live as long as the rewrite and are
  // not copied for each callback.
  auto shared = std::make_shared<const std::pair<MediaReferences, VideoPreviews>>(
      std::move(references), std::move(previews));
  auto reference = [shared](const std::string& address) -> std::optional<std::string> {
    auto it = shared->first.find(address);
    if (it == shared->first.end()) return std::nullopt;
    return it->second;
  };
  html::Rewrite rewrite;
  rewrite.attribute = [reference, anchor](const html::Element& element, std::string_view name,
                                          const std::string& value) -> std::optional<std::string> {
    std::string tag = element.tag();
    // An href on any tag is changed, but only when its value is a key of the references; otherwise
    // nullopt leaves it as it is.
    if (is_media_attribute(tag, name, anchor) || name == "href") return reference(value);
    if (name == "srcset" && tag == "img") {
      // The whole srcset is replaced by the reference of the image's src, e.g. src "a.png"
      // referenced as "media/a.png" makes srcset "media/a.png"; an unreferenced src leaves srcset
      // untouched.
      if (auto src = element.attribute("src")) return reference(*src);
    }
    return std::nullopt;
  };
  rewrite.added = [reference, shared](const html::Element& element) {
    std::vector<std::pair<std::string, std::string>> added;
    if (element.tag() != "video" || element.attribute("poster")) return added;
    std::optional<std::string> source = video_source(element);
    if (!source) return added;
    auto it = shared->second.find(*source);
    if (it == shared->second.end()) return added;
    // The preview must itself have a reference; an unreferenced preview adds no poster.
    if (auto poster = reference(it->second)) added.emplace_back("poster", *poster);
    return added;
  };
  return rewrite;
}

}  // namespace ferry::pipeline
