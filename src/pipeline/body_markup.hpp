#pragma once
// How a source's article bodies are made: the markup of their video blocks and of a video's
// preview, and the element that holds the article. The source gives it with each article it
// reads (Article::markup); the media plan finds the video blocks by it (media_plan.hpp), the
// tree rewrite turns its preview anchors (media_rewrite.hpp), and a destination that writes the
// parsed body out takes the body's root from it. The pipeline knows no markup of its own but
// HTML's image tags and a video's source elements (media_scan.hpp).

#include <memory>
#include <string>
#include <string_view>

#include "platform/html/html.hpp"

namespace re2 {
class RE2;
}

namespace ferry::pipeline {

// Elements of one kind as the parsed tree holds them: the tag, and one name of the class list.
// Empty: no element is of the kind.
struct ElementClass {
  std::string tag;  // in lower case ("span")
  std::string class_name;

  bool matches(const html::Element& element) const;
  // "div.article", as messages name the kind.
  std::string css() const { return tag + "." + class_name; }
};

// The attribute that names a video block's preview image: `attribute` on an element `tag`. In
// the serialised body, the first start tag beginning with "<" and `tag` that holds the attribute
// (either case, see media_scan.hpp); in the parsed tree, the attribute on the element `tag`.
// Both names are lower-case ASCII letters, digits, "_" and "-". Empty: no block has a preview.
struct PreviewAnchor {
  std::string tag;
  std::string attribute;
};

class BodyMarkup {
 public:
  struct Parts {
    // A whole video block of the serialised body, as an RE2 pattern matched in exact case, a dot
    // matching anything but a line feed. Empty: the bodies hold no video blocks.
    std::string video_block;
    // A video block as the parsed tree holds it (the element the pattern's match begins with).
    ElementClass video_element;
    PreviewAnchor preview;
    // The element that holds the article, the body's root.
    ElementClass body_root;
  };

  // A video block pattern that does not compile, or a preview anchor's name that is not plain,
  // is a programming fault (std::logic_error). The patterns are compiled here, once (by the
  // media scan's rules, media_scan.cpp).
  explicit BodyMarkup(Parts parts);
  ~BodyMarkup();
  BodyMarkup(const BodyMarkup&) = delete;
  BodyMarkup& operator=(const BodyMarkup&) = delete;

  const ElementClass& video_element() const { return parts_.video_element; }
  const PreviewAnchor& preview() const { return parts_.preview; }
  const ElementClass& body_root() const { return parts_.body_root; }

  // The compiled patterns the media scan runs (media_scan.hpp); nothing when the part is empty.
  const re2::RE2* video_block_pattern() const { return video_block_.get(); }
  // <TAG[^>]*ATTRIBUTE=[\"']?([^>\"']+)[\"']?[^>]*>, either case.
  const re2::RE2* preview_pattern() const { return preview_pattern_.get(); }

 private:
  Parts parts_;
  std::unique_ptr<const re2::RE2> video_block_;
  std::unique_ptr<const re2::RE2> preview_pattern_;
};

// The markup of bodies of plain HTML: no video blocks, no preview anchor, no body root. What an
// article carries when its source says nothing of its markup.
std::shared_ptr<const BodyMarkup> plain_markup();

// The root of the article body `document` (the body as its source read it, parsed) as `markup`
// names it: its first element of the body root's kind. A body without one fails (kind page,
// "the article body has no div.article" for the kind div.article), and so does every body of a
// markup that names no root.
html::Element body_root(const html::Document& document, const BodyMarkup& markup);

}  // namespace ferry::pipeline
