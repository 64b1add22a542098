#include "archive/body.hpp"

#include <memory>
#include <optional>
#include <set>

#include "archive/layout.hpp"

namespace ferry::archive {
namespace {

// Calls `visit` for `root` and every element under it, in document order, without recursion.
template <class Visit>
void each_element(const html::Element& root, Visit visit) {
  std::vector<html::Element> stack{root};
  while (!stack.empty()) {
    html::Element element = stack.back();
    stack.pop_back();
    visit(element);
    std::vector<html::Child> children = element.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (it->element) stack.push_back(*it->element);
    }
  }
}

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

std::vector<std::string> media_addresses(const html::Element& root) {
  std::vector<std::string> found;
  std::set<std::string> seen;
  each_element(root, [&](const html::Element& element) {
    std::string tag = element.tag();
    for (const auto& [name, value] : element.attributes()) {
      if (!value.empty() && is_media_attribute(tag, name) && seen.insert(value).second) {
        found.push_back(value);
      }
    }
  });
  return found;
}

html::Rewrite local_media(const html::Element& root, const SavedFiles& saved) {
  // Each video's first source, with the preview of the block it is in.
  auto previews = std::make_shared<std::map<std::string, std::string>>();
  each_element(root, [&](const html::Element& block) {
    if (block.tag() != "span" || !block.has_class("fr-video")) return;
    std::optional<std::string> preview;
    std::vector<std::string> sources;
    each_element(block, [&](const html::Element& inner) {
      std::string tag = inner.tag();
      if (tag == "a" && !preview) preview = inner.attribute("image_url");
      if (tag == "video") {
        if (auto source = video_source(inner)) sources.push_back(*source);
      }
    });
    if (!preview) return;
    for (const std::string& source : sources) (*previews)[source] = *preview;
  });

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
  rewrite.added = [local, previews](const html::Element& element) {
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
