/*
 * Name tables used in following HTML parsing rules: void and raw-text elements, headings, special
 * elements, scope boundaries, integration points, and the start tags that leave svg or math
 * content or close an open p. Names are compared exactly, so callers must pass them in lower case,
 * as in "foreignobject". Predicates on an Open element take its Space into account: the same name
 * can be special in one space and not in another, and is_scope_boundary and is_integration_point
 * both build on is_special.
 */
#include "platform/html_element_kinds.hpp"

#include <algorithm>

namespace ferry::html::detail {

// A linear search with exact, case-sensitive comparison.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_void(std::string_view n) {
  return one_of(
      n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
          "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

bool is_raw_text(std::string_view n) {
  return one_of(n,
                {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

bool is_heading(std::string_view n) {
  // Exactly two characters: "h7", "H1" and "hr" all give false.
  return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6';
}

bool is_special(const Open& e) {
  // svg and math have their own short lists, so an svg element named "div" is not special.
  if (e.space == Space::svg) return one_of(e.name, {"foreignobject", "desc", "title"});
  if (e.space == Space::math) {
    return one_of(e.name, {"mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
  }
  return is_heading(e.name) ||
         one_of(
             e.name,
             {"address",  "applet",     "area",     "article",    "aside",  "base",      "basefont",
              "bgsound",  "blockquote", "body",     "br",         "button", "caption",   "center",
              "col",      "colgroup",   "dd",       "details",    "dir",    "div",       "dl",
              "dt",       "embed",      "fieldset", "figcaption", "figure", "footer",    "form",
              "frame",    "frameset",   "head",     "header",     "hgroup", "hr",        "html",
              "iframe",   "img",        "input",    "keygen",     "li",     "link",      "listing",
              "main",     "marquee",    "menu",     "meta",       "nav",    "noembed",   "noframes",
              "noscript", "object",     "ol",       "p",          "param",  "plaintext", "pre",
              "script",   "section",    "select",   "source",     "style",  "summary",   "table",
              "tbody",    "td",         "template", "textarea",   "tfoot",  "th",        "thead",
              "title",    "tr",         "track",    "ul",         "wbr",    "xmp"});
}

// A boundary of the parser's default scope: an end tag does not reach past it.
bool is_scope_boundary(const Open& e) {
  // Outside HTML an element is a boundary exactly when it is special, so an svg title or a math mi
  // stops an end tag's reach; inside HTML only the nine listed names do.
  if (e.space != Space::html) return is_special(e);
  return one_of(
      e.name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"});
}

// Foreign and special, so the same svg and math lists as in is_special decide it.
bool is_integration_point(const Open& e) { return e.space != Space::html && is_special(e); }

// HTML start tags that end svg and math content.
bool leaves_foreign_content(std::string_view n) {
  // Headings h1 to h6 come through is_heading rather than the list.
  return is_heading(n) ||
         one_of(n, {"b",   "big",   "blockquote", "body",  "br",    "center", "code",   "dd",
                    "div", "dl",    "dt",         "em",    "embed", "head",   "hr",     "i",
                    "img", "li",    "listing",    "menu",  "meta",  "nobr",   "ol",     "p",
                    "pre", "ruby",  "s",          "small", "span",  "strong", "strike", "sub",
                    "sup", "table", "tt",         "u",     "ul",    "var"});
}

// Start tags that close an open p (in button scope).
bool closes_p(std::string_view n) {
  // Headings are included through is_heading, as in leaves_foreign_content.
  return is_heading(n) ||
         one_of(n,
                {"address", "article", "aside",     "blockquote", "center",     "details", "dialog",
                 "dir",     "div",     "dl",        "fieldset",   "figcaption", "figure",  "footer",
                 "header",  "hgroup",  "main",      "menu",       "nav",        "ol",      "p",
                 "section", "summary", "ul",        "pre",        "listing",    "form",    "li",
                 "dd",      "dt",      "plaintext", "xmp"});
}

}  // namespace ferry::html::detail
