#include "blog/replies.hpp"

#include "platform/console/console.hpp"
#include "platform/error.hpp"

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
    throw Error(Kind::reply, "the category list reply: " + where + " is not an object");
  auto it = object.find(key);
  if (it == object.end()) {
    throw Error(Kind::reply, "the category list reply: " + where + " has no '" + key + "'");
  }
  return *it;
}

// Whether the lists and objects of `text` nest deeper than `limit` (strings skipped).
bool nests_deeper(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

nlohmann::json parse_reply(std::string_view body, const std::string& what) {
  if (nests_deeper(body, kMaxReplyDepth)) {
    throw Error(Kind::reply,
                what + " is nested more than " + std::to_string(kMaxReplyDepth) + " levels deep");
  }
  return nlohmann::json::parse(body, nullptr, false);
}

std::string one_line(const nlohmann::json& document) {
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> post_url_of(const std::string& body) {
  if (nests_deeper(body, kMaxReplyDepth)) return std::nullopt;
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  auto tistory = reply.find("tistory");
  if (tistory == reply.end() || !tistory->is_object()) return std::nullopt;
  auto url = tistory->find("url");
  if (url == tistory->end() || !url->is_string()) return std::nullopt;
  return url->get<std::string>();
}

std::optional<std::string> replacer_of(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto tistory = reply.find("tistory");
  if (tistory == reply.end() || !tistory->is_object()) return std::nullopt;
  auto replacer = tistory->find("replacer");
  if (replacer == tistory->end() || !tistory->contains("url") || !tistory->contains("status")) {
    return std::nullopt;
  }
  if (!replacer->is_string()) return std::nullopt;
  return replacer->get<std::string>();
}

std::vector<nlohmann::json> read_category_list(const std::string& body) {
  nlohmann::json reply = parse_reply(body, "the category list reply");
  if (reply.is_discarded()) throw Error(Kind::reply, "the category list reply is not JSON");
  const nlohmann::json& categories =
      member(member(member(reply, "tistory", "the document"), "item", "'tistory'"), "categories",
             "'item'");
  if (!categories.is_array()) {
    throw Error(Kind::reply, "the category list reply: 'categories' is not a list");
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
