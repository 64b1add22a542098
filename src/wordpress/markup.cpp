/*
 * Builds the html::Rewrite that writes an article's body in WordPress's media markup, layered over
 * the pipeline's own media rewrite. The pipeline rewrite is given each fetched address paired with
 * its upload's address. The uploads, the video previews and the video block's class are moved into
 * one shared Media that every hook captures, so the returned rewrite owns its data. Images are
 * recognized by looking up an <img>'s src among the uploads. Video blocks are replaced whole by a
 * WordPress figure, built from the first source and the poster or preview.
 */
#include "wordpress/markup.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ferry::wordpress {
namespace {

struct Media {
  Uploads uploads;
  pipeline::VideoPreviews previews;
  pipeline::ElementClass video_block;

  // Nothing for a missing attribute or an address that was not uploaded, so callers can pass an
  // attribute lookup straight in.
  const Upload* upload(const std::optional<std::string>& address) const {
    if (!address) return nullptr;
    auto it = uploads.find(*address);
    return it == uploads.end() ? nullptr : &it->second;
  }
  // The uploaded image an <img> shows, by its src.
  const Upload* image_of(const html::Element& element) const {
    if (element.tag() != "img") return nullptr;
    const Upload* found = upload(element.attribute("src"));
    // An <img> whose src was uploaded without the image flag gets no WordPress image markup, only
    // the address rewrite of the base.
    return found != nullptr && found->image ? found : nullptr;
  }
};

// The first element named `tag` in `root`'s subtree (`root` itself first), in document order.
std::optional<html::Element> first_of(const html::Element& root, const std::string& tag) {
  // Depth-first with an explicit stack. Children are pushed in reverse so that the leftmost is
  // popped first, which keeps document order: for children A then B, B is pushed, then A, and A is
  // visited before B and its subtree.
  std::vector<html::Element> stack{root};
  while (!stack.empty()) {
    html::Element element = stack.back();
    stack.pop_back();
    if (element.tag() == tag) return element;
    std::vector<html::Child> children = element.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (it->element) stack.push_back(*it->element);
    }
  }
  return std::nullopt;
}

// The first source address of the video in `block`: its <video>'s src, or the src of the first
// <source> (of that video, or of the block when it holds no <video>).
std::optional<std::string> video_source(const html::Element& block) {
  std::optional<html::Element> video = first_of(block, "video");
  if (video) {
    if (auto src = video->attribute("src")) return src;
  }
  // When the block holds a <video>, only that video's <source> elements are searched, so a
  // <source> elsewhere in the block is never taken.
  if (std::optional<html::Element> source = first_of(video ? *video : block, "source")) {
    return source->attribute("src");
  }
  return std::nullopt;
}

// WordPress's video block for the video block (or bare <video>) `block`; nothing when its video
// was not uploaded.
std::optional<std::string> video_figure(const Media& media, const html::Element& block) {
  const std::optional<std::string> source = video_source(block);
  const Upload* video = media.upload(source);
  if (video == nullptr) return std::nullopt;
  std::optional<std::string> poster;
  std::optional<html::Element> element = first_of(block, "video");
  // The video's own poster comes before the paired preview. It is rewritten to its upload's
  // address when it was uploaded and kept as written otherwise, while a preview is used only when
  // it was uploaded.
  if (std::optional<std::string> own = element ? element->attribute("poster") : std::nullopt) {
    const Upload* uploaded = media.upload(own);
    poster = uploaded != nullptr ? uploaded->address : *own;
  } else if (auto it = media.previews.find(*source); it != media.previews.end()) {
    if (const Upload* preview = media.upload(it->second)) poster = preview->address;
  }
  // Addresses are escaped because they are placed inside double-quoted attributes.
  std::string figure = "<figure class=\"wp-block-video\"><video controls src=\"" +
                       html::escape(video->address) + "\"";
  if (poster) figure += " poster=\"" + html::escape(*poster) + "\"";
  return figure + "></video></figure>";
}

std::string wp_image_class(const Upload& image) { return "wp-image-" + std::to_string(image.id); }

}  // namespace

html::Rewrite wordpress_media(Uploads uploads, pipeline::VideoPreviews previews,
                              const pipeline::BodyMarkup& markup) {
  pipeline::MediaReferences references;
  // Every upload, image or not, maps its fetched address to its site address for the base rewrite.
  for (const auto& [address, upload] : uploads) references.emplace(address, upload.address);
  html::Rewrite base = pipeline::media_rewrite(std::move(references), previews, markup.preview());
  auto media = std::make_shared<const Media>(
      Media{std::move(uploads), std::move(previews), markup.video_element()});

  html::Rewrite rewrite;
  rewrite.attribute = [media, base](const html::Element& element, std::string_view name,
                                    const std::string& value) -> std::optional<std::string> {
    if (const Upload* image = media->image_of(element)) {
      if (name == "class") {
        // A class list already holding wp-image-ID is not given it twice.
        if (element.has_class(wp_image_class(*image))) return std::nullopt;
        const bool blank = value.find_first_not_of(" \t\n\f\r") == std::string::npos;
        // A blank class becomes just the WordPress class, and "photo" becomes "photo wp-image-12"
        // for upload 12.
        return blank ? wp_image_class(*image) : value + " " + wp_image_class(*image);
      }
      // An existing width or height is replaced only by a known size (above 0); otherwise the base
      // rewrite decides.
      if (name == "width" && image->width > 0) return std::to_string(image->width);
      if (name == "height" && image->height > 0) return std::to_string(image->height);
    }
    return base.attribute(element, name, value);
  };
  rewrite.added = [media, base](const html::Element& element) {
    std::vector<std::pair<std::string, std::string>> added = base.added(element);
    if (const Upload* image = media->image_of(element)) {
      // This hook covers images that lack these attributes, which the attribute hook never sees.
      // Width and height are added only as a pair: an upload known as 640×0 gets neither.
      if (!element.attribute("class")) added.emplace_back("class", wp_image_class(*image));
      if (image->width > 0 && image->height > 0) {
        if (!element.attribute("width")) added.emplace_back("width", std::to_string(image->width));
        if (!element.attribute("height")) {
          added.emplace_back("height", std::to_string(image->height));
        }
      }
    }
    return added;
  };
  rewrite.dropped = [media](const html::Element& element, std::string_view name) {
    return (name == "srcset" || name == "sizes") && media->image_of(element) != nullptr;
  };
  rewrite.replaced = [media](const html::Element& element) -> std::optional<std::string> {
    // Both a block matching the article's video class and a bare <video> go to video_figure, which
    // gives nothing when the video was not uploaded.
    if (!media->video_block.matches(element) && element.tag() != "video") return std::nullopt;
    return video_figure(*media, element);
  };
  return rewrite;
}

}  // namespace ferry::wordpress
