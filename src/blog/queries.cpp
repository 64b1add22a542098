#include "blog/queries.hpp"

#include "blog/endpoints.hpp"
#include "blog/replies.hpp"
#include "settings/runtime.hpp"

namespace ferry::blog {
namespace {

// Every call of the Open API carries the access token.
constexpr http::Call kWithToken{.credentialed = true};

}  // namespace

std::string get_info() {
  return http_client()
      .get(info_address(runtime().blog_origin, settings_record()), {}, kWithToken)
      .text();
}

std::string get_list(long long page_number) {
  return http_client()
      .get(list_address(runtime().blog_origin, settings_record(), page_number), {}, kWithToken)
      .text();
}

std::vector<nlohmann::json> get_category() {
  return read_category_list(
      http_client()
          .get(category_address(runtime().blog_origin, settings_record()), {}, kWithToken)
          .text());
}

}  // namespace ferry::blog
