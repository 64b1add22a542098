// Finding elements: by tag and attribute, and by the one selector form "tag.class > tag".

#include <stdexcept>
#include <string>

#include "platform/html/detail/tree.hpp"
#include "platform/html/html.hpp"
#include "platform/text/text.hpp"

namespace ferry::html {
namespace {

using detail::attribute_matches;
using detail::element_has_class;
using detail::Escape;
using detail::find_attribute;
using detail::raw_tag_name;
using detail::Step;
using detail::TagName;
using detail::walk;

// Accepts only a non-empty run of ASCII letters, digits, '-', '_' and ':', so a blank, a dot or a
// second '>' inside a part makes select refuse the selector: "h3" passes, "h3 span" fails on the
// blank.
bool is_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The page's own spelling of the tag is lowered as it is copied out, so <My-Tag> gives "my-tag".
std::string Element::tag() const {
  std::string out;
  text::append_ascii_lower(out, raw_tag_name(node_));
  return out;
}

// The value is rebuilt with append_restored against the document's carriage-return mark and with
// Escape::none, so it comes out as plain text, not markup.
std::optional<std::string> Element::attribute(std::string_view name) const {
  const GumboAttribute* a = find_attribute(node_, name);
  if (a == nullptr) return std::nullopt;
  std::string value;
  detail::append_restored(value, a->value, parsed_->mark, Escape::none);
  return value;
}

bool Element::has_class(std::string_view name) const {
  return element_has_class(node_, name, parsed_->mark);
}

namespace {

// Calls `found` with each element of `parsed`, in document order, named `tag` whose attribute
// `attr` has the value `value`, until it returns Step::stop.
template <class Found>
void each_match(const detail::Parsed& parsed, std::string_view tag, std::string_view attr,
                std::string_view value, Found&& found) {
  // The tag name is prepared once, before the walk, not once for each node.
  const TagName name(tag);
  // The Step that `found` returns steers the walk: stop ends it, and descend goes on into the
  // match's own children, so a match nested inside another match is also reached.
  walk(parsed.output->document, [&](const GumboNode* node) {
    if (name.matches(node) && attribute_matches(node, attr, value, parsed.mark)) {
      return found(node);
    }
    return Step::descend;
  });
}

}  // namespace

std::optional<Element> Document::first(std::string_view tag, std::string_view attr,
                                       std::string_view value) const {
  std::optional<Element> found;
  // The callback stops at the first match; with none the optional stays empty.
  each_match(*parsed_, tag, attr, value, [&](const GumboNode* node) {
    found = Element(node, parsed_.get());
    return Step::stop;
  });
  return found;
}

std::vector<Element> Document::all(std::string_view tag, std::string_view attr,
                                   std::string_view value) const {
  std::vector<Element> found;
  // Returning descend keeps the walk going inside each match, so nested matches follow their outer
  // match, in document order.
  each_match(*parsed_, tag, attr, value, [&](const GumboNode* node) {
    found.push_back(Element(node, parsed_.get()));
    return Step::descend;
  });
  return found;
}

std::vector<Element> Document::select_children(std::string_view parent_tag,
                                               std::string_view parent_class,
                                               std::string_view child_tag) const {
  std::vector<Element> found;
  const TagName parent_name(parent_tag), child_name(child_tag);
  // Every node is tested against its own parent; the document root has no parent and is passed
  // over. Only the direct parent counts, so in "div.x > p" a p nested one level deeper does not
  // match.
  walk(parsed_->output->document, [&](const GumboNode* node) {
    const GumboNode* parent = node->parent;
    if (child_name.matches(node) && parent != nullptr && parent_name.matches(parent) &&
        element_has_class(parent, parent_class, parsed_->mark)) {
      found.push_back(Element(node, parsed_.get()));
    }
    return Step::descend;
  });
  return found;
}

std::vector<Element> Document::select(std::string_view selector) const {
  auto unsupported = [&] {
    return std::invalid_argument("unsupported selector \"" + std::string(selector) +
                                 "\": only the form tag.class > tag is understood");
  };
  // The selector is split at its first '>' and the parent part at its first '.'. "h3.post_subject
  // > span" gives tag "h3", class "post_subject" and child "span"; "div.a.b > p" leaves "a.b" as
  // the class, which is_name refuses, and ".x > p" leaves an empty tag, refused too.
  std::size_t arrow = selector.find('>');
  if (arrow == std::string_view::npos) throw unsupported();
  std::string_view parent = text::trim_html_space(selector.substr(0, arrow));
  std::string_view child_tag = text::trim_html_space(selector.substr(arrow + 1));
  std::size_t dot = parent.find('.');
  if (dot == std::string_view::npos) throw unsupported();
  std::string_view parent_tag = parent.substr(0, dot);
  std::string_view parent_class = parent.substr(dot + 1);
  if (!is_name(parent_tag) || !is_name(parent_class) || !is_name(child_tag)) throw unsupported();
  return select_children(parent_tag, parent_class, child_tag);
}

}  // namespace ferry::html
