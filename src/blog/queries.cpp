#include "blog/queries.hpp"

#include "blog/endpoints.hpp"
#include "blog/replies.hpp"
#include "settings/runtime.hpp"

namespace ferry::blog {

std::string get_info() {
  return http_client().get(info_address(runtime().blog_origin, settings_record())).text();
}

std::string get_list(long long page_number) {
  return http_client()
      .get(list_address(runtime().blog_origin, settings_record(), page_number))
      .text();
}

std::vector<nlohmann::json> get_category() {
  return read_category_list(
      http_client().get(category_address(runtime().blog_origin, settings_record())).text());
}

}  // namespace ferry::blog
