#pragma once
// Reading the blog service's JSON replies: the parts of posting and the queries that look into
// a reply once it has arrived. No network here, so that they can be tried on any text.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ferry::blog {

// Every reply is read by json::read (platform/json): one nested more than 512 levels deep is
// refused before it is parsed.

// The post's address in a success reply to a post ("tistory" → "url"), when it has one (a reply
// nested too deep has none).
std::optional<std::string> post_url_of(const std::string& body);

// The replacer of an attachment reply holding "tistory" → "replacer", "url" and "status".
std::optional<std::string> replacer_of(const nlohmann::json& reply);

// Reads the category list reply `body` ("tistory" → "item" → "categories") and prints each
// entry as "name (id)" as it goes. A body that is not JSON, or that lacks a member on that road
// or in an entry, or that nests too deep, fails (after the lines of the entries before it).
std::vector<nlohmann::json> read_category_list(const std::string& body);

}  // namespace ferry::blog
