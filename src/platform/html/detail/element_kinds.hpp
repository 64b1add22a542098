#pragma once
// Internal to the HTML layer: the kinds of element the HTML parser's tree builder tells apart,
// by tag name, as far as the nesting estimate (html_nesting.hpp) follows them.

#include <initializer_list>
#include <string>
#include <string_view>

namespace ferry::html::detail {

// The namespace an element lives in: HTML, or the foreign content of svg and math.
enum class Space { html, svg, math };

struct Open {
  std::string name;  // lower case
  Space space;
};

bool one_of(std::string_view name, std::initializer_list<std::string_view> names);

bool is_void(std::string_view n);
bool is_raw_text(std::string_view n);
bool is_heading(std::string_view n);
bool is_special(const Open& e);

// A boundary of the parser's default scope: an end tag does not reach past it.
bool is_scope_boundary(const Open& e);

bool is_integration_point(const Open& e);

// HTML start tags that end svg and math content.
bool leaves_foreign_content(std::string_view n);

// Start tags that close an open p (in button scope).
bool closes_p(std::string_view n);

}  // namespace ferry::html::detail
