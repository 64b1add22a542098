// The destinations' table is the one list of destinations: `--to`'s choices and help follow from
// it, and the completion and the manual page, written by hand, name every destination in it,
// and every sign-in one keeps.
#include "app/destinations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace ferry::testing
