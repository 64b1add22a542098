#pragma once
// Reading what the blog's editor session answers: its /manage pages (the inline
// `window.Config = {…}`), its JSON replies, and the sign-in page it shows in their place once
// the session has ended. No network here, so that each reader can be tried on any text. A
// reply that does not fit fails with a ferry::Error of kind reply naming what was missing.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferry::editor {

// A JSON reply is read by json::read (platform/json): one nested more than 512 levels deep is
// refused before it is parsed.

// How deep the category tree may nest.
inline constexpr int kMaxCategoryDepth = 64;

// The blog's metadata from a /manage page's window.Config.
struct BlogConfig {
  std::string title;    // blog.title
  std::string domain;   // blog.domain, when given
  std::string blog_id;  // blog.blogSettings.blogId, in decimal, when given
};

// The member `key` of a reply's object that is a text, or a whole number written as digits.
std::optional<std::string> text_or_number(const nlohmann::json& object, const char* key);

// Whether `body` is the sign-in page (or a page that sends the browser to it): it names
// accounts.kakao.com, /auth/login or the id "loginKey".
bool is_sign_in_page(std::string_view body);

// The text of the object literal assigned to window.Config in `page`, braces included, read up
// to its matching brace (braces inside strings skipped); empty when there is none.
std::string_view config_text(std::string_view page);

// The blog's metadata of a /manage page. Fails when the page holds no window.Config, when it is
// not a JSON object, or when it has no blog.title text.
BlogConfig read_blog_config(std::string_view page);

// One category of the tree, in the tree's order (a parent before its children).
struct Category {
  std::string id;     // in decimal, as the reply gives it (a number or a text)
  std::string name;
  std::string label;  // "parent/child" and the like; empty when absent
  int depth = 0;      // 0 for a top category
};

// The tree of a category.json reply: the list under "categories", each node with its id and
// name, and its "children" (a list, when present), flattened. Fails when the body is not JSON,
// nests too deep, or lacks the list or a node's id or name.
std::vector<Category> read_category_tree(std::string_view body);

}  // namespace ferry::editor
