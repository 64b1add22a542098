// What a user gets from an install: the installed tree and binary, the manual page and the bash
// completion, each checked against what `ferry --help` says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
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

// The install builds the manual page a build left out: a tree only configured, built not at all,
// installs the page (its component "man") all the same, the same page the full build made.
TEST(Install, BuildsTheManualPageABuildLeftOut) {
  TempDir tree;
  TempDir prefix;
  ProcessResult configured =
      run_command({"cmake", "-S", FERRY_SOURCE_DIR, "-B", tree.path().string(), "-G", "Ninja",
                   "-DFERRY_BUILD_TESTS=OFF", "-DFERRY_BUILD_BENCH=OFF"},
                  {});
  ASSERT_EQ(configured.status, 0) << configured.out << configured.err;
  ASSERT_FALSE(fs::exists(tree / "ferry.1"));
  ProcessResult install = run_command({"cmake", "--install", tree.path().string(), "--component",
                                       "man", "--prefix", prefix.path().string()},
                                      {});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(read_file(prefix / "share/man/man1/ferry.1"), read_file(FERRY_BUILD_DIR "/ferry.1"));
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

// The help texts of the command and of every subcommand, as the words before --help ({}: the
// command's own).
std::vector<std::vector<std::string>> every_help() {
  std::vector<std::vector<std::string>> all{{}};
  for (const std::string& subcommand : ferry_help({}).subcommands) {
    all.push_back({subcommand});
    for (const std::string& inner : ferry_help({subcommand}).subcommands) {
      all.push_back({subcommand, inner});
    }
  }
  return all;
}

// The forms `ferry SUBCOMMAND --help` lists after "Forms:", each "ferry …" line.
std::vector<std::string> forms_in_help(const std::string& subcommand) {
  ProcessResult r = run_ferry({subcommand, "--help"}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> forms;
  bool in_forms = false;
  for (const std::string& line : split_lines(r.out)) {
    if (!line.starts_with(" ")) in_forms = line == "Forms:";
    if (in_forms && line.starts_with("  ferry ")) forms.push_back(line.substr(2));
  }
  return forms;
}

// `text` with every run of blanks and line breaks as one blank.
std::string one_spaced(const std::string& text) {
  return std::regex_replace(text, std::regex("[ \\t\\n]+"), " ");
}

// What the README writes in code: its table cells escape "|".
std::string readme_text() {
  return std::regex_replace(read_file(fs::path(FERRY_SOURCE_DIR) / "README.md"),
                            std::regex("\\\\\\|"), "|");
}

// The synopses of migrate and schedule that their help gives stand word for word in the README
// and as the manual page's entries; and the three promise the same of your secrets.
TEST_F(ManPage, TheSynopsesAndThePromiseAreTheHelpsAndTheReadmes) {
  const std::vector<std::string> lines = split_lines(render_->out);
  const std::set<std::string> entries = [&lines] {
    std::set<std::string> out;
    for (const std::string& line : lines) {
      if (line.starts_with("       ") && line.size() > 7 && line[7] != ' ')
        out.insert(line.substr(7));
    }
    return out;
  }();
  const std::string readme = readme_text();
  for (const char* subcommand : {"migrate", "schedule"}) {
    SCOPED_TRACE(subcommand);
    const std::vector<std::string> forms = forms_in_help(subcommand);
    EXPECT_FALSE(forms.empty());
    for (const std::string& form : forms) {
      EXPECT_NE(readme.find("`" + form + "`"), std::string::npos) << form;
      EXPECT_THAT(entries, ::testing::Contains(form.substr(std::string("ferry ").size())));
    }
  }
  ProcessResult top = run_ferry({"--help"}, {});
  std::string promise;
  for (const std::string& line : split_lines(top.out)) {
    if (line.starts_with("No output, error or file")) promise = line;
  }
  ASSERT_FALSE(promise.empty()) << top.out;
  promise.pop_back();  // its full stop: the manual page's sentence goes on
  EXPECT_NE(one_spaced(std::regex_replace(readme, std::regex("`"), "")).find(promise),
            std::string::npos)
      << promise;
  EXPECT_NE(one_spaced(render_->out).find(promise), std::string::npos) << promise;
}

// Each value an option takes is shown for what it is (FILE, DIR, N, URL…) in every help, never
// as the type CLI11 keeps it in.
TEST(Help, EachValueIsShownForWhatItIs) {
  const std::regex type_name("\\b(TEXT|UINT|INT|FLOAT|DOUBLE|BOOLEAN|POSITIVE|NONNEGATIVE)\\b");
  for (const std::vector<std::string>& words : every_help()) {
    SCOPED_TRACE(::testing::PrintToString(words));
    std::vector<std::string> args = words;
    args.emplace_back("--help");
    ProcessResult r = run_ferry(args, {});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& line : split_lines(r.out)) {
      EXPECT_FALSE(std::regex_search(line, type_name)) << line;
    }
  }
  struct Case {
    std::vector<std::string> words;
    std::string option;
    std::string shown;
  };
  const std::string dest = "DEST:{tistory-web,wordpress,tistory-api}";
  const std::vector<Case> cases = {
      {{}, "--blog-origin", "URL"},
      {{}, "--community-origin", "URL"},
      {{}, "--blog-site", "URL"},
      {{}, "--ca-file", "FILE"},
      {{"migrate"}, "--user", "ID"},
      {{"migrate"}, "--from-archive", "DIR"},
      {{"migrate"}, "--journal", "FILE"},
      {{"migrate"}, "--categories", "FILE"},
      {{"migrate"}, "--limit", "N"},
      {{"migrate"}, "--to", dest},
      {{"migrate"}, "--status", "STATUS:{publish,draft,private}"},
      {{"migrate"}, "--featured-image", "IMAGE:{first,none}"},
      {{"archive"}, "--user", "ID"},
      {{"archive"}, "--out", "DIR"},
      {{"archive"}, "--format", "FORMAT:{html,markdown}"},
      {{"status"}, "--journal", "FILE"},
      {{"status"}, "--from-archive", "DIR"},
      {{"schedule"}, "--from-archive", "DIR"},
      {{"schedule"}, "--to", dest},
      {{"schedule"}, "--limit", "N"},
      {{"schedule"}, "--at", "HH:MM"},
      {{"schedule"}, "--journal", "FILE"},
      {{"schedule"}, "--categories", "FILE"},
      {{"articles"}, "--user", "ID"},
      {{"login", "tistory"}, "--browser", "PATH"},
      {{"login", "wordpress"}, "--site", "URL"},
      {{"login", "wordpress"}, "--user", "NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words) + " " + c.option);
    const HelpText help = ferry_help(c.words);
    ASSERT_TRUE(help.placeholders.contains(c.option));
    EXPECT_EQ(help.placeholders.at(c.option), c.shown);
  }
}

// The help's first line tells a newcomer what bare `ferry` is and where a move starts; its
// subcommands begin with a move's road and end with the closed Open API's commands.
TEST(Help, FirstLineAndOrderLeadAwayFromTheClosedOpenApi) {
  ProcessResult top = run_ferry({"--help"}, {});
  ASSERT_EQ(top.status, 0) << top.err;
  ASSERT_FALSE(split_lines(top.out).empty());
  EXPECT_EQ(split_lines(top.out)[0],
            "ferry alone, with no subcommand, runs the start-up of the blog's Open API, which the "
            "service closed in February 2024; to move your articles today, start with: ferry "
            "login tistory");
  const std::vector<std::string> subcommands = ferry_help({}).subcommands;
  ASSERT_GE(subcommands.size(), 5u);
  EXPECT_EQ(subcommands.front(), "migrate");
  EXPECT_EQ(std::vector<std::string>(subcommands.end() - 5, subcommands.end()),
            (std::vector<std::string>{"info", "posts", "categories", "upload", "write"}));
  for (const std::string& line : split_lines(top.out)) {
    for (const char* closed : {"info", "posts", "categories", "upload", "write"}) {
      if (line.starts_with("  " + std::string(closed) + " ")) {
        EXPECT_NE(line.find("Open API (closed): "), std::string::npos) << line;
      }
    }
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

// Where an option takes one of a few words, the completion offers those its help names, in every
// subcommand.
TEST(Completion, OffersTheValuesHelpNames) {
  std::set<std::string> seen;
  for (const std::vector<std::string>& words : every_help()) {
    for (const auto& [option, values] : ferry_help(words).values) {
      SCOPED_TRACE(::testing::PrintToString(words) + " " + option);
      seen.insert(option);
      std::vector<std::string> typed = {"ferry"};
      typed.insert(typed.end(), words.begin(), words.end());
      typed.push_back(option);
      typed.emplace_back("");
      EXPECT_EQ(complete(typed), as_set(values));
      typed.back() = values.back().substr(0, values.back().size() - 1);
      EXPECT_EQ(complete(typed), std::set<std::string>{values.back()});
    }
  }
  EXPECT_EQ(seen, (std::set<std::string>{"--to", "--status", "--featured-image", "--format"}));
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
