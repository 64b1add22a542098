#pragma once
// Internal to the HTML layer: the kinds of element the HTML parser's tree builder tells apart,
// by tag name, as far as the passes that read a page before it is parsed (the nesting estimate,
// the carriage-return marking) and the serialisation follow them. Names are in lower case.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/html/html.hpp"

namespace ferry::html::detail {

// The namespace an element lives in: HTML, or the foreign content of svg and math.
enum class Space { html, svg, math };

struct Open {
  std::string name;  // lower case
  Space space;
};

bool one_of(std::string_view name, std::initializer_list<std::string_view> names);

// Elements without content or end tag (br, img, ...).
bool is_void(std::string_view n);
// Elements whose content the tokenizer reads as raw text up to their end tag (style, title, ...,
// script; the tokenizer reads script by rules of its own).
bool is_raw_text(std::string_view n);
bool is_special(const Open& e);

// A boundary of the parser's default scope: an end tag does not reach past it.
bool is_scope_boundary(const Open& e);

bool is_integration_point(const Open& e);

// The elements that begin foreign content: svg and math.
bool is_foreign_root(std::string_view n);
// HTML start tags that end svg and math content.
bool leaves_foreign_content(std::string_view n);
// End tags that, as a rule, close an HTML element around svg or math content, and so the
// foreign content with it.
bool closes_foreign_content(std::string_view n);

// Start tags that close an open p (in button scope).
bool closes_p(std::string_view n);

}  // namespace ferry::html::detail
