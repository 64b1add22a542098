// The destinations' table is the one list of destinations: `--to`'s choices and help follow from
// it, and the completion and the manual page, written by hand, name every destination in it,
// and every sign-in one keeps; no source outside a destination's folder and the table names one.
#include "app/destinations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

const std::filesystem::path kSource = std::filesystem::path(FERRY_SOURCE_DIR);

// The words of the line of `text` that holds `marker`, after it, up to `end`.
std::set<std::string> words_after(const std::string& text, const std::string& marker,
                                  const std::string& end) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  std::istringstream words(text.substr(start, text.find(end, start) - start));
  std::set<std::string> out;
  for (std::string word; words >> word;) out.insert(word);
  return out;
}

TEST(Destinations, TheCompletionAndTheManualPageNameEveryOne) {
  const std::string completion = read_file(kSource / "completions/ferry.bash");
  const std::string manual = read_file(kSource / "doc/ferry.1.scd");
  const plugin::Plugins plugins = app::destination_plugins();
  ASSERT_FALSE(plugins.empty());
  EXPECT_EQ(plugins.front()->name(), "tistory-web") << "the default";

  std::set<std::string> names, services;
  for (const auto& plugin : plugins) {
    names.emplace(plugin->name());
    if (plugin->session()) services.emplace(plugin->login_name());
  }
  // `--to`'s words in the completion, and in the manual page's entry for it.
  const size_t to = completion.find("    --to) echo \"");
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(words_after(completion.substr(to), "echo \"", "\""), names);
  std::set<std::string> documented;
  for (const std::string& word : words_after(manual, "*--to* ", "\n")) {
    if (word != "|") documented.insert(word.substr(1, word.size() - 2));  // _name_
  }
  EXPECT_EQ(documented, names);
  EXPECT_EQ(words_after(completion, "_ferry_services=\"", "\""), services);
  for (const std::string& service : services) {
    SCOPED_TRACE(service);
    EXPECT_NE(manual.find("\n*login " + service + "*"), std::string::npos);
    EXPECT_NE(manual.find("\n*logout " + service + "*"), std::string::npos);
  }
  // The help names each, the default first.
  const std::string help = app::destinations_help(plugins);
  EXPECT_EQ(help,
            "Where to publish: tistory-web (the blog's own editor, signed in by ferry login "
            "tistory; the default), wordpress (the site `ferry login wordpress` signed in to) or "
            "tistory-api (the blog's Open API, closed by the service in February 2024)");
}

// `text` without its comments: lines that are one, and those after code ("  // ").
std::string without_comments(const std::string& text) {
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const size_t code = line.find_first_not_of(' ');
    if (code != std::string::npos && line.compare(code, 2, "//") == 0) continue;
    if (const size_t after = line.find("  // "); after != std::string::npos) line.resize(after);
    out += line + "\n";
  }
  return out;
}

// A destination is its folder and one line of the table: no other source includes its folder,
// names its namespace, or names it as --to and ferry login take it.
TEST(Destinations, NoSourceOutsideTheirFoldersAndTheTableNamesOne) {
  const std::filesystem::path src = kSource / "src";
  const std::filesystem::path table = src / "app" / "destinations.cpp";
  // The front end's top-level help (its overview and examples) and the Open API's own commands
  // (info, posts, categories, upload, write, and the start-up's token) still name the blog.
  const std::set<std::filesystem::path> not_yet = {
      src / "app" / "cli.cpp", src / "app" / "query_commands.cpp", src / "app" / "startup.cpp",
      src / "app" / "upload_command.cpp", src / "app" / "write_command.cpp"};
  // Each destination's folder, and the words that name it.
  const std::map<std::string, std::vector<std::string>> folders = {
      {"editor", {"tistory-web", "login tistory", "logout tistory"}},
      {"wordpress", {"--to wordpress", "login wordpress", "logout wordpress"}},
      {"blog", {"tistory-api"}}};
  std::set<std::string> named_in_table;
  for (const auto& plugin : app::destination_plugins()) named_in_table.emplace(plugin->name());
  EXPECT_EQ(named_in_table, (std::set<std::string>{"tistory-web", "wordpress", "tistory-api"}))
      << "each destination of the table has its folder and its words here";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || entry.path() == table || not_yet.contains(entry.path())) {
      continue;
    }
    const std::filesystem::path relative = entry.path().lexically_relative(src);
    const std::string folder = relative.begin()->string();
    const std::string text = without_comments(read_file(entry.path()));
    ++files;
    for (const auto& [name, words] : folders) {
      if (folder == name) continue;
      for (const std::string& word :
           std::vector<std::string>{"#include \"" + name + "/", name + "::"}) {
        EXPECT_EQ(text.find(word), std::string::npos) << relative << " names " << word;
      }
      for (const std::string& word : words) {
        EXPECT_EQ(text.find(word), std::string::npos) << relative << " names " << word;
      }
    }
  }
  EXPECT_GT(files, 100u);
}

}  // namespace
}  // namespace ferry::testing
