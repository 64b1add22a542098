// What a user gets from an install: the installed tree and binary, the manual page and the bash
// completion, each checked against what `ferry --help` says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "support/helpers.hpp"
#include "support/install_support.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> as_set(const std::vector<std::string>& items) {
  return {items.begin(), items.end()};
}

TEST(Install, PrefixHoldsTheProgramItsPagesAndTheExampleAndNoTests) {
  TempDir prefix;
  ProcessResult install =
      run_command({"cmake", "--install", FERRY_BUILD_DIR, "--prefix", prefix.path().string()}, {});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  for (const char* file :
       {"bin/ferry", "share/man/man1/ferry.1", "share/bash-completion/completions/ferry",
        "share/doc/ferry/info.conf.example", "share/doc/ferry/copyright"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(fs::is_regular_file(prefix / file));
  }
  EXPECT_NE(fs::status(prefix / "bin/ferry").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  // Only ferry's own files: no test, benchmark or sandbox program comes along.
  std::vector<std::string> programs;
  for (const auto& entry : fs::directory_iterator(prefix / "bin")) {
    programs.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(programs, ::testing::ElementsAre("ferry"));
  for (const auto& entry : fs::recursive_directory_iterator(prefix.path())) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with("_test") || name.ends_with("_bench") || name == "ferry-sandbox")
        << entry.path();
  }

  // The installed binary runs from anywhere, without an info.conf.
  TempDir elsewhere;
  ProcessOptions options;
  options.cwd = elsewhere.path();
  const std::string ferry = (prefix / "bin/ferry").string();
  ProcessResult version = run_command({ferry, "--version"}, options);
  EXPECT_EQ(version.status, 0) << version.err;
  ASSERT_FALSE(split_lines(version.out).empty());
  EXPECT_EQ(split_lines(version.out)[0], "ferry " FERRY_VERSION);
  EXPECT_NE(version.out.find("libcurl "), std::string::npos) << version.out;
  ProcessResult help = run_command({ferry, "--help"}, options);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Usage: ferry"), std::string::npos) << help.out;

  // The installed example is a complete settings file that asks for no unused secret.
  const std::string example = read_file(prefix / "share/doc/ferry/info.conf.example");
  EXPECT_EQ(example, read_file(fs::path(FERRY_SOURCE_DIR) / "info.conf.example"));
  settings::Settings s = settings::parse_settings(example, "info.conf.example");
  EXPECT_EQ(s.tistory_id, "");
  EXPECT_EQ(s.tistory_passwd, "");
  EXPECT_EQ(s.chromedriver, "");
  EXPECT_EQ(s.access_token, "");
}

// bash-completion finds the installed script by the command's name under the prefix's share/
// (its loader returns 124, "completion changed, try again", when it loaded one).
TEST(Install, BashCompletionLoadsTheInstalledScript) {
  const fs::path loader = "/usr/share/bash-completion/bash_completion";
  if (!fs::exists(loader)) GTEST_SKIP() << "bash-completion is not installed (" << loader << ")";
  TempDir prefix;
  ProcessResult install =
      run_command({"cmake", "--install", FERRY_BUILD_DIR, "--prefix", prefix.path().string()}, {});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  ProcessOptions options;
  options.env["XDG_DATA_DIRS"] = (prefix / "share").string();
  options.env["BASH_COMPLETION_USER_DIR"] = (prefix / "none").string();
  ProcessResult loaded = run_command(
      {"bash", "-c", "source \"$0\" && { _completion_loader ferry; complete -p ferry; }",
       loader.string()},
      options);
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_EQ(loaded.out, "complete -F _ferry ferry\n");
}

class ManPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_tool("man")) return;
    ProcessOptions options;
    // One line per paragraph and plain ASCII: no word is hyphenated at a line's end.
    options.env["MANWIDTH"] = "5000";
    options.env["LC_ALL"] = "C";
    ProcessResult r = run_command({"man", "--warnings", "-l", man_page()}, options);
    render_ = new ProcessResult(r);
  }
  static void TearDownTestSuite() {
    delete render_;
    render_ = nullptr;
  }
  void SetUp() override {
    if (render_ == nullptr) GTEST_SKIP() << "man (man-db) is not installed";
  }
  static std::string man_page() { return FERRY_BUILD_DIR "/ferry.1"; }
  static ProcessResult* render_;
};
ProcessResult* ManPage::render_ = nullptr;

TEST_F(ManPage, RendersWithoutWarnings) {
  EXPECT_EQ(render_->status, 0);
  EXPECT_EQ(render_->err, "");
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "GLOBAL OPTIONS", "SUBCOMMANDS",
                              "SETTINGS", "FILES", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"}) {
    EXPECT_THAT(split_lines(render_->out), ::testing::Contains(section));
  }
}

TEST_F(ManPage, NamesEverySubcommandAndOptionThatHelpNames) {
  const std::string page = render_->out;
  std::vector<std::string> lines = split_lines(page);
  const HelpText top = ferry_help({});
  ASSERT_FALSE(top.subcommands.empty());
  for (const std::string& option : top.options) {
    EXPECT_NE(page.find(option), std::string::npos) << option;
  }
  // The SUBCOMMANDS section: each has an entry of its own, a tag line that starts with its name.
  std::vector<std::string> entries;
  bool in_section = false;
  for (const std::string& line : lines) {
    if (!line.empty() && line[0] != ' ') in_section = line == "SUBCOMMANDS";
    if (in_section && line.starts_with("       ") && line.size() > 7 && line[7] != ' ') {
      entries.push_back(line.substr(7, line.find(' ', 7) - 7));
    }
  }
  for (const std::string& subcommand : top.subcommands) {
    SCOPED_TRACE(subcommand);
    EXPECT_THAT(entries, ::testing::Contains(subcommand));
    for (const std::string& option : ferry_help({subcommand}).options) {
      EXPECT_NE(page.find(option), std::string::npos) << option;
    }
  }
  EXPECT_EQ(as_set(entries), as_set(top.subcommands));
  // The settings keys the example holds are all described.
  for (const std::string& line :
       split_lines(read_file(fs::path(FERRY_SOURCE_DIR) / "info.conf.example"))) {
    if (line.empty() || line[0] == '#' || line[0] == '[') continue;
    std::string key = line.substr(0, line.find_first_of(" =:"));
    EXPECT_NE(page.find(key), std::string::npos) << key;
  }
}

// The completion function called as bash calls it: COMP_WORDS and COMP_CWORD set, COMPREPLY read.
std::set<std::string> complete(const std::vector<std::string>& words, const fs::path& cwd = {}) {
  std::string script =
      "source \"$0\" || exit 9\n"
      "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMPREPLY=()\n"
      "_ferry\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::vector<std::string> argv = {"bash", "-c", script,
                                   std::string(FERRY_SOURCE_DIR) + "/completions/ferry.bash"};
  argv.insert(argv.end(), words.begin(), words.end());
  ProcessOptions options;
  options.cwd = cwd;
  ProcessResult r = run_command(argv, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::set<std::string> offered;
  for (const std::string& line : split_lines(r.out)) {
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

TEST(Completion, OffersWhatHelpNames) {
  const HelpText top = ferry_help({});
  EXPECT_EQ(complete({"ferry", ""}), as_set(top.subcommands));
  EXPECT_EQ(complete({"ferry", "--"}), as_set(top.options));
  EXPECT_EQ(complete({"ferry", "--blog-origin", "https://x", "--"}), as_set(top.options));
  for (const std::string& subcommand : top.subcommands) {
    SCOPED_TRACE(subcommand);
    EXPECT_EQ(complete({"ferry", subcommand, "--"}), as_set(ferry_help({subcommand}).options));
    EXPECT_EQ(complete({"ferry", "--ca-file", "ca.pem", subcommand, "--"}),
              as_set(ferry_help({subcommand}).options));
  }
  // A service of login and logout, and its own options.
  EXPECT_EQ(complete({"ferry", "login", ""}), (std::set<std::string>{"tistory", "wordpress"}));
  EXPECT_EQ(complete({"ferry", "logout", "t"}), std::set<std::string>{"tistory"});
  EXPECT_EQ(complete({"ferry", "logout", "w"}), std::set<std::string>{"wordpress"});
  for (const char* command : {"login", "logout"}) {
    for (const char* service : {"tistory", "wordpress"}) {
      SCOPED_TRACE(std::string(command) + " " + service);
      EXPECT_EQ(complete({"ferry", command, service, "--"}),
                as_set(ferry_help({command, service}).options));
    }
  }
  EXPECT_EQ(complete({"ferry", "mi"}), std::set<std::string>{"migrate"});
  EXPECT_EQ(complete({"ferry", "migrate", "--all", "--re"}),
            std::set<std::string>{"--retry-pending"});
  EXPECT_EQ(complete({"ferry", "migrate", "--ag"}), std::set<std::string>{"--again"});
}

TEST(Completion, FileNamesWhereAFileIsExpectedAndNowhereElse) {
  TempDir dir;
  dir.write("photo.jpg", "");
  dir.write("post.html", "");
  const std::set<std::string> files = {"photo.jpg", "post.html"};
  const std::set<std::string> none;
  struct Case {
    std::vector<std::string> words;
    std::set<std::string> offered;
  };
  const std::vector<Case> cases = {
      {{"ferry", "--ca-file", ""}, files},
      {{"ferry", "--ca-file", "=", "ph"}, {"photo.jpg"}},
      {{"ferry", "upload", ""}, files},
      {{"ferry", "upload", "photo.jpg", ""}, none},
      {{"ferry", "write", ""}, none},
      {{"ferry", "write", "My trip", ""}, none},
      {{"ferry", "write", "My trip", "1700000000", "po"}, {"post.html"}},
      {{"ferry", "download", ""}, none},
      {{"ferry", "download", "https://example.com/a.jpg", ""}, files},
      {{"ferry", "--community-origin", "https://x", "download", "https://x/a", ""}, files},
      {{"ferry", "migrate", "--all", "--journal", ""}, files},
      {{"ferry", "migrate", "--all", "--categories", "po"}, {"post.html"}},
      {{"ferry", "status", "--journal", ""}, files},
      {{"ferry", "status", ""}, none},
      {{"ferry", "migrate", "--all", "--user", ""}, none},
      {{"ferry", "articles", "--user", ""}, none},
      {{"ferry", "--blog-origin", ""}, none},
      {{"ferry", "posts", ""}, none},
      {{"ferry", "login", "tistory", "--browser", ""}, files},
      {{"ferry", "login", "tistory", ""}, none},
      {{"ferry", "--blog-site", ""}, none},
      {{"ferry", "migrate", "--all", "--to", ""}, {"tistory-api", "tistory-web", "wordpress"}},
      {{"ferry", "migrate", "--all", "--to", "=", "tistory-w"}, {"tistory-web"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(complete(c.words, dir.path()), c.offered);
  }
}

}  // namespace
}  // namespace ferry::testing
