#pragma once
// The boards' categories (`migrate --categories FILE`, settings/board_categories.hpp) on the
// blog: each name found in the blog's category tree, as a category's label ("Parent/Child" for
// a child; its name for a top category) or its name. No network here.

#include <map>
#include <string>
#include <vector>

#include "editor/replies.hpp"
#include "settings/board_categories.hpp"

namespace ferry::editor {

// Category ids by board.
using CategoryIds = std::map<std::string, long long, std::less<>>;

// How a category of `tree` is written where a name must tell it from any other: its label, or
// where the blog gives none its parents' names and its own joined by "/".
std::vector<std::string> category_labels(const std::vector<Category>& tree);

// The id of each board's category in `tree`: the category whose label is the name the file
// gives, else the one category of that name. Fails (kind settings) naming the file, when the
// blog lacks some of its names (every one, with its line, and the blog's categories by label),
// or when a name is that of several categories and the label of none (naming their labels).
// Fails (kind reply) when the category found has an id that is not a number.
CategoryIds category_ids(const settings::BoardCategories& categories,
                         const std::vector<Category>& tree);

}  // namespace ferry::editor
