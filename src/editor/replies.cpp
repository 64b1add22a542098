/*
 * Reads the editor session's replies without any network. A /manage page's window.Config literal
 * is cut out by a quote-aware brace scan, then parsed as JSON. A category.json reply is walked
 * recursively into one flat list that keeps each node's depth. The sign-in page is recognised by
 * marker substrings alone. text_or_number is the shared way to take an id, name or title that may
 * come as a text or as a whole number, and every mismatch throws an Error of kind reply through
 * reply_error.
 */
#include "editor/replies.hpp"

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/json/json.hpp"

namespace ferry::editor {
namespace {

using nlohmann::json;

Error reply_error(const std::string& message) { return Error(Kind::reply, message); }

// Gives the member only when both the parent and the member are objects. Any other case gives
// nullptr, which callers treat as absent.
const json* object_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// Depth is checked on entry, so the top list (depth 0) through depth 64 is read, and a list at
// depth 65 throws even when it is empty. Each node is pushed before its children, which gives the
// parent-before-children order.
void walk(const json& nodes, int depth, std::vector<Category>& out) {
  if (depth > kMaxCategoryDepth) {
    throw reply_error("the category tree is nested more than " + std::to_string(kMaxCategoryDepth) +
                      " levels deep");
  }
  for (const json& node : nodes) {
    // The position counts every node flattened so far, nested ones included. After a parent with
    // two children, the next top node is "category 4".
    const std::string where = "category " + std::to_string(out.size() + 1);
    if (!node.is_object()) throw reply_error("the category tree: " + where + " is not an object");
    std::optional<std::string> id = text_or_number(node, "id");
    std::optional<std::string> name = text_or_number(node, "name");
    if (!id) throw reply_error("the category tree: " + where + " has no id");
    if (!name) throw reply_error("the category tree: " + where + " has no name");
    out.push_back({*id, *name, text_or_number(node, "label").value_or(""), depth});
    auto children = node.find("children");
    // An absent or null "children" makes the node a leaf, and only a list is walked.
    if (children == node.end() || children->is_null()) continue;
    if (!children->is_array()) {
      throw reply_error("the category tree: the children of " + where + " are not a list");
    }
    walk(*children, depth + 1, out);
  }
}

}  // namespace

// Integers, signed or unsigned, come back as their digits, so 42 gives "42" and -3 gives "-3".
// Floats, booleans, null, objects and arrays give nothing, just as a missing key does.
std::optional<std::string> text_or_number(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  return std::nullopt;
}

bool is_sign_in_page(std::string_view body) {
  // Any one of the markers is enough, wherever it appears in the body.
  for (std::string_view marker : {"accounts.kakao.com", "/auth/login", "id=\"loginKey\""}) {
    if (body.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// Every occurrence is tried in turn, and one not followed by optional whitespace, '=', optional
// whitespace and '{' is passed over. For example, window.Configs or window.Config.x. 13 is the
// length of "window.Config".
std::string_view config_text(std::string_view page) {
  for (size_t at = page.find("window.Config"); at != std::string_view::npos;
       at = page.find("window.Config", at + 1)) {
    size_t i = at + 13;
    while (i < page.size() &&
           (page[i] == ' ' || page[i] == '\t' || page[i] == '\n' || page[i] == '\r'))
      ++i;
    if (i >= page.size() || page[i] != '=') continue;
    ++i;
    while (i < page.size() &&
           (page[i] == ' ' || page[i] == '\t' || page[i] == '\n' || page[i] == '\r'))
      ++i;
    if (i >= page.size() || page[i] != '{') continue;
    const size_t start = i;
    int depth = 0;
    char quote = 0;
    for (; i < page.size(); ++i) {
      const char c = page[i];
      if (quote != 0) {
        // Inside a quote, a backslash skips the next character, so an escaped quote does not end
        // the string.
        if (c == '\\') {
          ++i;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        return page.substr(start, i - start + 1);
      }
    }
    // A literal whose braces never balance ends the search with empty, and later occurrences are
    // not tried.
    return {};
  }
  return {};
}

// Only blog.title is required; domain and blogId become empty when they are missing. A numeric
// blogId comes back as its digits.
BlogConfig read_blog_config(std::string_view page) {
  const std::string_view text = config_text(page);
  if (text.empty()) throw reply_error("the blog's page holds no window.Config");
  const json config = ferry::json::read(text, "the blog's window.Config");
  if (!config.is_object()) throw reply_error("the blog's window.Config is not a JSON object");
  const json* blog = object_member(config, "blog");
  if (blog == nullptr) throw reply_error("the blog's window.Config has no 'blog' object");
  std::optional<std::string> title = text_or_number(*blog, "title");
  if (!title) throw reply_error("the blog's window.Config has no blog.title");
  BlogConfig result;
  result.title = *title;
  result.domain = text_or_number(*blog, "domain").value_or("");
  if (const json* settings = object_member(*blog, "blogSettings")) {
    result.blog_id = text_or_number(*settings, "blogId").value_or("");
  }
  return result;
}

std::vector<Category> read_category_tree(std::string_view body) {
  const json reply = ferry::json::read(body, "the category reply");
  // A discarded value from the parse counts as "not JSON".
  if (reply.is_discarded()) throw reply_error("the category reply is not JSON");
  if (!reply.is_object()) throw reply_error("the category reply is not a JSON object");
  auto list = reply.find("categories");
  if (list == reply.end()) throw reply_error("the category reply has no 'categories'");
  if (!list->is_array()) throw reply_error("the category reply's 'categories' is not a list");
  std::vector<Category> out;
  walk(*list, 0, out);
  return out;
}

}  // namespace ferry::editor
