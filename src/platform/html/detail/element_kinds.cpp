/*
 * Sorts lower-case tag names into the groups the HTML tree builder tells apart: void, raw text,
 * special, scope boundary, integration point, foreign root, and the tags that leave foreign
 * content, close it or close a p. Short lists are searched one by one with one_of; longer ones are
 * NameSet hash sets built once, on first use, as function-local statics. The functions that take
 * an Open also look at its namespace, so svg and math elements are judged by their own names.
 * Comparisons are exact, so callers must lower-case names first.
 */
#include "platform/html/detail/element_kinds.hpp"

#include <algorithm>
#include <unordered_set>

namespace ferry::html::detail {

// A case-sensitive, linear comparison; an empty list gives false.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

// A longer list of names, looked up by hash rather than one comparison after another (each
// tag of a page goes through several of them).
class NameSet {
 public:
  // Only the views are stored, so every name must outlive the set; duplicate names collapse into
  // one.
  NameSet(std::initializer_list<std::string_view> names) : names_(names.begin(), names.end()) {}
  bool has(std::string_view name) const { return names_.find(name) != names_.end(); }

 private:
  std::unordered_set<std::string_view> names_;  // of string literals
};

}  // namespace

bool is_void(std::string_view n) {
  // Built once, on first call; initialisation of a function-local static is thread-safe in C++11
  // and later.
  static const NameSet kNames{"area",  "base",  "basefont", "bgsound", "br",    "col",    "embed",
                              "frame", "hr",    "image",    "img",     "input", "keygen", "link",
                              "meta",  "param", "source",   "track",   "wbr"};
  return kNames.has(n);
}

bool is_raw_text(std::string_view n) {
  return one_of(n,
                {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

bool is_special(const Open& e) {
  static const NameSet kNames{
      "address",  "applet",     "area",     "article",    "aside",  "base",      "basefont",
      "bgsound",  "blockquote", "body",     "br",         "button", "caption",   "center",
      "col",      "colgroup",   "dd",       "details",    "dir",    "div",       "dl",
      "dt",       "embed",      "fieldset", "figcaption", "figure", "footer",    "form",
      "frame",    "frameset",   "head",     "header",     "hgroup", "hr",        "html",
      "iframe",   "img",        "input",    "keygen",     "li",     "link",      "listing",
      "main",     "marquee",    "menu",     "meta",       "nav",    "noembed",   "noframes",
      "noscript", "object",     "ol",       "p",          "param",  "plaintext", "pre",
      "script",   "section",    "select",   "source",     "style",  "summary",   "table",
      "tbody",    "td",         "template", "textarea",   "tfoot",  "th",        "thead",
      "title",    "tr",         "track",    "ul",         "wbr",    "xmp"};
  // svg and math elements never reach the HTML list below, so an svg "p" is not special;
  // "foreignobject" matches only in lower case.
  if (e.space == Space::svg) return one_of(e.name, {"foreignobject", "desc", "title"});
  if (e.space == Space::math) {
    return one_of(e.name, {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
  }
  // h1 to h6 are matched by is_heading, not listed.
  return is_heading(e.name) || kNames.has(e.name);
}

// A boundary of the parser's default scope: an end tag does not reach past it.
bool is_scope_boundary(const Open& e) {
  static const NameSet kNames{"applet", "caption", "html",   "table",   "td",
                              "th",     "marquee", "object", "template"};
  // Every special svg or math element bounds the scope, while only the nine listed names do so
  // among HTML elements.
  if (e.space != Space::html) return is_special(e);
  return kNames.has(e.name);
}

// This is exactly the svg names foreignobject, desc and title, and the math names listed under
// is_special.
bool is_integration_point(const Open& e) { return e.space != Space::html && is_special(e); }

bool is_foreign_root(std::string_view n) { return n == "svg" || n == "math"; }

// HTML start tags that end svg and math content.
bool leaves_foreign_content(std::string_view n) {
  static const NameSet kNames{"b",    "big",    "blockquote", "body", "br",      "center", "code",
                              "dd",   "div",    "dl",         "dt",   "em",      "embed",  "head",
                              "hr",   "i",      "img",        "li",   "listing", "menu",   "meta",
                              "nobr", "ol",     "p",          "pre",  "ruby",    "s",      "small",
                              "span", "strong", "strike",     "sub",  "sup",     "table",  "tt",
                              "u",    "ul",     "var"};
  // Headings leave foreign content too.
  return is_heading(n) || kNames.has(n);
}

bool closes_foreign_content(std::string_view n) {
  // Unlike leaves_foreign_content and closes_p, no heading check is made here.
  static const NameSet kNames{"blockquote", "caption", "center", "div",   "dl",    "li",
                              "ol",         "p",       "pre",    "span",  "table", "tbody",
                              "td",         "tfoot",   "th",     "thead", "tr",    "ul"};
  return kNames.has(n);
}

// Start tags that close an open p (in button scope).
bool closes_p(std::string_view n) {
  static const NameSet kNames{
      "address", "article", "aside",    "blockquote", "center", "details", "dialog",    "dir",
      "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",    "hgroup",
      "main",    "menu",    "nav",      "ol",         "p",      "section", "summary",   "ul",
      "pre",     "listing", "form",     "li",         "dd",     "dt",      "plaintext", "xmp"};
  // Headings also close an open p.
  return is_heading(n) || kNames.has(n);
}

}  // namespace ferry::html::detail

namespace ferry::html {

bool is_heading(std::string_view tag) {
  // Needs a lower-case 'h' and one digit from 1 to 6: "H1", "h7" and "h10" give false.
  return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

}  // namespace ferry::html
