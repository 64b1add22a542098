// The layers of src/ point one way, as ARCHITECTURE.md draws them, read from the #include lines
// of every source: app/ on top, included by nothing else; platform/ at the bottom, including
// nothing outside itself; the pipeline knowing no source, destination, settings or front end;
// a destination knowing no other destination (the archive may know the community site, whose
// articles it holds). A folder the table does not name (a new room) may include anything but
// app/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// What every folder may not include but app/ itself.
constexpr std::string_view kTop = "app";
// In a rule, every folder of src/ but the rule's own.
constexpr std::string_view kAnyOther = "*";

struct Rule {
  std::string_view folder;
  std::vector<std::string_view> may_not_include;
};

const std::vector<Rule>& rules() {
  static const std::vector<Rule> table = {
      {"platform", {kAnyOther}},
      {"pipeline", {"community", "blog", "editor", "wordpress", "archive", "settings", "app"}},
      {"blog", {"editor", "wordpress", "archive"}},
      {"editor", {"blog", "wordpress", "archive"}},
      {"wordpress", {"blog", "editor", "archive"}},
      {"archive",
       {"blog", "editor", "wordpress"}},  // community/ it may: its articles came from there
  };
  return table;
}

// The path of an #include line ("pipeline/journal.hpp", "string"), or nothing for another line.
std::optional<std::string> included(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(7);
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (line.empty() || (line[0] != '"' && line[0] != '<')) return std::nullopt;
  const char close = line[0] == '"' ? '"' : '>';
  const std::size_t end = line.find(close, 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(1, end - 1));
}

// Whether `folder` may include `target` (both folders directly under src/).
bool allowed(const std::string& folder, const std::string& target) {
  if (target == folder) return true;
  if (target == kTop) return false;
  for (const Rule& rule : rules()) {
    if (rule.folder != folder) continue;
    for (std::string_view banned : rule.may_not_include) {
      if (banned == kAnyOther || banned == target) return false;
    }
  }
  return true;
}

// Every #include under `src` that crosses a layer the wrong way, one line each, sorted:
// "pipeline/a.cpp:3 includes archive/x.hpp".
Texts crossings(const fs::path& src) {
  std::set<std::string> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(src)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  Texts found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(src)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const fs::path relative = entry.path().lexically_relative(src);
    if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end()) {
      continue;  // a file directly under src/ belongs to no folder
    }
    const std::string folder = relative.begin()->string();
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::optional<std::string> path = included(line);
      if (!path) continue;
      const std::size_t slash = path->find('/');
      if (slash == std::string::npos) continue;
      const std::string target = path->substr(0, slash);
      if (folders.count(target) == 0 || allowed(folder, target)) continue;
      found.push_back(relative.generic_string() + ":" + std::to_string(number) + " includes " +
                      *path);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Layering, TheTreeKeepsItsLayers) {
  const fs::path src = fs::path(FERRY_SOURCE_DIR) / "src";
  EXPECT_EQ(crossings(src), Texts{});
  // The table names folders that are there: a renamed folder would leave its rule behind.
  for (const Rule& rule : rules()) {
    EXPECT_TRUE(fs::is_directory(src / std::string(rule.folder))) << rule.folder;
  }
}

// Each rule of the table, and the default, catches the include that breaks it, and lets the
// includes it allows be.
TEST(Layering, EveryCrossingIsFoundWithItsLine) {
  TempDir tree;
  const fs::path src = tree / "src";
  for (const char* folder :
       {"app", "archive", "blog", "community", "editor", "pipeline", "platform/text",
        "platform/sys", "schedule", "settings", "wordpress"}) {
    fs::create_directories(src / folder);
  }
  tree.write("src/app/main.cpp",
             "#include \"archive/source.hpp\"\n#include \"schedule/unit.hpp\"\n");
  tree.write("src/pipeline/batch.cpp",
             "#include <string>\n#include \"pipeline/batch.hpp\"\n#include "
             "\"platform/text/text.hpp\"\n  #  include  \"archive/ledger.hpp\"\n#include "
             "<settings/context.hpp>\n");
  tree.write("src/platform/text/text.cpp",
             "#include \"platform/sys/files.hpp\"\n#include <sys/stat.h>\n#include "
             "\"pipeline/article.hpp\"\n");
  tree.write("src/blog/posting.cpp",
             "#include \"pipeline/article.hpp\"\n#include \"wordpress/site.hpp\"\n");
  tree.write("src/archive/source.cpp",
             "#include \"community/markup.hpp\"\n#include \"editor/cookies.hpp\"\n");
  tree.write("src/schedule/unit.cpp",
             "#include \"pipeline/journal.hpp\"\n#include \"status/report.hpp\"\n#include "
             "\"app/cli.hpp\"\n");
  tree.write("src/community/page.cpp", "// #include \"app/cli.hpp\" is not an include\n");
  tree.write("src/settings/ini.hpp", "#include \"app/commands.hpp\"\n");
  tree.write("src/wordpress/notes.txt", "#include \"blog/posting.hpp\"\n");
  EXPECT_EQ(crossings(src), (Texts{
                                "archive/source.cpp:2 includes editor/cookies.hpp",
                                "blog/posting.cpp:2 includes wordpress/site.hpp",
                                "pipeline/batch.cpp:4 includes archive/ledger.hpp",
                                "pipeline/batch.cpp:5 includes settings/context.hpp",
                                "platform/text/text.cpp:3 includes pipeline/article.hpp",
                                "schedule/unit.cpp:3 includes app/cli.hpp",
                                "settings/ini.hpp:1 includes app/commands.hpp",
                            }));
}

}  // namespace
}  // namespace ferry::testing
