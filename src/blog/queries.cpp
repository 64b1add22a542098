#include "blog/queries.hpp"

#include <stdexcept>

#include "blog/endpoints.hpp"
#include "platform/console.hpp"
#include "settings/runtime.hpp"

namespace ferry::blog {
namespace {

// A member as the category line shows it: numbers in decimal, texts unchanged.
std::string member_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const nlohmann::json& member(const nlohmann::json& object, const char* key,
                             const std::string& where) {
  if (!object.is_object())
    throw std::runtime_error("the category list reply: " + where + " is not an object");
  auto it = object.find(key);
  if (it == object.end()) {
    throw std::runtime_error("the category list reply: " + where + " has no '" + key + "'");
  }
  return *it;
}

}  // namespace

std::string get_info() {
  return http_client().get(info_address(runtime().blog_origin, settings_record())).text();
}

std::string get_list(long long page_number) {
  return http_client()
      .get(list_address(runtime().blog_origin, settings_record(), page_number))
      .text();
}

std::vector<nlohmann::json> get_category() {
  std::string body =
      http_client().get(category_address(runtime().blog_origin, settings_record())).text();
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded()) throw std::runtime_error("the category list reply is not JSON");
  const nlohmann::json& categories =
      member(member(member(reply, "tistory", "the document"), "item", "'tistory'"), "categories",
             "'item'");
  if (!categories.is_array()) {
    throw std::runtime_error("the category list reply: 'categories' is not a list");
  }
  std::vector<nlohmann::json> entries;
  for (size_t i = 0; i < categories.size(); ++i) {
    const nlohmann::json& entry = categories[i];
    std::string where = "category entry " + std::to_string(i + 1);
    std::string name = member_text(member(entry, "name", where));
    std::string id = member_text(member(entry, "id", where));
    console::line(name + " (" + id + ")");
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace ferry::blog
