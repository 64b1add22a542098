#pragma once
// HTML pages: lenient HTML5 parsing (gumbo), the few queries the system makes, and the
// serialisation of an element in the one form the article bodies take.
//
// Element and attribute names match whatever their case in the page. Attribute values come with
// their character references decoded; they are compared exactly. A class test splits the class
// attribute at white space and looks for an exact name among the pieces. A page's carriage
// returns are kept: in text, attribute values, comments and serialised output they come out as
// in the page (see html_carriage_returns.hpp for how).
//
// Serialised form (`outer_html`):
//  - element and attribute names in lower case; attributes in page order, each ` name="value"`;
//    a value holding " and no ' is written in single quotes, one holding both has its " written
//    as &quot;; an attribute written without value in the page comes out as `name=""`;
//  - a class attribute as its class names joined by single blanks;
//  - &, <, > as &amp;, &lt;, &gt; in text and attribute values, except in the text of script and
//    style elements, which is written as in the page; every other character as itself;
//  - void elements (area, base, basefont, bgsound, br, col, embed, frame, hr, img, input, keygen,
//    link, meta, param, source, track, wbr) as a start tag ending in "/>" and no end tag; every
//    other element with its end tag, also where the page leaves it out;
//  - comments as <!--...-->, CDATA sections (in svg and math) as <![CDATA[...]]>;
//  - text, blanks and line breaks as in the page, nothing re-indented; this includes the line
//    break right after <pre>, <textarea> or <listing> that HTML parsing drops.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

struct GumboInternalNode;

namespace ferry::html {

class Element;
struct Child;

// Changes made while an element is written out (`Element::outer_html(const Rewrite&)`), in the
// tree rather than in the text: the markup around stays exactly as the plain form writes it.
struct Rewrite {
  // The new value of the attribute `name` (lower case) of `element`, whose value is `value`
  // (references decoded); nothing keeps it as it is. Empty: nothing changes.
  std::function<std::optional<std::string>(const Element& element, std::string_view name,
                                           const std::string& value)>
      attribute;
  // Attributes to add to `element`, written after its own, as (name, value). Empty: none.
  std::function<std::vector<std::pair<std::string, std::string>>(const Element& element)> added;
  // Whether the attribute `name` (lower case) of `element` is left out. Empty: none is.
  std::function<bool(const Element& element, std::string_view name)> dropped;
  // The markup written in place of `element`, its tags and everything inside, as it is (no
  // escaping); nothing writes the element as above. Empty: every element is written.
  std::function<std::optional<std::string>(const Element& element)> replaced;
};

namespace detail {
struct Parsed;
struct ElementAccess;
}  // namespace detail

// A page that is not parsed; the message says why, without the page's address.
struct ParseError : ferry::Error {
  explicit ParseError(const std::string& message) : ferry::Error(Kind::page, message) {}
};

// The most elements a page may hold open at once. A page nesting deeper is refused before it is
// parsed (the parser's time grows with the square of the depth, and its tree could not be freed
// safely): see html_nesting.hpp for how the depth is estimated; the parsed tree is checked
// again, exactly (with the html and body elements the parser adds).
inline constexpr std::size_t kMaxNesting = 4096;

// An element of a parsed page; valid while its Document lives.
class Element {
 public:
  // Lower-case tag name ("div", also "my-tag" for <My-Tag>).
  std::string tag() const;
  // The value of the attribute `name` (any case), character references decoded; nothing when
  // the element has no such attribute.
  std::optional<std::string> attribute(std::string_view name) const;
  // Whether one of the white-space-separated names of the class attribute is `name` exactly.
  bool has_class(std::string_view name) const;
  // All text inside the element, joined in document order, character references decoded.
  std::string text() const;
  // The element with its start and end tags and everything inside, in the form above.
  std::string outer_html() const;
  // The same, with the attribute values `rewrite` gives in place of the page's, and the
  // attributes it adds. New values are written with &, <, >, " as references.
  std::string outer_html(const Rewrite& rewrite) const;
  // The element's children in order: elements, and texts (white space among them, references
  // decoded). Comments are left out.
  std::vector<Child> children() const;
  // The names and values of the element's attributes, in page order (names in lower case).
  std::vector<std::pair<std::string, std::string>> attributes() const;

 private:
  friend class Document;
  friend struct detail::ElementAccess;
  Element(const GumboInternalNode* node, const detail::Parsed* parsed)
      : node_(node), parsed_(parsed) {}

  const GumboInternalNode* node_;
  const detail::Parsed* parsed_;
};

// One child of an element: an element, or a text.
struct Child {
  std::optional<Element> element;  // set for an element
  std::string text;                // a text's characters, when `element` is not set
};

// A parsed page: owns the parse tree and the page text that the tree points into.
class Document {
 public:
  // Parses UTF-8 text leniently, by the HTML5 rules; the text may hold NUL characters. Throws
  // ParseError for a page nested deeper than kMaxNesting, for a page that would make the parser
  // allocate far more than ordinary pages do (64 MiB and 32 bytes per byte of the page: markup
  // that makes it reopen elements over and over), and for a page on which the parser itself
  // would abort (a CDATA section in SVG or MathML inside a table, followed by text):
  // such a page is tried in a child process first, so that the abort cannot end this one.
  static Document parse(std::string utf8_text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The first element, in document order, named `tag` whose attribute `attr` has the value
  // `value`; for `attr` "class", one whose class names include `value`.
  std::optional<Element> first(std::string_view tag, std::string_view attr,
                               std::string_view value) const;
  // All such elements, in document order.
  std::vector<Element> all(std::string_view tag, std::string_view attr,
                           std::string_view value) const;
  // The elements named `child_tag` that are direct children of an element named `parent_tag`
  // with the class name `parent_class`, in document order: "parent_tag.parent_class > child_tag".
  std::vector<Element> select_children(std::string_view parent_tag, std::string_view parent_class,
                                       std::string_view child_tag) const;
  // The same, given as a selector of exactly that form, such as "h3.post_subject > span".
  // Throws std::invalid_argument for any other form.
  std::vector<Element> select(std::string_view selector) const;

 private:
  explicit Document(std::unique_ptr<detail::Parsed> parsed);

  std::unique_ptr<detail::Parsed> parsed_;
};

// `text` with &, <, >, " and ' as character references: safe as the text of an element and as
// an attribute value in either kind of quotes.
std::string escape(std::string_view text);

// Whether the lower-case tag name `tag` is a heading's: h1 to h6.
bool is_heading(std::string_view tag);

}  // namespace ferry::html
