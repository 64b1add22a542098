#include "archive/body.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "archive/layout.hpp"

namespace ferry::archive {
namespace {

bool is_media_attribute(const std::string& tag, std::string_view name) {
  if (name == "src") return tag == "img" || tag == "source" || tag == "video";
  if (name == "poster") return tag == "video";
  if (name == "image_url") return tag == "a";
  return false;
}

// The first source address of a <video>: its src, or that of its first <source>.
std::optional<std::string> video_source(const html::Element& video) {
  if (auto src = video.attribute("src")) return src;
  for (const html::Child& child : video.children()) {
    if (child.element && child.element->tag() == "source") {
      if (auto src = child.element->attribute("src")) return src;
    }
  }
  return std::nullopt;
}

}  // namespace

html::Rewrite local_media(const SavedFiles& saved, Previews previews) {
  auto shared_previews = std::make_shared<const Previews>(std::move(previews));
  auto local = [&saved](const std::string& address) -> std::optional<std::string> {
    auto it = saved.find(address);
    if (it == saved.end()) return std::nullopt;
    return relative_href(it->second);
  };
  html::Rewrite rewrite;
  rewrite.attribute = [local](const html::Element& element, std::string_view name,
                              const std::string& value) -> std::optional<std::string> {
    std::string tag = element.tag();
    if (is_media_attribute(tag, name) || name == "href") return local(value);
    if (name == "srcset" && tag == "img") {
      if (auto src = element.attribute("src")) return local(*src);
    }
    return std::nullopt;
  };
  rewrite.added = [local, previews = shared_previews](const html::Element& element) {
    std::vector<std::pair<std::string, std::string>> added;
    if (element.tag() != "video" || element.attribute("poster")) return added;
    std::optional<std::string> source = video_source(element);
    if (!source) return added;
    auto it = previews->find(*source);
    if (it == previews->end()) return added;
    if (auto file = local(it->second)) added.emplace_back("poster", *file);
    return added;
  };
  return rewrite;
}

}  // namespace ferry::archive
