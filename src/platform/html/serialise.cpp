// Writing an element out again: its markup (outer_html) and its text, the page's carriage
// returns and character references restored where the parser dropped them.

#include <optional>
#include <string>

#include "platform/html/detail/element_kinds.hpp"
#include "platform/html/detail/tree.hpp"
#include "platform/html/html.hpp"
#include "platform/text/text.hpp"

namespace ferry::html {

namespace detail {
// Builds an Element for a node while writing out.
struct ElementAccess {
  // Element's constructor is private and this struct is its friend, so the writers here can hand
  // Elements to the Rewrite callbacks.
  static Element make(const GumboNode* node, const Parsed* parsed) { return {node, parsed}; }
};
}  // namespace detail

namespace {

using detail::attribute_at;
using detail::attribute_prefix;
using detail::CrMark;
using detail::dropped_line_break;
using detail::Escape;
using detail::is_class;
using detail::is_element;
using detail::is_html;
using detail::node_text;
using detail::Parsed;
using detail::raw_tag_name;
using detail::Step;
using detail::walk;

// Text, white-space and CDATA nodes add their characters unescaped; an element adds only the line
// break the parser dropped after its start tag; comments add nothing. The walk descends
// everywhere, so nested text is joined in document order.
void append_text(std::string& out, const GumboNode* root, const Parsed& parsed) {
  walk(root, [&](const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        detail::append_restored(out, node_text(node, parsed), parsed.mark, Escape::none);
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        out.append(dropped_line_break(node, parsed));
        break;
      default:
        break;
    }
    return Step::descend;
  });
}

// An HTML element without content, written as a start tag ending in "/>" and no end tag.
bool is_void(const GumboNode* node) {
  // All three must hold: an element named like a void one but outside the HTML namespace, or one
  // holding children, is written with an end tag.
  return node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
         node->v.element.children.length == 0 &&
         detail::is_void(gumbo_normalized_tagname(node->v.element.tag));
}

// The value is first written inside double quotes; the quoting is chosen afterwards from the text
// as written.
void write_attribute(std::string& out, const GumboAttribute& a, const CrMark& mark) {
  out += ' ';
  text::append_ascii_lower(out, attribute_prefix(a));
  text::append_ascii_lower(out, a.name);
  out += "=\"";
  const std::size_t value_start = out.size();
  // Class names go through for_each_class and are joined by single blanks, whatever white space
  // separated them in the page.
  if (is_class(a)) {
    bool first = true;
    detail::for_each_class(a.value, mark, [&](std::string_view name) {
      if (!first) out += ' ';
      first = false;
      detail::append_restored(out, name, mark, Escape::text);
    });
  } else {
    detail::append_restored(out, a.value, mark, Escape::text);
  }
  // Escape::text leaves quotes alone, so any quote in the value is still present here.
  std::string_view written(out.data() + value_start, out.size() - value_start);
  const bool double_quote = written.find('"') != std::string_view::npos;
  // A value like say "hi" holds only double quotes: the opening quote at value_start - 1 is turned
  // into a single quote, giving 'say "hi"'.
  if (double_quote && written.find('\'') == std::string_view::npos) {
    out[value_start - 1] = '\'';
    out += '\'';
    return;
  }
  // A value like it's "x" holds both kinds: it is copied out because `out` is cut back to the
  // value's start, then rewritten as it's &quot;x&quot;.
  if (double_quote) {  // both kinds of quotes: the double ones become references
    std::string value(written);
    out.resize(value_start);
    for (char c : value) {
      if (c == '"') {
        out += "&quot;";
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

// ` name="value"` for a value of our own, escaped as `escape` does.
void write_new_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  text::append_ascii_lower(out, name);
  out += "=\"";
  out += escape(value);
  out += '"';
}

void write_start_tag(std::string& out, const GumboNode* node, const Parsed& parsed,
                     const Rewrite* rewrite) {
  out += '<';
  text::append_ascii_lower(out, raw_tag_name(node));
  const GumboVector& attributes = node->v.element.attributes;
  std::optional<Element> element;
  // An Element is built only when a rewrite is given; without one every attribute goes straight to
  // write_attribute.
  if (rewrite != nullptr) element = detail::ElementAccess::make(node, &parsed);
  for (unsigned i = 0; i < attributes.length; ++i) {
    const GumboAttribute& a = *attribute_at(node, i);
    if (element && (rewrite->attribute || rewrite->dropped)) {
      std::string name;
      text::append_ascii_lower(name, attribute_prefix(a));
      text::append_ascii_lower(name, a.name);
      // The drop test comes first, so a dropped attribute never reaches the attribute callback.
      if (rewrite->dropped && rewrite->dropped(*element, name)) continue;
      std::string value;
      detail::append_restored(value, a.value, parsed.mark, Escape::none);
      // When the callback returns nothing, the loop falls through to write_attribute and the
      // attribute keeps its plain form, class names rejoined included.
      if (std::optional<std::string> changed =
              rewrite->attribute ? rewrite->attribute(*element, name, value) : std::nullopt) {
        write_new_attribute(out, name, *changed);
        continue;
      }
    }
    write_attribute(out, a, parsed.mark);
  }
  // Added attributes come after all of the page's and are not checked against names already
  // written.
  if (element && rewrite->added) {
    for (const auto& [name, value] : rewrite->added(*element)) {
      write_new_attribute(out, name, value);
    }
  }
  out += is_void(node) ? "/>" : ">";
}

bool is_raw_text_parent(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  return parent != nullptr &&
         (is_html(parent, GUMBO_TAG_SCRIPT) || is_html(parent, GUMBO_TAG_STYLE));
}

// `enter` writes start tags, text, CDATA and comments; `leave` writes end tags. `replaced` marks
// the element whose markup came from the rewrite: Step::skip keeps its children from being
// visited, and `leave` must then write no end tag for it. Skipping means at most one such element
// is pending at a time.
void write_outer_html(std::string& out, const GumboNode* root, const Parsed& parsed,
                      const Rewrite* rewrite) {
  const CrMark& mark = parsed.mark;
  const GumboNode* replaced = nullptr;  // the element written by the rewrite, left at once
  auto enter = [&](const GumboNode* node) {
    switch (node->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        // The callback is asked about every element reached, the one being written included.
        if (rewrite != nullptr && rewrite->replaced) {
          if (std::optional<std::string> markup =
                  rewrite->replaced(detail::ElementAccess::make(node, &parsed))) {
            out += *markup;
            replaced = node;
            return Step::skip;
          }
        }
        write_start_tag(out, node, parsed, rewrite);
        out.append(dropped_line_break(node, parsed));
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        // Only text whose direct parent is script or style is written unescaped.
        detail::append_restored(out, node_text(node, parsed), mark,
                                is_raw_text_parent(node) ? Escape::none : Escape::text);
        break;
      case GUMBO_NODE_CDATA:
        out += "<![CDATA[";
        // CDATA and comment contents are taken straight from the node and never escaped.
        detail::append_restored(out, node->v.text.text, mark, Escape::none);
        out += "]]>";
        break;
      case GUMBO_NODE_COMMENT:
        out += "<!--";
        detail::append_restored(out, node->v.text.text, mark, Escape::none);
        out += "-->";
        break;
      case GUMBO_NODE_DOCUMENT:
        break;
    }
    return Step::descend;
  };
  auto leave = [&](const GumboNode* node) {
    if (node == replaced) {
      replaced = nullptr;
      return;
    }
    // Non-elements and void elements get no end tag; every other element gets one, even where the
    // page left it out.
    if (!is_element(node) || is_void(node)) return;
    out += "</";
    text::append_ascii_lower(out, raw_tag_name(node));
    out += '>';
  };
  walk(root, enter, leave);
}

// The size of an element's source, a first guess at the size of its serialisation.
std::size_t source_size(const GumboNode* node) {
  const GumboElement& e = node->v.element;
  // When the parser's offsets give no positive span, a fixed guess of 256 is used; otherwise the
  // span plus the original end tag plus 64 bytes.
  if (e.end_pos.offset <= e.start_pos.offset) return 256;
  return e.end_pos.offset - e.start_pos.offset + e.original_end_tag.length + 64;
}

}  // namespace

std::string escape(std::string_view text) {
  std::string out;
  // The input size is only a lower bound; each reference lengthens the output.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Element::text() const {
  std::string out;
  append_text(out, node_, *parsed_);
  return out;
}

std::string Element::outer_html() const {
  std::string out;
  // One eighth more is reserved for references: a source of 800 bytes reserves 900.
  out.reserve(source_size(node_) + source_size(node_) / 8);
  write_outer_html(out, node_, *parsed_, nullptr);
  return out;
}

std::string Element::outer_html(const Rewrite& rewrite) const {
  std::string out;
  out.reserve(source_size(node_) + source_size(node_) / 8);
  write_outer_html(out, node_, *parsed_, &rewrite);
  return out;
}

std::vector<Child> Element::children() const {
  std::vector<Child> out;
  // Only direct children are listed; a node without a child list yields an empty vector.
  const GumboVector* list = detail::child_list(node_);
  if (list == nullptr) return out;
  for (unsigned i = 0; i < list->length; ++i) {
    const GumboNode* node = detail::child(*list, i);
    switch (node->type) {
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        out.push_back({Element(node, parsed_), {}});
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        Child text;
        // CDATA counts as text here; unlike text(), no dropped line break is put back.
        detail::append_restored(text.text, node_text(node, *parsed_), parsed_->mark, Escape::none);
        out.push_back(std::move(text));
        break;
      }
      default:
        break;
    }
  }
  return out;
}

// Names and values take the same form the Rewrite callbacks receive; a class value keeps its page
// spacing, not rejoined.
std::vector<std::pair<std::string, std::string>> Element::attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  const GumboVector& list = node_->v.element.attributes;
  for (unsigned i = 0; i < list.length; ++i) {
    const GumboAttribute& a = *attribute_at(node_, i);
    std::string name;
    text::append_ascii_lower(name, attribute_prefix(a));
    text::append_ascii_lower(name, a.name);
    std::string value;
    detail::append_restored(value, a.value, parsed_->mark, Escape::none);
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

}  // namespace ferry::html
