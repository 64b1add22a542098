/*
 * Matches elements against a markup's kinds, shares one plain markup, and finds an article body's
 * root element.
 */
#include "pipeline/body_markup.hpp"

#include <optional>

#include "platform/error.hpp"

namespace ferry::pipeline {

bool ElementClass::matches(const html::Element& element) const {
  // An empty tag means no element is of the kind, so nothing matches it.
  return !tag.empty() && element.tag() == tag && element.has_class(class_name);
}

std::shared_ptr<const BodyMarkup> plain_markup() {
  // Built once, on the first call, and shared by every caller after that.
  static const std::shared_ptr<const BodyMarkup> plain =
      std::make_shared<const BodyMarkup>(BodyMarkup::Parts{});
  return plain;
}

html::Element body_root(const html::Document& document, const BodyMarkup& markup) {
  const ElementClass& root = markup.body_root();
  if (root.tag.empty()) {
    throw Error(Kind::page, "the article's source names no root element of its body");
  }
  std::optional<html::Element> found = document.first(root.tag, "class", root.class_name);
  if (!found) throw Error(Kind::page, "the article body has no " + root.css());
  return *found;
}

}  // namespace ferry::pipeline
