/*
 * Reads values out of the blog's JSON replies without any network access. post_url_of parses a
 * post reply's text itself, while replacer_of takes a document that has already been parsed. Both
 * answer nothing on any shape they do not expect. read_category_list parses, walks and prints the
 * category list. Unlike the other two, it throws a reply error that names the point where the path
 * broke, through the member helper.
 */
#include "blog/replies.hpp"

#include "platform/console/console.hpp"
#include "platform/error.hpp"
#include "platform/json/json.hpp"

namespace ferry::blog {
namespace {

// A member as the category line shows it: numbers in decimal, texts unchanged.
std::string member_text(const nlohmann::json& value) {
  // Strings lose their JSON quotes and everything else is dumped, so the number 12 and the string
  // "12" both show as 12.
  if (value.is_string()) return value.get<std::string>();
  return json::dump(value);
}

// Throws both when the parent is not an object and when the key is missing, using `where` to name
// the parent; the returned reference lives only as long as `object`.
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

}  // namespace

std::optional<std::string> post_url_of(const std::string& body) {
  // The one-argument json::read gives an empty optional on a parse failure, which is treated here
  // the same as a reply that is not an object.
  std::optional<nlohmann::json> parsed = json::read(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const nlohmann::json& reply = *parsed;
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
  // A replacer counts only when "url" and "status" sit beside it, although their values are never
  // read.
  if (replacer == tistory->end() || !tistory->contains("url") || !tistory->contains("status")) {
    return std::nullopt;
  }
  if (!replacer->is_string()) return std::nullopt;
  return replacer->get<std::string>();
}

std::vector<nlohmann::json> read_category_list(const std::string& body) {
  nlohmann::json reply = json::read(body, "the category list reply");
  if (reply.is_discarded()) throw Error(Kind::reply, "the category list reply is not JSON");
  // Each call names its parent in the error, so a reply without "item" fails with "'tistory' has
  // no 'item'".
  const nlohmann::json& categories =
      member(member(member(reply, "tistory", "the document"), "item", "'tistory'"), "categories",
             "'item'");
  if (!categories.is_array()) {
    throw Error(Kind::reply, "the category list reply: 'categories' is not a list");
  }
  std::vector<nlohmann::json> entries;
  for (size_t i = 0; i < categories.size(); ++i) {
    const nlohmann::json& entry = categories[i];
    // Entries are counted from 1 for people reading the message: the third entry is "category
    // entry 3".
    std::string where = "category entry " + std::to_string(i + 1);
    std::string name = member_text(member(entry, "name", where));
    std::string id = member_text(member(entry, "id", where));
    // The line is printed before the entry is kept. If entry k fails, the lines for entries 1 to
    // k-1 are already out and nothing is returned.
    console::line(name + " (" + id + ")");
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace ferry::blog
