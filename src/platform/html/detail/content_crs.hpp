#pragma once
// Internal to the HTML layer: which carriage returns of a page are content, for a page whose
// mark cannot be white space (see html_carriage_returns.hpp).

#include <cstddef>
#include <string_view>
#include <vector>

namespace ferry::html::detail {

// Offsets of the CRs of `text` that are content, ascending: those in text runs holding more than
// white space, in quoted attribute values, in comments; not those of tag syntax and of
// white-space-only text runs, which the parser must see as white space.
std::vector<std::size_t> content_carriage_returns(std::string_view text);

}  // namespace ferry::html::detail
