// Reading gumbo's nodes: children, tag names, attributes, and the page source behind a node.

#include "platform/html/detail/tree.hpp"

#include <cstring>
#include <functional>

#include "platform/text/text.hpp"

namespace ferry::html::detail {

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

const GumboVector* child_list(const GumboNode* node) {
  if (is_element(node)) return &node->v.element.children;
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  return nullptr;
}

const GumboNode* child(const GumboVector& children, unsigned i) {
  return static_cast<const GumboNode*>(children.data[i]);
}

// The tag name as gumbo knows it (lower case), or as the page writes it for an unknown tag.
std::string_view raw_tag_name(const GumboNode* node) {
  const GumboElement& e = node->v.element;
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  std::string_view source(e.original_tag.data, e.original_tag.length);
  // gumbo lets an ignored "</>" run into the source of the tag after it.
  while (source.substr(0, 3) == "</>") source.remove_prefix(3);
  if (source.empty() || source.front() != '<') return {};
  source.remove_prefix(1);
  std::size_t end = source.find_first_of(" \t\n\f\r/>");
  return source.substr(0, end);
}

bool is_html(const GumboNode* node, GumboTag tag) {
  return is_element(node) && node->v.element.tag == tag &&
         node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

const GumboAttribute* attribute_at(const GumboNode* node, unsigned i) {
  return static_cast<const GumboAttribute*>(node->v.element.attributes.data[i]);
}

std::string_view attribute_prefix(const GumboAttribute& a) {
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return "xlink:";
    case GUMBO_ATTR_NAMESPACE_XML:
      return "xml:";
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::strcmp(a.name, "xmlns") == 0 ? "" : "xmlns:";
    case GUMBO_ATTR_NAMESPACE_NONE:
      break;
  }
  return "";
}

// Whether the attribute's full name (with its prefix, as written out) is `name`, in any case.
bool attribute_named(const GumboAttribute& a, std::string_view name) {
  std::string_view prefix = attribute_prefix(a);
  return name.size() >= prefix.size() &&
         text::equals_ignoring_ascii_case(name.substr(0, prefix.size()), prefix) &&
         text::equals_ignoring_ascii_case(name.substr(prefix.size()), a.name);
}

bool is_class(const GumboAttribute& a) {
  return a.attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && std::strcmp(a.name, "class") == 0;
}

const GumboAttribute* find_attribute(const GumboNode* node, std::string_view name) {
  const GumboVector& attributes = node->v.element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const GumboAttribute* a = attribute_at(node, i);
    if (attribute_named(*a, name)) return a;
  }
  return nullptr;
}

bool class_value_holds(std::string_view value, std::string_view name, const CrMark& mark) {
  bool found = false;
  detail::for_each_class(value, mark,
                         [&](std::string_view piece) { found = found || piece == name; });
  return found;
}

bool element_has_class(const GumboNode* node, std::string_view name, const CrMark& mark) {
  const GumboAttribute* a = find_attribute(node, "class");
  return a != nullptr && class_value_holds(a->value, name, mark);
}

bool attribute_matches(const GumboNode* node, std::string_view attr, std::string_view value,
                       const CrMark& mark) {
  const GumboAttribute* a = find_attribute(node, attr);
  if (a == nullptr) return false;
  if (is_class(*a)) return class_value_holds(a->value, value, mark);
  return detail::restored_equals(a->value, value, mark);
}

// The page source of a text-like node. For a CRLF the parser records the position of the LF:
// the CR before it belongs to the node too.
std::string_view node_source(const GumboNode* node, const Parsed& parsed) {
  const GumboStringPiece& piece = node->v.text.original_text;
  const char* begin = parsed.text.data();
  const char* end = begin + parsed.text.size();
  if (piece.length == 0 || std::less<>{}(piece.data, begin) || !std::less<>{}(piece.data, end)) {
    return {};
  }
  std::string_view source(piece.data, piece.length);
  if (source.front() == '\n' && piece.data > begin && piece.data[-1] == '\r') {
    source = std::string_view(piece.data - 1, piece.length + 1);
  }
  return source;
}

// The text of a text-like node as it is to be written. Where the page's CRs in white space were
// left to the parser, the node's source is used when it is that same white space with CRs.
std::string_view node_text(const GumboNode* node, const Parsed& parsed) {
  std::string_view text = node->v.text.text;
  if (!parsed.mark.recover_whitespace || node->type != GUMBO_NODE_WHITESPACE) return text;
  std::string_view source = node_source(node, parsed);
  std::size_t i = 0, j = 0;
  bool has_cr = false;
  while (i < source.size() && j < text.size()) {
    if (source[i] == '\r') {
      has_cr = true;
      if (text[j] != '\n') return text;
      i += i + 1 < source.size() && source[i + 1] == '\n' ? 2 : 1;
    } else {
      if (source[i] != text[j]) return text;
      ++i;
    }
    ++j;
  }
  return has_cr && i == source.size() && j == text.size() ? source : text;
}

// The line break right after the start tag of a pre, textarea or listing element that HTML
// parsing drops, as the page writes it; empty when there is none.
std::string_view dropped_line_break(const GumboNode* node, const Parsed& parsed) {
  if (!is_html(node, GUMBO_TAG_PRE) && !is_html(node, GUMBO_TAG_TEXTAREA) &&
      !is_html(node, GUMBO_TAG_LISTING)) {
    return {};
  }
  const GumboStringPiece& start_tag = node->v.element.original_tag;
  if (start_tag.length == 0) return {};
  const char* begin = parsed.text.data();
  const char* end = begin + parsed.text.size();
  if (std::less<>{}(start_tag.data, begin) || !std::less<>{}(start_tag.data, end)) return {};
  const char* after = start_tag.data + start_tag.length;
  if (after >= end || (*after != '\n' && *after != '\r')) return {};
  const GumboVector& children = node->v.element.children;
  if (children.length > 0) {
    const GumboNode* first = child(children, 0);
    bool text_like = first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE;
    if (text_like && node_source(first, parsed).data() == after) return {};  // kept
  }
  if (*after == '\n') return {after, 1};
  return {after, after + 1 < end && after[1] == '\n' ? 2u : 1u};
}

}  // namespace ferry::html::detail
