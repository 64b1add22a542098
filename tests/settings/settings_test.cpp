// Reading info.conf: the file's dialect, the lookup of the thirteen keys, and the file itself.
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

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
const std::string kCommon =
    "[common]\n"
    "agent = Mozilla/5.0\n"
    "chromedriver = /usr/bin/chromedriver\n";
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

// `text` with the first `from` replaced by `to`; `from` must occur.
std::string edit(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("edit: '" + from + "' not in the text");
  return text.replace(at, from.size(), to);
}

std::string replace_all(std::string text, char from, const std::string& to) {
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

// A chain of `n` values in [tistory_api]: category refers to c2, c2 to c3, ... cn is "7".
std::string reference_chain(int n) {
  std::string text = edit(kFull, "category = 12", n == 1 ? "category = 7" : "category = %(c2)s");
  for (int i = 2; i <= n; ++i) {
    text += "c" + std::to_string(i) + " = " +
            (i == n ? std::string("7") : "%(c" + std::to_string(i + 1) + ")s") + "\n";
  }
  return text;
}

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
  if (name == "delay") return std::to_string(s.delay);
  for (const auto& [n, value] : text_fields) {
    if (n == name) return *value;
  }
  throw std::logic_error("no field " + name);
}

struct DialectCase {
  std::string name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> fields;  // expected when it loads
  std::string error;  // the whole report of the SettingsError; empty: the file loads
};

TEST(Settings, DialectOfTheFile) {
  const std::vector<DialectCase> cases = {
      // Line ends and encoding.
      {"complete file with LF",
       kFull,
       {{"tistory_id", "me@example.com"},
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
        {"category", "12"}},
       {}},
      {"CR LF line ends",
       replace_all(kFull, '\n', "\r\n"),
       {{"tistory_id", "me@example.com"}, {"agent", "Mozilla/5.0"}, {"category", "12"}},
       {}},
      {"CR line ends",
       replace_all(kFull, '\n', "\r"),
       {{"tistory_id", "me@example.com"}, {"agent", "Mozilla/5.0"}, {"category", "12"}},
       {}},
      {"no line end after the last line",
       kFull.substr(0, kFull.size() - 1),
       {{"category", "12"}},
       {}},
      {"UTF-8 text beyond ASCII",
       edit(kFull, "blog_name = myblog", "blog_name = 내 블로그 🚀"),
       {{"blog_name", "내 블로그 🚀"}},
       {}},
      {"byte-order mark makes the first line no header",
       "\xEF\xBB\xBF" + kFull,
       {},
       "info.conf: line 1: only blank lines and comments may come before the first section "
       "header (the file begins with a UTF-8 byte-order mark; save it as UTF-8 without one)"},
      {"byte-order mark before a comment",
       "\xEF\xBB\xBF# settings\n" + kFull,
       {},
       "info.conf: line 1: only blank lines and comments may come before the first section "
       "header (the file begins with a UTF-8 byte-order mark; save it as UTF-8 without one)"},
      {"invalid byte",
       edit(kFull, "blog_name = myblog",
            "blog_name = my\xFF"
            "blog"),
       {},
       "info.conf: cannot be decoded as UTF-8 (invalid byte sequence on line 4); save the file "
       "as UTF-8"},
      {"overlong encoding",
       edit(kFull, "agent = Mozilla/5.0", "agent = \xC0\xAF"),
       {},
       "info.conf: cannot be decoded as UTF-8 (invalid byte sequence on line 7); save the file "
       "as UTF-8"},
      {"encoded surrogate",
       edit(kFull, "agent = Mozilla/5.0", "agent = \xED\xA0\x80"),
       {},
       "info.conf: cannot be decoded as UTF-8 (invalid byte sequence on line 7); save the file "
       "as UTF-8"},
      {"sequence cut off at the end",
       kFull + "x = \xE2\x82",
       {},
       "info.conf: cannot be decoded as UTF-8 (invalid byte sequence on line 17); save the file "
       "as UTF-8"},

      // Key lines and comments.
      {"every value empty but delay",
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
       {}},
      {"keys in any case",
       edit(edit(kFull, "Secret_Key = sk-SECRET", "SECRET_KEY = sk2-SECRET"), "tistory_id",
            "TiStOrY_iD"),
       {{"Secret_Key", "sk2-SECRET"}, {"tistory_id", "me@example.com"}},
       {}},
      {"blanks around key and value dropped, also on an indented line after a header",
       edit(kFull, "client_id = cid", " \t client_id  \t=   c i d \t "),
       {{"client_id", "c i d"}, {"Secret_Key", "sk-SECRET"}},
       {}},
      {"the first = or : splits the line",
       edit(edit(kFull, "redirect_uri = https://myblog.tistory.com/callback",
                 "redirect_uri: https://myblog.tistory.com/cb?a=b"),
            "client_id = cid", "client_id = a:b=c"),
       {{"redirect_uri", "https://myblog.tistory.com/cb?a=b"}, {"client_id", "a:b=c"}},
       {}},
      {"comments and blank lines anywhere, no end-of-line comments",
       "# settings\n; of ferry\n\n" +
           edit(kTistory, "blog_name", "\n  # indented comment\n\t; another\nblog_name") +
           edit(kCommon, "agent = Mozilla/5.0",
                "agent = Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko # kept ; kept") +
           "\n\n" + kApi,
       {{"blog_name", "myblog"},
        {"agent", "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko # kept ; kept"}},
       {}},

      // Sections.
      {"header with text after the bracket",
       edit(kFull, "[common]", "[common] ; trailing"),
       {{"agent", "Mozilla/5.0"}},
       {}},
      {"header in another case is another section",
       edit(kFull, "[tistory]", "[Tistory]"),
       {},
       "info.conf: section [tistory] is missing"},
      {"blanks inside the brackets count",
       edit(kFull, "[common]", "[ common ]"),
       {},
       "info.conf: section [common] is missing"},
      {"extra sections and keys ignored, their values never expanded",
       "[other]\nfoo = 100%\n" + edit(kFull, "category = 12", "category = 12\nnote = %(none)s"),
       {{"category", "12"}},
       {}},
      {"text before the first header",
       "tistory_id = x\n" + kFull,
       {},
       "info.conf: line 1: only blank lines and comments may come before the first section "
       "header"},
      {"only comments and blanks may precede the first header",
       "# c\n\nstray-SECRET\n" + kFull,
       {},
       "info.conf: line 3: only blank lines and comments may come before the first section "
       "header"},
      {"indented line before the first header",
       "   [x\n" + kFull,
       {},
       "info.conf: line 1: only blank lines and comments may come before the first section "
       "header"},
      {"section given twice",
       kFull + "[common]\nagent = again\n",
       {},
       "info.conf: line 17: section [common] is given a second time (first on line 6)"},
      {"key given twice with another case",
       kFull + "Code = again-SECRET\n",
       {},
       "info.conf: line 17: key 'Code' is given a second time in section [tistory_api] (first "
       "on line 12)"},
      {"key given twice, CR LF ends",
       replace_all(kFull + "code = again\n", '\n', "\r\n"),
       {},
       "info.conf: line 17: key 'code' is given a second time in section [tistory_api] (first "
       "on line 12)"},
      {"key given twice, CR ends",
       replace_all(edit(kFull, "code = code-SECRET", "code = 1\ncode = 2"), '\n', "\r"),
       {},
       "info.conf: line 13: key 'code' is given a second time in section [tistory_api] (first "
       "on line 12)"},
      {"the same key in two sections is fine",
       edit(kFull, "[common]", "[common]\ncode = x"),
       {{"code", "code-SECRET"}},
       {}},
      {"DEFAULT may be given twice, its keys only once",
       "[DEFAULT]\nx = 1\n[DEFAULT]\nX = 2\n" + kFull,
       {},
       "info.conf: line 4: key 'X' is given a second time in section [DEFAULT] (first on line "
       "2)"},
      {"stray lines gathered with their numbers only",
       "[tistory]\n"
       "just-a-pasted-token-SECRET\n"  // 2
       "tistory_id = me\n"
       "tistory_passwd = pw\n"
       "= value-without-key-SECRET\n"  // 5
       "blog_name = b\n"
       "redirect_uri = r\n"
       "[]\n"  // 8
       "\n" +
           kCommon + kApi,
       {},
       "info.conf: lines 2, 5, 8 fit no form: expected a [section] header, a 'key = value' "
       "line, a comment, a blank line or an indented continuation of a value"},
      {"a single stray line after the last header",
       kFull + "pasted-SECRET\n",
       {},
       "info.conf: line 17 fits no form: expected a [section] header, a 'key = value' line, a "
       "comment, a blank line or an indented continuation of a value"},
      {"a duplicate stops the reading before stray lines are reported",
       "[tistory]\nstray-SECRET\n" + kFull,
       {},
       "info.conf: line 3: section [tistory] is given a second time (first on line 1)"},

      // Continuation lines.
      {"value continued over indented lines, blank lines inside kept, at the end dropped",
       kTistory +
           "[common]\n"
           "chromedriver = /usr/bin/chromedriver\n"
           "    (X11; Linux)\n"
           "\n"
           "  \t \n"
           "\tGecko\n"
           "\n"
           "\n"
           "agent = Mozilla/5.0\n" +
           kApi,
       {{"chromedriver", "/usr/bin/chromedriver\n(X11; Linux)\n\n\nGecko"},
        {"agent", "Mozilla/5.0"}},
       {}},
      {"deeper than the key line continues, less deep is a key line",
       kTistory +
           "[common]\n"
           "    chromedriver = a\n"
           "      b\n"
           "  agent = c\n" +
           kApi,
       {{"chromedriver", "a\nb"}, {"agent", "c"}},
       {}},
      {"a comment inside a value is skipped, the value goes on",
       edit(kFull, "chromedriver = /usr/bin/chromedriver", "chromedriver = a\n  # note\n  b"),
       {{"chromedriver", "a\nb"}, {"agent", "Mozilla/5.0"}},
       {}},
      {"an indented line after a comment, no value in progress, is a key line",
       kTistory + "[common]\n# c\n     agent = a\nchromedriver = c\n" + kApi,
       {{"agent", "a"}, {"chromedriver", "c"}},
       {}},
      {"an indented header inside a value is text of the value",
       edit(kFull, "chromedriver = /usr/bin/chromedriver", "chromedriver = a\n  [tistory]"),
       {{"chromedriver", "a\n[tistory]"}},
       {}},
      {"an indented line after a stray line is read on its own",
       kFull + "stray-SECRET\n   more-SECRET\n",
       {},
       "info.conf: lines 17, 18 fit no form: expected a [section] header, a 'key = value' line, "
       "a comment, a blank line or an indented continuation of a value"},

      // DEFAULT.
      {"DEFAULT lends keys a section lacks, the section's own keys win",
       "[DEFAULT]\ndelay = 9\nvisibility = 0\n" + edit(kFull, "delay = 3\n", ""),
       {{"delay", "9"}, {"visibility", "3"}},
       {}},
      {"DEFAULT after the sections lends as well",
       edit(kFull, "Secret_Key = sk-SECRET\n", "") + "[DEFAULT]\nsecret_key = d-SECRET\n",
       {{"Secret_Key", "d-SECRET"}},
       {}},
      {"DEFAULT supplies every key of empty sections",
       "[DEFAULT]\n" +
           edit(edit(edit(kFull, "[tistory]\n", ""), "[common]\n", ""), "[tistory_api]\n", "") +
           "[tistory]\n[common]\n[tistory_api]\n",
       {{"tistory_id", "me@example.com"}, {"category", "12"}},
       {}},
      {"DEFAULT does not stand in for a missing section",
       "[DEFAULT]\n" + edit(kFull, "[tistory_api]\n", ""),
       {},
       "info.conf: section [tistory_api] is missing"},
      {"a [default] header is an ordinary section",
       "[default]\ndelay = 9\n" + edit(kFull, "delay = 3\n", ""),
       {},
       "info.conf: key 'delay' is missing in section [tistory_api]"},

      // References.
      {"references to the same section and DEFAULT, names in any case, %% for %",
       "[DEFAULT]\nhost = myblog.tistory.com\nversion = 5.0\n" +
           edit(edit(kFull, "redirect_uri = https://myblog.tistory.com/callback",
                     "redirect_uri = https://%(HOST)s/callback?a=%%41&b=%%%%"),
                "agent = Mozilla/5.0", "agent = %(base)s (X11)\nbase = Mozilla/%(Version)s"),
       {{"redirect_uri", "https://myblog.tistory.com/callback?a=%41&b=%%"},
        {"agent", "Mozilla/5.0 (X11)"}},
       {}},
      {"a DEFAULT value's references resolve in the section being read",
       "[DEFAULT]\nvisibility = %(vis)s\n" +
           edit(edit(kFull, "visibility = 3\n", ""), "[tistory_api]", "[tistory_api]\nvis = 0"),
       {{"visibility", "0"}},
       {}},
      {"a reference to a multi-line value",
       edit(kFull, "chromedriver = /usr/bin/chromedriver",
            "chromedriver = <%(part)s>\npart = a\n  b"),
       {{"chromedriver", "<a\nb>"}},
       {}},
      {"ten values deep loads", reference_chain(10), {{"category", "7"}}, {}},
      {"eleven values deep fails",
       reference_chain(11),
       {},
       "info.conf: key 'category' in section [tistory_api]: its references nest more than 10 "
       "values deep (do they refer to each other in a loop?)"},
      {"reference loop",
       edit(kFull, "client_id = cid", "client_id = %(a)s\na = x%(CLIENT_ID)s"),
       {},
       "info.conf: key 'client_id' in section [tistory_api]: its references nest more than 10 "
       "values deep (do they refer to each other in a loop?)"},
      {"a key referring to itself",
       edit(kFull, "code = code-SECRET", "code = %(code)s-SECRET"),
       {},
       "info.conf: key 'code' in section [tistory_api]: its references nest more than 10 values "
       "deep (do they refer to each other in a loop?)"},
      {"a single percent sign, as in a percent-encoded address",
       edit(kFull, "redirect_uri = https://myblog.tistory.com/callback",
            "redirect_uri = https://myblog.tistory.com/cb?next=%2F-SECRET"),
       {},
       "info.conf: key 'redirect_uri' in section [tistory]: it holds a percent sign that is "
       "neither '%%' (one percent sign) nor the start of a '%(name)s' reference"},
      {"a percent sign at the end",
       edit(kFull, "Secret_Key = sk-SECRET", "Secret_Key = SECRET%"),
       {},
       "info.conf: key 'Secret_Key' in section [tistory_api]: it holds a percent sign that is "
       "neither '%%' (one percent sign) nor the start of a '%(name)s' reference"},
      {"a reference without its s",
       edit(kFull, "agent = Mozilla/5.0", "agent = %(base)\nbase = x"),
       {},
       "info.conf: key 'agent' in section [common]: it holds a reference that is not written as "
       "'%(name)s'"},
      {"a reference without a name",
       edit(kFull, "agent = Mozilla/5.0", "agent = %()s"),
       {},
       "info.conf: key 'agent' in section [common]: it holds a reference that is not written as "
       "'%(name)s'"},
      {"a reference to a missing key",
       edit(kFull, "tistory_passwd = pw-SECRET", "tistory_passwd = %(SECRET-name)s"),
       {},
       "info.conf: key 'tistory_passwd' in section [tistory]: it refers to a key that neither "
       "this section nor [DEFAULT] holds"},
      {"a fault in a referred value is reported for the key being read",
       edit(kFull, "agent = Mozilla/5.0", "agent = %(base)s\nbase = 50%-SECRET"),
       {},
       "info.conf: key 'agent' in section [common]: it holds a percent sign that is neither "
       "'%%' (one percent sign) nor the start of a '%(name)s' reference"},
      {"references to another section's keys are not followed",
       edit(kFull, "chromedriver = /usr/bin/chromedriver", "chromedriver = %(tistory_id)s"),
       {},
       "info.conf: key 'chromedriver' in section [common]: it refers to a key that neither this "
       "section nor [DEFAULT] holds"},

      // delay.
      {"delay -3",
       edit(kFull, "delay = 3", "delay = -3"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, but it is "
       "'-3'"},
      {"delay -0", edit(kFull, "delay = 3", "delay = -0"), {{"delay", "0"}}, {}},
      {"delay between spaces and tabs",
       edit(kFull, "delay = 3", "delay =\t 5 \t"),
       {{"delay", "5"}},
       {}},
      {"delay followed by a form feed",
       edit(kFull, "delay = 3", "delay = 5\f"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '5\\x0C'"},
      {"delay after a vertical tab",
       edit(kFull, "delay = 3", "delay = \v5"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '\\x0B5'"},
      {"delay 007", edit(kFull, "delay = 3", "delay = 007"), {{"delay", "7"}}, {}},
      {"delay +4", edit(kFull, "delay = 3", "delay = +4"), {{"delay", "4"}}, {}},
      {"delay the smallest number",
       edit(kFull, "delay = 3", "delay = -9223372036854775808"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, but it is "
       "'-9223372036854775808'"},
      {"delay the largest number",
       edit(kFull, "delay = 3", "delay = 9223372036854775807"),
       {{"delay", "9223372036854775807"}},
       {}},
      {"delay through a reference",
       edit(kFull, "delay = 3", "delay = %(d)s0\nd = 1"),
       {{"delay", "10"}},
       {}},
      {"delay 2.5",
       edit(kFull, "delay = 3", "delay = 2.5"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '2.5'"},
      {"delay 5s",
       edit(kFull, "delay = 3", "delay = 5s"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '5s'"},
      {"delay empty",
       edit(kFull, "delay = 3", "delay ="),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is ''"},
      {"delay a lone sign",
       edit(kFull, "delay = 3", "delay = -"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '-'"},
      {"delay blank after the sign",
       edit(kFull, "delay = 3", "delay = - 3"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '- 3'"},
      {"delay two signs",
       edit(kFull, "delay = 3", "delay = +-3"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '+-3'"},
      {"delay two numbers",
       edit(kFull, "delay = 3", "delay = 3 4"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '3 4'"},
      {"delay too large",
       edit(kFull, "delay = 3", "delay = 9223372036854775808"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds that "
       "fits in a signed 64-bit integer, but it is '9223372036854775808'"},
      {"delay over two lines is shown on one",
       edit(kFull, "delay = 3", "delay = 3\n  4"),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '3\\n4'"},
      {"delay is converted before visibility is looked up",
       edit(edit(kFull, "delay = 3", "delay = x"), "visibility = 3\n", ""),
       {},
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is 'x'"},
  };

  for (const DialectCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      try {
        const Settings s = parse_settings(c.text, "info.conf");
        for (const auto& [name, expected] : c.fields) EXPECT_EQ(field(s, name), expected) << name;
      } catch (const SettingsError& e) {
        ADD_FAILURE() << "did not load: " << e.what();
      }
      continue;
    }
    const std::string report =
        failure_of<SettingsError>([&] { parse_settings(c.text, "info.conf"); });
    EXPECT_EQ(report, "settings: " + c.error);
    EXPECT_EQ(report.find_first_of("\r\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("SECRET"), std::string::npos) << report;
  }
}

// The user agent goes into a request header: no control character may reach it.
TEST(Settings, AgentWithAControlCharacterIsRefused) {
  struct Refused {
    std::string name, line;
    std::string shown;  // the value as the report quotes it
  };
  const std::vector<Refused> refused = {
      {"a continued value", "agent = Mozilla/5.0\n  (X11; Linux)", "Mozilla/5.0\\n(X11; Linux)"},
      {"a continued value after a comment", "agent = a\n  # note\n  b", "a\\nb"},
      {"a reference to a continued value", "agent = <%(part)s>\npart = a\n  b", "<a\\nb>"},
      {"NUL", std::string("agent = Mozilla\0/5.0", 21), "Mozilla\\x00/5.0\\x00"},
      {"a tab inside", "agent = Mozilla\t/5.0", "Mozilla\\t/5.0"},
      {"an escape", "agent = Mozilla\x1b[2J", "Mozilla\\x1B[2J"},
      {"DEL", "agent = Mozilla\x7f", "Mozilla\\x7F"},
      {"a unit separator", "agent = Mozilla\x1f", "Mozilla\\x1F"},
  };
  for (const auto& [name, line, shown] : refused) {
    SCOPED_TRACE(name);
    const std::string report = failure_of<SettingsError>(
        [&] { parse_settings(edit(kFull, "agent = Mozilla/5.0", line), "info.conf"); });
    EXPECT_EQ(report,
              "settings: info.conf: key 'agent' in section [common] goes into a request header "
              "and must hold no control character (nor a line break of a continued value), but "
              "it is '" +
                  shown + "'");
    EXPECT_EQ(report.find_first_of(std::string("\r\n\t\x1b\x7f\0", 6)), std::string::npos)
        << report;
  }
  // Blanks around the value are dropped; printable text, non-ASCII included, stays.
  const Settings s = parse_settings(
      edit(kFull, "agent = Mozilla/5.0", "agent = \t Mozilla/5.0 (X11; 한국어) ~ \t"), "info.conf");
  EXPECT_EQ(s.agent, "Mozilla/5.0 (X11; 한국어) ~");
}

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
  std::string text;
  for (const std::string section : {"tistory", "common", "tistory_api"}) {
    if (without_sections.count(section) != 0) continue;
    text += "[" + section + "]\n";
    for (size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i].section == section && keep(i)) text += kKeys[i].key + " = 1\n";
    }
  }
  return text;
}

// The report of the SettingsError (its kind checked) that reading `text` gives, "(loaded)" when
// it loads.
std::string report_of(const std::string& text) {
  try {
    parse_settings(text, "info.conf");
  } catch (const SettingsError& e) {
    EXPECT_EQ(failure_text(e), "settings: " + std::string(e.what()));
    return e.what();
  }
  return "(loaded)";
}

TEST(Settings, FirstMissingSectionOrKeyIsReported) {
  ASSERT_EQ(report_of(conf_with([](size_t) { return true; })), "(loaded)");
  for (size_t missing = 0; missing < kKeys.size(); ++missing) {
    const std::string expected = "info.conf: key '" + kKeys[missing].key +
                                 "' is missing in section [" + kKeys[missing].section + "]";
    SCOPED_TRACE(kKeys[missing].key);
    EXPECT_EQ(report_of(conf_with([&](size_t i) { return i != missing; })), expected);
    EXPECT_EQ(report_of(conf_with([&](size_t i) { return i < missing; })), expected);
  }

  auto all = [](size_t) { return true; };
  EXPECT_EQ(report_of(""), "info.conf: section [tistory] is missing");
  EXPECT_EQ(report_of("\n# only a comment\n"), "info.conf: section [tistory] is missing");
  EXPECT_EQ(report_of(conf_with(all, {"tistory"})), "info.conf: section [tistory] is missing");
  EXPECT_EQ(report_of(conf_with(all, {"common"})), "info.conf: section [common] is missing");
  EXPECT_EQ(report_of(conf_with(all, {"tistory_api"})),
            "info.conf: section [tistory_api] is missing");
  EXPECT_EQ(report_of(conf_with(all, {"common", "tistory"})),
            "info.conf: section [tistory] is missing");
  // A missing key comes before a later missing section.
  EXPECT_EQ(report_of(conf_with([](size_t i) { return i != 5; }, {"tistory_api"})),
            "info.conf: key 'chromedriver' is missing in section [common]");
}

// Switches the working directory for its lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// The report of the SettingsError (its kind checked) that loading ./info.conf gives,
// "(loaded)" when it loads.
std::string load_report() {
  try {
    settings::load_settings();
  } catch (const SettingsError& e) {
    EXPECT_EQ(failure_text(e), "settings: " + std::string(e.what()));
    return e.what();
  }
  return "(loaded)";
}

TEST(Settings, LoadsInfoConfFromTheWorkingDirectory) {
  TempDir dir;
  const auto before = std::filesystem::current_path();
  {
    WorkingDirectory cd(dir.path());
    // No file: the report says where it was looked for and how to make one.
    const std::string where = std::filesystem::current_path().string();
    EXPECT_EQ(load_report(), "info.conf: there is no such file in the working directory '" + where +
                                 "'; copy info.conf.example to info.conf there and fill in your "
                                 "values");
    dir.write("info.conf", "");
    EXPECT_EQ(load_report(), "info.conf: section [tistory] is missing");

    dir.write("info.conf", replace_all(kFull, '\n', "\r\n"));
    const Settings s = settings::load_settings();
    EXPECT_EQ(s.tistory_id, "me@example.com");
    EXPECT_EQ(s.Secret_Key, "sk-SECRET");
    EXPECT_EQ(s.delay, 3);
    EXPECT_EQ(s.category, "12");

    dir.write("info.conf", kFull + "[common]\n");
    EXPECT_EQ(load_report(),
              "info.conf: line 17: section [common] is given a second time (first on line 6)");

    // A directory in the file's place cannot be read: the same as no file.
    std::filesystem::remove(dir / "info.conf");
    std::filesystem::create_directory(dir / "info.conf");
    EXPECT_EQ(load_report(), "info.conf: section [tistory] is missing");
  }
  EXPECT_EQ(std::filesystem::current_path(), before);
}

// What the archive needs of info.conf, and what migrate still needs.
TEST(ArchiveSettings, OnlyAgentAndDelayAreNeededAndMigrateStillNeedsEverything) {
  const std::string minimal = "[common]\nagent = a\n[tistory_api]\ndelay = 3\n";
  settings::Settings s =
      settings::parse_settings(minimal, "info.conf", settings::Needs::community_only);
  EXPECT_EQ(s.agent, "a");
  EXPECT_EQ(s.delay, 3);
  EXPECT_EQ(s.access_token, "");
  auto message = [](const std::string& text, settings::Needs needs) {
    return failure_of<SettingsError>([&] { settings::parse_settings(text, "info.conf", needs); });
  };
  EXPECT_EQ(message(minimal, settings::Needs::everything),
            "settings: info.conf: section [tistory] is missing");
  EXPECT_EQ(message("[common]\nagent = a\n", settings::Needs::community_only),
            "settings: info.conf: section [tistory_api] is missing");
  EXPECT_EQ(message("[common]\n[tistory_api]\ndelay = 0\n", settings::Needs::community_only),
            "settings: info.conf: key 'agent' is missing in section [common]");
  EXPECT_EQ(
      message("[common]\nagent = a\n[tistory_api]\ndelay = -1\n", settings::Needs::community_only),
      "settings: info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, but "
      "it is '-1'");
}

}  // namespace
}  // namespace ferry::testing
