/*
 * Runs the blog's three read-only GET queries against the blog origin, each marked as
 * credentialed, with their addresses built in endpoints.cpp. The info and list queries return the
 * body text whatever the status. The category query hands its body to read_category_list, which
 * prints and returns the entries.
 */
#include "blog/queries.hpp"

#include "blog/endpoints.hpp"
#include "blog/replies.hpp"

namespace ferry::blog {
namespace {

// Every call of the Open API carries the access token.
constexpr http::Call kWithToken{.credentialed = true};

}  // namespace

std::string blog_info(const settings::Context& context) {
  return context.http()
      .get(info_address(context.blog_origin(), context.settings()), {}, kWithToken)
      .text();
}

std::string post_list_page(const settings::Context& context, long long page_number) {
  return context.http()
      .get(list_address(context.blog_origin(), context.settings(), page_number), {}, kWithToken)
      .text();
}

std::vector<nlohmann::json> print_categories(const settings::Context& context) {
  return read_category_list(
      context.http()
          .get(category_address(context.blog_origin(), context.settings()), {}, kWithToken)
          .text());
}

}  // namespace ferry::blog
