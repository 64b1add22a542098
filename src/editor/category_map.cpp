/*
 * Maps each board's category name from a settings file to the blog's numeric category id. Labels
 * are built first from the tree's list. Each name is then looked up by label, and after that by
 * bare name. Every missing name is gathered so that one failure can name them all.
 */
#include "editor/category_map.hpp"

#include <cstddef>
#include <optional>

#include "platform/error.hpp"
#include "platform/text/one_line.hpp"

namespace ferry::editor {
namespace {

std::string quoted(const std::string& text) { return "'" + text::one_line(text) + "'"; }

// `items` quoted, joined by ", ".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + quoted(item);
  return out;
}

// The id of `category` as the post's JSON sends it.
long long id_of(const Category& category) {
  const std::string& id = category.id;
  // Only 1 to 18 plain digits pass, and any such number fits a long long, so stoll cannot
  // overflow. Signs, blanks and empty ids are refused.
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) {
    throw Error(Kind::reply, "the category tree gives the category " + quoted(category.name) +
                                 " the id " + quoted(id) + ", not a number");
  }
  return std::stoll(id);
}

// The index in `tree` of the category `name` means; nothing when none is. Fails when several
// categories have that name and none has it as its label.
std::optional<std::size_t> find_category(const std::vector<Category>& tree,
                                         const std::vector<std::string>& labels,
                                         const std::string& name, const std::string& where) {
  for (std::size_t i = 0; i < tree.size(); ++i) {
    // An exact label wins first, so "A/B" picks one child even when several categories are named
    // B.
    if (labels[i] == name) return i;
  }
  std::vector<std::size_t> named;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree[i].name == name) named.push_back(i);
  }
  // Then bare names are tried: none gives nothing, and exactly one is taken.
  if (named.size() <= 1) {
    return named.empty() ? std::nullopt : std::optional<std::size_t>(named.front());
  }
  std::vector<std::string> which;
  which.reserve(named.size());
  for (std::size_t i : named) which.push_back(labels[i]);
  throw Error(Kind::settings, where + ": the blog has " + std::to_string(named.size()) +
                                  " categories named " + quoted(name) + " (" + listed(which) +
                                  "): write the one meant by its label");
}

}  // namespace

std::vector<std::string> category_labels(const std::vector<Category>& tree) {
  std::vector<std::string> labels;
  // Resizing to the depth keeps only the names of shallower categories met before, so parents must
  // come before their children. Trace: A at depth 0 gives "A"; B at depth 1 cuts the path to ["A"]
  // and gives "A/B"; C at depth 0 empties it and gives "C".
  std::vector<std::string> path;  // the names of the categories above, by depth
  for (const Category& category : tree) {
    path.resize(static_cast<std::size_t>(category.depth));
    std::string joined;
    for (const std::string& parent : path) joined += parent + "/";
    labels.push_back(category.label.empty() ? joined + category.name : category.label);
    path.push_back(category.name);
  }
  return labels;
}

CategoryIds category_ids(const settings::BoardCategories& categories,
                         const std::vector<Category>& tree) {
  const std::vector<std::string> labels = category_labels(tree);
  // By line, so that what is missing is named in the file's order.
  std::map<int, std::pair<std::string, const settings::BoardCategory*>> by_line;
  for (const auto& [board, category] : categories.boards) {
    by_line.emplace(category.line, std::make_pair(board, &category));
  }
  CategoryIds ids;
  std::string missing;
  for (const auto& [line, entry] : by_line) {
    const std::string& name = entry.second->name;
    const std::string where = categories.file + ": line " + std::to_string(line);
    // find_category throws at once for an ambiguous name, which ends the loop before later missing
    // names are gathered.
    if (std::optional<std::size_t> found = find_category(tree, labels, name, where)) {
      ids.emplace(entry.first, id_of(tree[*found]));
    } else {
      missing +=
          (missing.empty() ? "" : ", ") + quoted(name) + " (line " + std::to_string(line) + ")";
    }
  }
  // Missing names are reported together and no map is returned, so no partial mapping is ever
  // used.
  if (!missing.empty()) {
    throw Error(Kind::settings, categories.file + ": the blog has no category " + missing +
                                    "; nothing was sent; the blog's categories: " +
                                    (tree.empty() ? std::string("none") : listed(labels)));
  }
  return ids;
}

}  // namespace ferry::editor
