#pragma once
// The read-only queries of the blog: its information, a page of its post list, its categories.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "settings/context.hpp"

namespace ferry::blog {

// The body of the blog information reply, whatever its status.
std::string blog_info(const settings::Context& context);

// The body of the post list reply for page `page_number`, whatever its status.
std::string post_list_page(const settings::Context& context, long long page_number);

// The category entries of the reply, each printed as "name (id)" as it is walked, returned
// whole with every member the service sent. A reply that is not JSON or lacks a member read
// fails, after the lines of the entries before it.
std::vector<nlohmann::json> print_categories(const settings::Context& context);

}  // namespace ferry::blog
