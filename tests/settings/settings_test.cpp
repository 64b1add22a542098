// Reading info.conf into the settings record: the thirteen keys looked up in their sections, the
// first one missing reported, delay and agent checked, the keys each command needs, and the file
// itself read from the working directory. The file's dialect (sections, continuations,
// references) is ini_test's.
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/failure.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

using settings::Needs;
using settings::parse_settings;
using settings::Settings;
using settings::SettingsError;

// Every value that could be a secret holds "SECRET", so a report can be checked for leaks.
// [tistory] is on line 1, [common] on line 6, [tistory_api] on line 9; 16 lines in all.
const std::string kTistory =
    "[tistory]\n"
    "tistory_id = me@example.com\n"
    "tistory_passwd = pw-SECRET\n"
    "blog_name = myblog\n"
    "redirect_uri = https://myblog.tistory.com/callback\n";
// The cases edit the exact line "agent = Mozilla/5.0" to try other agents, so edit() throws if
// that text changes.
const std::string kCommon =
    "[common]\n"
    "agent = Mozilla/5.0\n"
    "chromedriver = /usr/bin/chromedriver\n";
// Secret_Key is spelled with capitals, yet a key line may give it in any case because keys match
// lower-cased. delay is the one value converted to a number.
const std::string kApi =
    "[tistory_api]\n"
    "client_id = cid\n"
    "Secret_Key = sk-SECRET\n"
    "code = code-SECRET\n"
    "access_token = token-SECRET\n"
    "delay = 3\n"
    "visibility = 3\n"
    "category = 12\n";
const std::string kFull = kTistory + kCommon + kApi;

// Field name and value as field() shows it.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Every field of kFull.
const Fields kFullFields = {{"tistory_id", "me@example.com"},
                            {"tistory_passwd", "pw-SECRET"},
                            {"blog_name", "myblog"},
                            {"redirect_uri", "https://myblog.tistory.com/callback"},
                            {"agent", "Mozilla/5.0"},
                            {"chromedriver", "/usr/bin/chromedriver"},
                            {"client_id", "cid"},
                            {"Secret_Key", "sk-SECRET"},
                            {"code", "code-SECRET"},
                            {"access_token", "token-SECRET"},
                            {"delay", "3"},
                            {"visibility", "3"},
                            {"category", "12"}};

// `text` with the first `from` replaced by `to`; `from` must occur.
std::string edit(std::string text, const std::string& from, const std::string& to) {
  // Throws rather than returning the text unchanged, so a case whose `from` no longer matches
  // fails instead of quietly testing the unedited file.
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("edit: '" + from + "' not in the text");
  return text.replace(at, from.size(), to);
}

// Turns kFull's LF ends into CR LF for the file-loading test.
std::string replace_all(const std::string& text, char from, const std::string& to) {
  std::string out;
  for (char c : text) {
    if (c == from) {
      out += to;
    } else {
      out += c;
    }
  }
  return out;
}

// Maps a name as spelled in Fields to the Settings member it reads. An unknown name throws
// logic_error, so a misspelt case fails rather than passing unchecked.
std::string field(const Settings& s, const std::string& name) {
  const std::vector<std::pair<std::string, const std::string*>> text_fields = {
      {"tistory_id", &s.tistory_id},
      {"tistory_passwd", &s.tistory_passwd},
      {"blog_name", &s.blog_name},
      {"redirect_uri", &s.redirect_uri},
      {"agent", &s.agent},
      {"chromedriver", &s.chromedriver},
      {"client_id", &s.client_id},
      {"Secret_Key", &s.Secret_Key},
      {"code", &s.code},
      {"access_token", &s.access_token},
      {"visibility", &s.visibility},
      {"category", &s.category}};
  // delay is the only member that is not text, so it is shown through std::to_string. category is
  // text, yet an empty category is expected to read as "0".
  if (name == "delay") return std::to_string(s.delay);
  for (const auto& [n, value] : text_fields) {
    if (n == name) return *value;
  }
  throw std::logic_error("no field " + name);
}

// One info.conf text read for a command that needs `needs`: the fields it reads as, or the whole
// report it is refused with.
struct Case {
  std::string name;
  // Which keys the command requires; Needs::everything demands all thirteen.
  Needs needs;
  std::string text;
  Fields fields;      // expected when it reads
  std::string error;  // the whole message of the SettingsError; empty: the text reads
};

// A report is one line, names no secret and holds no control character.
void expect_clean(const std::string& report) {
  // Built with an explicit length of 6 so the trailing NUL is among the characters searched for; a
  // plain literal would end before it.
  EXPECT_EQ(report.find_first_of(std::string("\r\n\t\x1b\x7f\0", 6)), std::string::npos) << report;
  EXPECT_EQ(report.find("SECRET"), std::string::npos) << report;
}

// Unlike ini_test's check, only the listed fields are compared, so a case names just the fields it
// varies. Expected errors omit the "settings: " prefix but include the file name.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      try {
        // parse_settings is given the text directly; reading the file from disk is covered by the
        // last test.
        const Settings s = parse_settings(c.text, "info.conf", c.needs);
        for (const auto& [name, expected] : c.fields) EXPECT_EQ(field(s, name), expected) << name;
      } catch (const SettingsError& e) {
        ADD_FAILURE() << "did not load: " << e.what();
      }
      continue;
    }
    const std::string report =
        failure_of<SettingsError>([&] { parse_settings(c.text, "info.conf", c.needs); });
    EXPECT_EQ(report, "settings: " + c.error);
    expect_clean(report);
  }
}

TEST(Settings, EveryKeyIsReadFromItsSection) {
  // With delay removed from [tistory_api], DEFAULT lends 9 and redirect_uri expands "%(host)s".
  // "100%" in [other] would be refused if expanded, so reading it shows only the looked-up keys
  // are expanded.
  expect_cases({
      {"a complete file", Needs::everything, kFull, kFullFields, ""},
      {"every value empty but delay, an empty category read as 0",
       Needs::everything,
       "[tistory]\ntistory_id =\ntistory_passwd =\nblog_name =\nredirect_uri =\n"
       "[common]\nagent =\nchromedriver:\n"
       "[tistory_api]\nclient_id =\nSecret_Key =\ncode =\naccess_token =\ndelay = 0\n"
       "visibility =\ncategory =\n",
       {{"tistory_id", ""},
        {"tistory_passwd", ""},
        {"blog_name", ""},
        {"redirect_uri", ""},
        {"agent", ""},
        {"chromedriver", ""},
        {"client_id", ""},
        {"Secret_Key", ""},
        {"code", ""},
        {"access_token", ""},
        {"delay", "0"},
        {"visibility", ""},
        {"category", "0"}},
       ""},
      {"keys in any case",
       Needs::everything,
       edit(edit(kFull, "Secret_Key = sk-SECRET", "SECRET_KEY = sk2-SECRET"), "tistory_id",
            "TiStOrY_iD"),
       {{"Secret_Key", "sk2-SECRET"}, {"tistory_id", "me@example.com"}},
       ""},
      {"keys lent by DEFAULT, references expanded",
       Needs::everything,
       "[DEFAULT]\nhost = myblog.tistory.com\ndelay = 9\n" +
           edit(edit(kFull, "delay = 3\n", ""), "https://myblog.tistory.com/callback",
                "https://%(host)s/cb?a=%%41"),
       {{"redirect_uri", "https://myblog.tistory.com/cb?a=%41"}, {"delay", "9"}},
       ""},
      {"extra sections and keys ignored, their values never expanded",
       Needs::everything,
       "[other]\nfoo = 100%\n" + edit(kFull, "category = 12", "category = 12\nnote = %(none)s"),
       {{"category", "12"}},
       ""},
      {"a fault of the file's dialect is reported as it is",
       Needs::everything,
       kFull + "[common]\nagent = again\n",
       {},
       "info.conf: line 17: section [common] is given a second time (first on line 6)"},
      {"a fault of a value's references names its key",
       Needs::everything,
       edit(kFull, "code = code-SECRET", "code = %(code)s-SECRET"),
       {},
       "info.conf: key 'code' in section [tistory_api]: its references nest more than 10 values "
       "deep (do they refer to each other in a loop?)"},
  });
}

// One key and the section it is read from.
struct Entry {
  std::string section, key;
};

// The thirteen keys in the order they are read.
const std::vector<Entry> kKeys = {
    {"tistory", "tistory_id"},       {"tistory", "tistory_passwd"}, {"tistory", "blog_name"},
    {"tistory", "redirect_uri"},     {"common", "agent"},           {"common", "chromedriver"},
    {"tistory_api", "client_id"},    {"tistory_api", "Secret_Key"}, {"tistory_api", "code"},
    {"tistory_api", "access_token"}, {"tistory_api", "delay"},      {"tistory_api", "visibility"},
    {"tistory_api", "category"}};

// A file with the three sections (but those in `without_sections`) holding the keys for which
// `keep` is true; every value is "1".
template <typename Keep>
std::string conf_with(Keep keep, const std::set<std::string>& without_sections = {}) {
  // The headers are written in the order tistory, common, tistory_api. Each is followed by its
  // kept keys in kKeys order, so a file can hold a section with none of its keys.
  std::string text;
  for (const std::string section : {"tistory", "common", "tistory_api"}) {
    if (without_sections.count(section) != 0) continue;
    text += "[" + section + "]\n";
    for (size_t i = 0; i < kKeys.size(); ++i) {
      // keep receives the key's index in kKeys, not its name.
      if (kKeys[i].section == section && keep(i)) text += kKeys[i].key + " = 1\n";
    }
  }
  return text;
}

// Keys are checked in kKeys order and the first absent one, or the first absent section, is the
// one reported. A key missing from [common] therefore wins over a later missing [tistory_api], and
// a missing [tistory] wins over a missing [common].
TEST(Settings, TheFirstMissingSectionOrKeyIsReported) {
  // Keeps every key.
  auto all = [](size_t) { return true; };
  Fields ones;
  for (const Entry& e : kKeys) ones.emplace_back(e.key, "1");
  std::vector<Case> cases = {
      {"every key there", Needs::everything, conf_with(all), ones, ""},
      {"an empty file", Needs::everything, "", {}, "info.conf: section [tistory] is missing"},
      {"only a comment",
       Needs::everything,
       "\n# only a comment\n",
       {},
       "info.conf: section [tistory] is missing"},
      {"no [tistory]",
       Needs::everything,
       conf_with(all, {"tistory"}),
       {},
       "info.conf: section [tistory] is missing"},
      {"no [common]",
       Needs::everything,
       conf_with(all, {"common"}),
       {},
       "info.conf: section [common] is missing"},
      {"no [tistory_api]",
       Needs::everything,
       conf_with(all, {"tistory_api"}),
       {},
       "info.conf: section [tistory_api] is missing"},
      {"no [common] and no [tistory]",
       Needs::everything,
       conf_with(all, {"common", "tistory"}),
       {},
       "info.conf: section [tistory] is missing"},
      {"a missing key comes before a later missing section",
       Needs::everything,
       conf_with([](size_t i) { return i != 5; }, {"tistory_api"}),
       {},
       "info.conf: key 'chromedriver' is missing in section [common]"},
      {"a header in another case is another section",
       Needs::everything,
       edit(kFull, "[tistory]", "[Tistory]"),
       {},
       "info.conf: section [tistory] is missing"},
      {"blanks inside the brackets count",
       Needs::everything,
       edit(kFull, "[common]", "[ common ]"),
       {},
       "info.conf: section [common] is missing"},
      {"DEFAULT does not stand in for a missing section",
       Needs::everything,
       "[DEFAULT]\n" + edit(kFull, "[tistory_api]\n", ""),
       {},
       "info.conf: section [tistory_api] is missing"},
      {"a [default] header is an ordinary section",
       Needs::everything,
       "[default]\ndelay = 9\n" + edit(kFull, "delay = 3\n", ""),
       {},
       "info.conf: key 'delay' is missing in section [tistory_api]"},
  };
  // For each key, two files must give the same report: one lacking only that key and one holding
  // only the keys before it. With missing = 4 (agent), the second file has the four [tistory] keys
  // and empty [common] and [tistory_api] headers, so the key is reported, not a section.
  for (size_t missing = 0; missing < kKeys.size(); ++missing) {
    const std::string expected = "info.conf: key '" + kKeys[missing].key +
                                 "' is missing in section [" + kKeys[missing].section + "]";
    cases.push_back({"without " + kKeys[missing].key,
                     Needs::everything,
                     conf_with([&](size_t i) { return i != missing; }),
                     {},
                     expected});
    cases.push_back({"only the keys before " + kKeys[missing].key,
                     Needs::everything,
                     conf_with([&](size_t i) { return i < missing; }),
                     {},
                     expected});
  }
  expect_cases(cases);
}

// delay takes an optional sign and digits, with spaces and tabs trimmed but no other blank. It
// must fit a signed 64-bit integer and be 0 or more, and "-0" and "007" read as 0 and 7. The
// report quotes the value with control characters escaped.
TEST(Settings, DelayIsAWholeNumberOfSecondsNotNegative) {
  // "delay = %(d)s0" with d = 1 expands to "10" before conversion. With "delay = x" and visibility
  // removed, the delay fault is reported, so delay is converted as soon as it is read.
  expect_cases({
      {"delay -3",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = -3"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, but it is "
       "'-3'"},
      {"delay -0", Needs::everything, edit(kFull, "delay = 3", "delay = -0"), {{"delay", "0"}}, {}},
      {"delay between spaces and tabs",
       Needs::everything,
       edit(kFull, "delay = 3", "delay =\t 5 \t"),
       {{"delay", "5"}},
       {}},
      {"delay followed by a form feed",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = 5\f"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '5\\x0C'"},
      {"delay after a vertical tab",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = \v5"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '\\x0B5'"},
      {"delay 007",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = 007"),
       {{"delay", "7"}},
       {}},
      {"delay +4", Needs::everything, edit(kFull, "delay = 3", "delay = +4"), {{"delay", "4"}}, {}},
      {"delay the smallest number",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = -9223372036854775808"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, but it is "
       "'-9223372036854775808'"},
      {"delay the largest number",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = 9223372036854775807"),
       {{"delay", "9223372036854775807"}},
       {}},
      {"delay through a reference",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = %(d)s0\nd = 1"),
       {{"delay", "10"}},
       {}},
      {"delay 2.5",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = 2.5"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '2.5'"},
      {"delay 5s",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = 5s"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '5s'"},
      {"delay empty",
       Needs::everything,
       edit(kFull, "delay = 3", "delay ="),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is ''"},
      {"delay a lone sign",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = -"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '-'"},
      {"delay blank after the sign",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = - 3"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '- 3'"},
      {"delay two signs",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = +-3"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '+-3'"},
      {"delay two numbers",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = 3 4"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '3 4'"},
      {"delay too large",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = 9223372036854775808"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds that "
       "fits in a signed 64-bit integer, but it is '9223372036854775808'"},
      {"delay over two lines is shown on one",
       Needs::everything,
       edit(kFull, "delay = 3", "delay = 3\n  4"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '3\\n4'"},
      {"delay is converted before visibility is looked up",
       Needs::everything,
       edit(edit(kFull, "delay = 3", "delay = x"), "visibility = 3\n", ""),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is 'x'"},
  });
}

// The user agent goes into a request header: no control character may reach it.
TEST(Settings, TheAgentHoldsNoControlCharacter) {
  // `line` replaces kFull's agent line; `shown` is the escaped form the report is expected to
  // quote.
  struct Refused {
    std::string name, line;
    std::string shown;  // the value as the report quotes it
  };
  // The NUL entry is built with length 21 so both embedded NULs stay in the string. A continued
  // value is refused because its join inserts a line break.
  const std::vector<Refused> refused = {
      {"a continued value", "agent = Mozilla/5.0\n  (X11; Linux)", "Mozilla/5.0\\n(X11; Linux)"},
      {"a continued value after a comment", "agent = a\n  # note\n  b", "a\\nb"},
      {"a reference to a continued value", "agent = <%(part)s>\npart = a\n  b", "<a\\nb>"},
      {"NUL", std::string("agent = Mozilla\0/5.0\0", 21), "Mozilla\\x00/5.0\\x00"},
      {"a tab inside", "agent = Mozilla\t/5.0", "Mozilla\\t/5.0"},
      {"an escape", "agent = Mozilla\x1b[2J", "Mozilla\\x1B[2J"},
      {"DEL", "agent = Mozilla\x7f", "Mozilla\\x7F"},
      {"a unit separator", "agent = Mozilla\x1f", "Mozilla\\x1F"},
  };
  // Blanks around the agent are trimmed, so only control characters left inside the value are
  // refused.
  std::vector<Case> cases = {
      // Blanks around the value are dropped; printable text, non-ASCII included, stays.
      {"printable text between blanks",
       Needs::everything,
       edit(kFull, "agent = Mozilla/5.0", "agent = \t Mozilla/5.0 (X11; 한국어) ~ \t"),
       {{"agent", "Mozilla/5.0 (X11; 한국어) ~"}},
       ""},
  };
  // Every refused value gets the same report, differing only in its quoted form.
  for (const auto& [name, line, shown] : refused) {
    cases.push_back({name,
                     Needs::everything,
                     edit(kFull, "agent = Mozilla/5.0", line),
                     {},
                     "info.conf: key 'agent' in section [common] goes into a request header and "
                     "must hold no control character (nor a line break of a continued value), "
                     "but it is '" +
                         shown + "'"});
  }
  expect_cases(cases);
}

// A command needs only its own keys (the others, or their sections, may be absent and then read
// as empty, an absent delay as 0); a key that is there is still checked.
TEST(Settings, ACommandNeedsOnlyItsKeys) {
  // Forgetting a session: no key. (What the blog's editor needs is its own: tests/editor/.)
  const std::string minimal = blog_conf("a");
  // The archive (the community site alone): agent and delay.
  const std::string community = "[common]\nagent = a\n[tistory_api]\ndelay = 3\n";
  // Absent keys and sections read as empty and an absent delay as 0, but a key that is present is
  // still checked, as the tab in agent shows. Needs::community_only requires [common] agent and
  // [tistory_api] delay and nothing else.
  expect_cases({
      {"forgetting, an empty file", Needs::nothing, "", {{"delay", "0"}, {"access_token", ""}}, ""},
      {"forgetting, an agent with a tab",
       Needs::nothing,
       "[common]\nagent = a\tb\n",
       {},
       "info.conf: key 'agent' in section [common] goes into a request header and must hold no "
       "control character (nor a line break of a continued value), but it is 'a\\tb'"},
      {"migrate needs every key",
       Needs::everything,
       minimal,
       {},
       "info.conf: key 'tistory_id' is missing in section [tistory]"},
      {"the archive, its two keys",
       Needs::community_only,
       community,
       {{"agent", "a"}, {"delay", "3"}, {"access_token", ""}},
       ""},
      {"migrate with the archive's keys alone",
       Needs::everything,
       community,
       {},
       "info.conf: section [tistory] is missing"},
      {"the archive without [tistory_api]",
       Needs::community_only,
       "[common]\nagent = a\n",
       {},
       "info.conf: section [tistory_api] is missing"},
      {"the archive without agent",
       Needs::community_only,
       "[common]\n[tistory_api]\ndelay = 0\n",
       {},
       "info.conf: key 'agent' is missing in section [common]"},
      {"the archive with a negative delay",
       Needs::community_only,
       "[common]\nagent = a\n[tistory_api]\ndelay = -1\n",
       {},
       "info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, but it is "
       "'-1'"},
  });
}

// Switches the working directory for its lifetime.
class WorkingDirectory {
 public:
  // The directory is recorded before the switch so the destructor can go back to it.
  explicit WorkingDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() {
    // The error_code overload does not throw, as a destructor must not. A failed return shows up
    // in the test's final check of the current directory.
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  // A copy would restore the directory a second time.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// load_settings reads ./info.conf: what is in the file's place, for a command that needs `needs`,
// and the fields it reads as or the whole report it is refused with.
TEST(Settings, LoadsInfoConfFromTheWorkingDirectory) {
  // What stands in info.conf's place in the working directory.
  enum class There { nothing, file, directory };
  struct Load {
    std::string name;
    Needs needs;
    There there;
    std::string text;   // the file's, when it is a file
    Fields fields;      // expected when it reads
    std::string error;  // the whole message of the SettingsError; empty: it reads
  };
  // All cases share one directory; each case first clears whatever the previous one left at
  // info.conf.
  TempDir dir;
  // Taken outside the inner scope, so the final check can compare against it after
  // WorkingDirectory is destroyed.
  const auto before = std::filesystem::current_path();
  {
    WorkingDirectory cd(dir.path());
    // No file: the report says where it was looked for and how to make one.
    const std::string no_file =
        "info.conf: there is no such file in the working directory '" +
        std::filesystem::current_path().string() +
        "'; copy info.conf.example to info.conf there and fill in your values";
    const std::vector<Load> loads = {
        {"no file", Needs::everything, There::nothing, "", {}, no_file},
        {"no file, for a command needing no key", Needs::nothing, There::nothing, "", {}, no_file},
        {"an empty file",
         Needs::everything,
         There::file,
         "",
         {},
         "info.conf: section [tistory] is missing"},
        {"an empty file, for a command needing no key",
         Needs::nothing,
         There::file,
         "",
         {{"delay", "0"}},
         ""},
        {"a complete file with CR LF ends", Needs::everything, There::file,
         replace_all(kFull, '\n', "\r\n"), kFullFields, ""},
        {"a section given twice",
         Needs::everything,
         There::file,
         kFull + "[common]\n",
         {},
         "info.conf: line 17: section [common] is given a second time (first on line 6)"},
        // A directory in the file's place cannot be read: the same as no sections.
        {"a directory",
         Needs::everything,
         There::directory,
         "",
         {},
         "info.conf: section [tistory] is missing"},
    };
    for (const Load& c : loads) {
      SCOPED_TRACE(c.name);
      // Removes a file or a directory left by the previous case.
      std::filesystem::remove_all(dir / "info.conf");
      if (c.there == There::file) dir.write("info.conf", c.text);
      // A directory at info.conf is expected to read as no sections at all, not as a missing file.
      if (c.there == There::directory) std::filesystem::create_directory(dir / "info.conf");
      if (c.error.empty()) {
        try {
          const Settings s = settings::load_settings(c.needs);
          for (const auto& [name, expected] : c.fields) EXPECT_EQ(field(s, name), expected) << name;
        } catch (const SettingsError& e) {
          ADD_FAILURE() << "did not load: " << e.what();
        }
        continue;
      }
      const std::string report =
          failure_of<SettingsError>([&] { settings::load_settings(c.needs); });
      EXPECT_EQ(report, "settings: " + c.error);
      expect_clean(report);
    }
  }
  // The destructor has restored the directory that was current before the test.
  EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace ferry::testing
