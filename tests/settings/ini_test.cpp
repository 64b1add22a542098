// The dialect of info.conf read on its own: what a text reads as (every section and key of the
// document, values as written), the reports of a text that cannot be read (whole, with their line
// numbers), and a value looked up with DEFAULT and its references expanded.
#include "settings/ini.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "support/failure.hpp"

namespace ferry::testing {
namespace {

namespace ini = settings::ini;
using settings::SettingsError;
using Sections = std::map<std::string, ini::Keys, std::less<>>;

// The message every report of a line that fits no form ends with.
const std::string kNoForm =
    " no form: expected a [section] header, a 'key = value' line, a comment, a blank line or an "
    "indented continuation of a value";
const std::string kBeforeHeader =
    "line 1: only blank lines and comments may come before the first section header";
const std::string kBom =
    " (the file begins with a UTF-8 byte-order mark; save it as UTF-8 without one)";

// Builds the report for a text that fails UTF-8 decoding. `line` is the 1-based line of the first
// bad sequence, counted with LF, CR LF and a lone CR each ending a line; in the CR LF case the bad
// byte follows an empty third line, so it is 4.
std::string utf8_fault(int line) {
  return "cannot be decoded as UTF-8 (invalid byte sequence on line " + std::to_string(line) +
         "); save the file as UTF-8";
}

// A report names lines and keys, never a line's or a value's text: every text that could be a
// secret holds "SECRET".
void expect_clean(const std::string& report) {
  // A report must be one line; a CR or LF carried over from the text would split it.
  EXPECT_EQ(report.find_first_of("\r\n"), std::string::npos) << report;
  // Finding "SECRET" means a report quoted a line's or a value's text instead of naming it by
  // number or key.
  EXPECT_EQ(report.find("SECRET"), std::string::npos) << report;
}

// One text and the whole document it reads as, or the whole report ("kind: message") it fails
// with.
struct ReadCase {
  // Shown by SCOPED_TRACE, so a failing expectation says which case it came from.
  std::string name;
  std::string text;
  Sections sections;   // when it reads: every section but DEFAULT, with every key
  ini::Keys defaults;  // when it reads: the keys of DEFAULT
  std::string error;   // the report after "settings: info.conf: "; empty: the text reads
};

// Both maps are compared whole, so an extra or missing key or section fails as surely as a wrong
// value. A failing case must produce exactly the expected report, prefixed by "settings:
// info.conf: ", and that report must also pass expect_clean.
void expect_reads(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-empty error selects the failing path; the report that failure_of<SettingsError> yields
    // from the read is compared whole.
    if (!c.error.empty()) {
      const std::string report =
          failure_of<SettingsError>([&] { (void)ini::read(c.text, "info.conf"); });
      EXPECT_EQ(report, "settings: info.conf: " + c.error);
      expect_clean(report);
      continue;
    }
    // A SettingsError from a text expected to read becomes a test failure carrying its message, so
    // the loop goes on to the later cases.
    try {
      const ini::Document doc = ini::read(c.text, "info.conf");
      EXPECT_EQ(doc.sections, c.sections);
      EXPECT_EQ(doc.defaults, c.defaults);
      // has_section must agree with the map: every expected section is present, even one without
      // keys such as "[a]\n".
      for (const auto& [section, keys] : c.sections) EXPECT_TRUE(ini::has_section(doc, section));
      // DEFAULT's keys live only in doc.defaults, so has_section is false for it even when the
      // text has a [DEFAULT] header.
      EXPECT_FALSE(ini::has_section(doc, "DEFAULT")) << "DEFAULT is no section of its own";
    } catch (const SettingsError& e) {
      ADD_FAILURE() << "did not read: " << e.what();
    }
  }
}

// Covers LF, CR LF, lone CR, mixed line ends and a missing final line end. Also covers empty and
// comment-only texts, non-ASCII names and values, and encoding faults reported by the line they
// fall on, even ahead of faults on earlier lines.
TEST(Ini, LineEndsAndEncoding) {
  // Every line-end variant reads as this document. The continuation "  y" joins m's value with
  // "\n" whatever ending the text used, so values hold LF only.
  const Sections two = {{"a", {{"k", "1"}, {"m", "x\ny"}}}, {"b", {{"k", "2"}}}};
  expect_reads({
      {"LF", "[a]\nk = 1\nm = x\n  y\n[b]\nk = 2\n", two, {}, ""},
      {"CR LF", "[a]\r\nk = 1\r\nm = x\r\n  y\r\n[b]\r\nk = 2\r\n", two, {}, ""},
      {"CR", "[a]\rk = 1\rm = x\r  y\r[b]\rk = 2\r", two, {}, ""},
      {"the three mixed", "[a]\nk = 1\r\nm = x\r  y\n[b]\r\nk = 2", two, {}, ""},
      {"no line end after the last line", "[a]\nk = 1\nm = x\n  y\n[b]\nk = 2", two, {}, ""},
      {"nothing at all", "", {}, {}, ""},
      {"comments and blank lines alone", "\n# settings\n \t \n; more\n", {}, {}, ""},
      {"UTF-8 beyond ASCII in names and values",
       "[내 블로그]\n이름 = 내 블로그 🚀\n",
       {{"내 블로그", {{"이름", "내 블로그 🚀"}}}},
       {},
       ""},
      {"a byte-order mark makes the first line no header",
       "\xEF\xBB\xBF[a]\nk = 1\n",
       {},
       {},
       kBeforeHeader + kBom},
      {"a byte-order mark before a comment",
       "\xEF\xBB\xBF# settings\n[a]\nk = 1\n",
       {},
       {},
       kBeforeHeader + kBom},
      {"a byte-order mark alone, then blank lines",
       "\xEF\xBB\xBF\n\n",
       {},
       {},
       kBeforeHeader + kBom},
      {"an invalid byte",
       "[a]\nk = 1\nm = 2\nn = my\xFF"
       "SECRET\n",
       {},
       {},
       utf8_fault(4)},
      {"an overlong encoding", "[a]\n\nk = \xC0\xAF\n", {}, {}, utf8_fault(3)},
      {"an encoded surrogate", "[a]\nk = \xED\xA0\x80\n", {}, {}, utf8_fault(2)},
      {"a sequence cut off at the end", "[a]\nk = 1\nx = \xE2\x82", {}, {}, utf8_fault(3)},
      {"an invalid byte after the last line end", "[a]\nk = 1\n\xFF", {}, {}, utf8_fault(3)},
      {"an invalid byte, CR LF ends", "[a]\r\nk = 1\r\n\r\nn = \xFF\r\n", {}, {}, utf8_fault(4)},
      {"an invalid byte, CR ends", "[a]\rk = 1\r\rn = \xFF\r", {}, {}, utf8_fault(4)},
      {"an invalid byte in a comment", "[a]\n# \xFF\nk = 1\n", {}, {}, utf8_fault(2)},
      // The encoding is checked first, before any line is read.
      {"an invalid byte after a duplicate and a stray line",
       "[a]\n[a]\nstray-SECRET\nk = \xFF\n",
       {},
       {},
       utf8_fault(4)},
      {"an invalid byte before the first header", "\xFFSECRET\n[a]\n", {}, {}, utf8_fault(1)},
  });
}

// The header name is the text between '[' and the first ']', taken exactly, with case and blanks
// counting; text after that bracket is ignored. Only the exact name DEFAULT goes into defaults,
// and it alone may be given more than once.
TEST(Ini, SectionHeaders) {
  expect_reads({
      {"a section without keys", "[a]\n", {{"a", {}}}, {}, ""},
      {"text after the closing bracket",
       "[common] ; trailing\nk = 1\n",
       {{"common", {{"k", "1"}}}},
       {},
       ""},
      {"the name ends at the first ]", "[a]b]\nk = 1\n", {{"a", {{"k", "1"}}}}, {}, ""},
      {"names are exact: another case is another section",
       "[tistory]\nk = 1\n[Tistory]\nk = 2\n",
       {{"tistory", {{"k", "1"}}}, {"Tistory", {{"k", "2"}}}},
       {},
       ""},
      {"blanks inside the brackets count",
       "[ common ]\nk = 1\n[common]\nk = 2\n",
       {{" common ", {{"k", "1"}}}, {"common", {{"k", "2"}}}},
       {},
       ""},
      {"an indented header opens a section when no value goes on",
       "[a]\n  [b]\nk = 1\n",
       {{"a", {}}, {"b", {{"k", "1"}}}},
       {},
       ""},
      {"DEFAULT is kept apart; [default] is an ordinary section",
       "[DEFAULT]\nx = 1\n[default]\nx = 2\n",
       {{"default", {{"x", "2"}}}},
       {{"x", "1"}},
       ""},
      {"[ DEFAULT ] is an ordinary section",
       "[ DEFAULT ]\nx = 1\n",
       {{" DEFAULT ", {{"x", "1"}}}},
       {},
       ""},
      {"DEFAULT alone", "[DEFAULT]\nx = 1\n", {}, {{"x", "1"}}, ""},
      {"DEFAULT may be given twice, its keys adding up",
       "[DEFAULT]\nx = 1\n[a]\n[DEFAULT]\ny = 2\n",
       {{"a", {}}},
       {{"x", "1"}, {"y", "2"}},
       ""},
      {"a key line before the first header", "tistory_id = SECRET\n[a]\n", {}, {}, kBeforeHeader},
      {"only comments and blank lines may come before the first header",
       "# c\n\nstray-SECRET\n[a]\n",
       {},
       {},
       "line 3: only blank lines and comments may come before the first section header"},
      {"an indented unclosed header before the first header",
       "   [x\n[a]\n",
       {},
       {},
       kBeforeHeader},
      {"an empty header before the first header", "[]\n[a]\n", {}, {}, kBeforeHeader},
      {"a section given twice",
       "[a]\nk = 1\n[b]\n[a]\n",
       {},
       {},
       "line 4: section [a] is given a second time (first on line 1)"},
      {"a section given twice, text after the bracket",
       "[b]\n[a] x\n\n[a]y\n",
       {},
       {},
       "line 4: section [a] is given a second time (first on line 2)"},
  });
}

// A key line splits at its first '=' or ':'. The key is lower-cased and trimmed of spaces and tabs
// only, and the value is kept as written. Duplicates are found by the lower-cased key, but the
// report spells the key as the second line does.
TEST(Ini, KeyLinesAndComments) {
  expect_reads({
      {"= or : after the key",
       "[a]\nk = 1\nm: 2\nn=3\no:4\n",
       {{"a", {{"k", "1"}, {"m", "2"}, {"n", "3"}, {"o", "4"}}}},
       {},
       ""},
      {"the first = or : splits the line",
       "[a]\nredirect_uri: https://b.example/cb?a=b\nclient_id = a:b=c\nx:y = z\n",
       {{"a",
         {{"redirect_uri", "https://b.example/cb?a=b"}, {"client_id", "a:b=c"}, {"x", "y = z"}}}},
       {},
       ""},
      {"empty values",
       "[a]\nk =\nm:\nn = \t \n",
       {{"a", {{"k", ""}, {"m", ""}, {"n", ""}}}},
       {},
       ""},
      {"keys kept lower-cased, values as written",
       "[a]\nSecret_Key = Sk-SECRET\nTiStOrY_iD = Me\n",
       {{"a", {{"secret_key", "Sk-SECRET"}, {"tistory_id", "Me"}}}},
       {},
       ""},
      {"spaces and tabs around key and value dropped, inner ones kept",
       "[a]\n \t client_id  \t=   c i d \t \nmy key = v\n",
       {{"a", {{"client_id", "c i d"}, {"my key", "v"}}}},
       {},
       ""},
      {"other control characters are no blanks",
       "[a]\nk = v\f\nm = \v5\n",
       {{"a", {{"k", "v\f"}, {"m", "\v5"}}}},
       {},
       ""},
      {"comments and blank lines anywhere, no end-of-line comments",
       "# settings\n; of ferry\n\n[a]\nk = 1\n\n  # indented comment\n\t; another\nm = 2\n"
       "agent = Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko # kept ; kept\n\n\n",
       {{"a",
         {{"k", "1"},
          {"m", "2"},
          {"agent", "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko # kept ; kept"}}}},
       {},
       ""},
      {"values are kept as written, references and all",
       "[a]\nk = %(m)s and 100%% of %(NONE)s\nm = 50%\n",
       {{"a", {{"k", "%(m)s and 100%% of %(NONE)s"}, {"m", "50%"}}}},
       {},
       ""},
      {"the same key in two sections, and in DEFAULT",
       "[DEFAULT]\nk = 0\n[a]\nk = 1\n[b]\nk = 2\n",
       {{"a", {{"k", "1"}}}, {"b", {{"k", "2"}}}},
       {{"k", "0"}},
       ""},
      {"a key given twice, in another case",
       "[a]\ncode = 1\nm = 2\nCode = again-SECRET\n",
       {},
       {},
       "line 4: key 'Code' is given a second time in section [a] (first on line 2)"},
      {"a key given twice, CR LF ends",
       "[b]\r\n[a]\r\ncode = 1\r\n\r\ncode = 2\r\n",
       {},
       {},
       "line 5: key 'code' is given a second time in section [a] (first on line 3)"},
      {"a key given twice, CR ends",
       "[a]\rx = 0\rcode = 1\rcode = 2\r",
       {},
       {},
       "line 4: key 'code' is given a second time in section [a] (first on line 3)"},
      {"LF CR is two line ends",
       "[a]\n\rk = 1\n\rk = 2",
       {},
       {},
       "line 5: key 'k' is given a second time in section [a] (first on line 3)"},
      {"a key given twice after a continued value",
       "[a]\nk = 1\n  2\n\n  3\nK = 4\n",
       {},
       {},
       "line 6: key 'K' is given a second time in section [a] (first on line 2)"},
      {"a key of DEFAULT given twice under two headers",
       "[DEFAULT]\nx = 1\n[DEFAULT]\nX = 2\n[a]\n",
       {},
       {},
       "line 4: key 'X' is given a second time in section [DEFAULT] (first on line 2)"},
  });
}

TEST(Ini, LinesThatFitNoFormAreReportedByNumberAfterTheWholeText) {
  expect_reads({
      {"stray lines gathered with their numbers only",
       "[a]\n"
       "just-a-pasted-token-SECRET\n"  // 2
       "k = me\n"
       "= value-without-key-SECRET\n"  // 4
       "m = b\n"
       "[]\n"  // 6
       "\n"
       "[b\n"        // 8
       ": SECRET\n"  // 9
       "n = c\n",
       {},
       {},
       "lines 2, 4, 6, 8, 9 fit" + kNoForm},
      {"a single stray line after the last header",
       "[a]\nk = 1\npasted-SECRET\n",
       {},
       {},
       "line 3 fits" + kNoForm},
      {"a stray line in DEFAULT", "[DEFAULT]\nSECRET\n[a]\n", {}, {}, "line 2 fits" + kNoForm},
      {"an indented line after a stray line is read on its own",
       "[a]\nk = 1\nstray-SECRET\n   more-SECRET\n",
       {},
       {},
       "lines 3, 4 fit" + kNoForm},
      {"a duplicate after stray lines is reported, not the stray lines",
       "[a]\nk = 1\nstray-SECRET\n   more-SECRET\n[a]\n",
       {},
       {},
       "line 5: section [a] is given a second time (first on line 1)"},
      {"a duplicate stops the reading before stray lines are reported",
       "[a]\nstray-SECRET\n[a]\n",
       {},
       {},
       "line 3: section [a] is given a second time (first on line 1)"},
      {"stray lines with CR LF ends", "[a]\r\nx\r\n\r\ny\r\n", {}, {}, "lines 2, 4 fit" + kNoForm},
  });
}

// While a value is in progress, a line indented deeper than its key line appends "\n" and its
// trimmed text. Blank lines inside a value are kept as empty lines, while trailing ones are
// dropped. Comments are skipped without ending the value, and a tab counts as one blank of
// indentation.
TEST(Ini, ContinuationLines) {
  // chromedriver gets "(X11; Linux)", two kept blank lines (one of them spaces and a tab) and
  // "Gecko". The two blank lines before agent are dropped because no continuation follows them.
  expect_reads({
      {"a value continued over indented lines, blank lines inside kept, at the end dropped",
       "[common]\n"
       "chromedriver = /usr/bin/chromedriver\n"
       "    (X11; Linux)\n"
       "\n"
       "  \t \n"
       "\tGecko\n"
       "\n"
       "\n"
       "agent = Mozilla/5.0\n",
       {{"common",
         {{"chromedriver", "/usr/bin/chromedriver\n(X11; Linux)\n\n\nGecko"},
          {"agent", "Mozilla/5.0"}}}},
       {},
       ""},
      {"blank lines at the end of the text dropped",
       "[a]\nk = 1\n  2\n\n \n",
       {{"a", {{"k", "1\n2"}}}},
       {},
       ""},
      {"a value beginning on the next line",
       "[a]\nk =\n  1\n  2\n",
       {{"a", {{"k", "\n1\n2"}}}},
       {},
       ""},
      {"deeper than the key line continues, as deep or less deep is a key line",
       "[common]\n"
       "    chromedriver = a\n"
       "      b\n"
       "    c = d\n"
       "  agent = e\n"
       "   f\n",
       {{"common", {{"chromedriver", "a\nb"}, {"c", "d"}, {"agent", "e\nf"}}}},
       {},
       ""},
      {"a tab is one blank of indentation",
       "[a]\n k = 1\n\t\t2\n\tm = 3\n",
       {{"a", {{"k", "1\n2"}, {"m", "3"}}}},
       {},
       ""},
      {"a comment inside a value is skipped, the value goes on",
       "[a]\nk = a\n  # note\n; at the margin\n  b\nm = c\n",
       {{"a", {{"k", "a\nb"}, {"m", "c"}}}},
       {},
       ""},
      {"an indented line after a comment, no value in progress, is a key line",
       "[common]\n# c\n     agent = a\nchromedriver = c\n",
       {{"common", {{"agent", "a"}, {"chromedriver", "c"}}}},
       {},
       ""},
      {"an indented header inside a value is text of the value",
       "[a]\nk = a\n  [b]\n",
       {{"a", {{"k", "a\n[b]"}}}},
       {},
       ""},
      {"an indented key line inside a value is text of the value",
       "[a]\nk = a\n  m = b\n",
       {{"a", {{"k", "a\nm = b"}}}},
       {},
       ""},
      {"a header ends the value",
       "[a]\nk = 1\n[b]\n  m = 2\n",
       {{"a", {{"k", "1"}}}, {"b", {{"m", "2"}}}},
       {},
       ""},
      {"a value of DEFAULT continued", "[DEFAULT]\nx = 1\n 2\n", {}, {{"x", "1\n2"}}, ""},
      {"an indented line before any value is a key line",
       "[a]\n  k = 1\n",
       {{"a", {{"k", "1"}}}},
       {},
       ""},
  });
}

// One value looked up, and what it reads as or the whole report it fails with.
struct ValueCase {
  std::string name;
  std::string text;
  std::string section, key;          // as given to ini::value
  std::optional<std::string> value;  // when it reads; nothing: neither the section nor DEFAULT
                                     // holds the key
  std::string error;                 // the report after "settings: info.conf: "; empty: it reads
};

// Each text must read and the named section must exist. Then either the lookup's whole report is
// compared, or its result is compared, where std::nullopt means neither the section nor DEFAULT
// holds the key.
void expect_values(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in an optional so the read can sit inside the try while the document is used after it.
    std::optional<ini::Document> doc;
    try {
      doc = ini::read(c.text, "info.conf");
    } catch (const SettingsError& e) {
      ADD_FAILURE() << "did not read: " << e.what();
      continue;
    }
    // A case naming a section the text lacks fails plainly here rather than through the lookup.
    if (!ini::has_section(*doc, c.section)) {
      ADD_FAILURE() << "no section [" << c.section << "]";
      continue;
    }
    if (!c.error.empty()) {
      const std::string report =
          failure_of<SettingsError>([&] { (void)ini::value(*doc, c.section, c.key, "info.conf"); });
      EXPECT_EQ(report, "settings: info.conf: " + c.error);
      expect_clean(report);
      continue;
    }
    try {
      // Comparing with an optional tells an empty value ("") apart from an absent key (nullopt).
      EXPECT_EQ(ini::value(*doc, c.section, c.key, "info.conf"), c.value);
    } catch (const SettingsError& e) {
      ADD_FAILURE() << "did not expand: " << e.what();
    }
  }
}

// A lookup falls back to DEFAULT only when the section lacks the key, wherever and however often
// DEFAULT appears in the text. Key names match in any case, and a lower-case [default] section
// lends nothing.
TEST(Ini, DefaultLendsItsKeysToEverySectionLackingThem) {
  const std::string lends =
      "[DEFAULT]\ndelay = 9\nvisibility = 0\n[api]\nvisibility = 3\n[other]\n";
  expect_values({
      {"a key the section lacks", lends, "api", "delay", "9", ""},
      {"the section's own key wins", lends, "api", "visibility", "3", ""},
      {"a section without keys", lends, "other", "visibility", "0", ""},
      {"a key in any case", lends, "api", "DeLaY", "9", ""},
      {"a key neither holds", lends, "api", "category", std::nullopt, ""},
      {"a key only another section holds", "[a]\nk = 1\n[b]\n", "b", "k", std::nullopt, ""},
      {"DEFAULT after the sections lends as well",
       "[api]\nx = 1\n[DEFAULT]\nsecret_key = d-SECRET\n", "api", "Secret_Key", "d-SECRET", ""},
      {"DEFAULT given twice lends both", "[DEFAULT]\nx = 1\n[a]\n[DEFAULT]\ny = 2\n", "a", "y", "2",
       ""},
      {"a [default] section lends nothing", "[default]\nx = 1\n[a]\n", "a", "x", std::nullopt, ""},
      {"an empty value is a value", "[DEFAULT]\nx = 1\n[a]\nx =\n", "a", "x", "", ""},
      {"a continued value", "[DEFAULT]\nx = 1\n  2\n[a]\n", "a", "x", "1\n2", ""},
  });
}

// "%(name)s" resolves against the section being read and then DEFAULT, with the name matched in
// any case, and "%%" gives "%". Resolution nests at most 10 values deep. Any fault is reported for
// the key the caller asked for, spelled as the caller spelled it.
TEST(Ini, ReferencesAreExpandedWhereTheValueIsRead) {
  // A chain of `n` values: k refers to c2, c2 to c3, ... cn is "7".
  auto chain = [](int n) {
    // k opens the chain: for n == 1 it holds "7" itself, otherwise it refers to c2.
    std::string text = "[a]\nk = " + std::string(n == 1 ? "7" : "%(c2)s") + "\n";
    // For n = 3 this gives "k = %(c2)s", "c2 = %(c3)s" and "c3 = 7", so reading k passes through
    // three values. chain(10) is the deepest that reads; chain(11) fails.
    for (int i = 2; i <= n; ++i) {
      text += "c" + std::to_string(i) + " = " +
              (i == n ? std::string("7") : "%(c" + std::to_string(i + 1) + ")s") + "\n";
    }
    return text;
  };
  // Depth, not the number of references, is limited. A loop or a key referring to itself exceeds
  // the limit just as a long chain does, while twelve side-by-side references still read.
  const std::string too_deep =
      "its references nest more than 10 values deep (do they refer to each other in a loop?)";
  // A '%' followed by neither '%' nor '(' fails, as do one at the end of a value and one before a
  // blank.
  const std::string stray =
      "it holds a percent sign that is neither '%%' (one percent sign) nor the start of a "
      "'%(name)s' reference";
  // After "%(" a non-empty name, ")" and "s" must follow. "%(base)", "%(base)d", an unclosed
  // "%(base-..." and "%()s" all give this report.
  const std::string malformed = "it holds a reference that is not written as '%(name)s'";
  // Only the section being read and DEFAULT are searched. A key in another section, or in a
  // lower-case [default] section, is not found.
  const std::string missing = "it refers to a key that neither this section nor [DEFAULT] holds";
  // In the first case "%(HOST)s" finds DEFAULT's host, "%%41" becomes "%41" and "%%%%" becomes
  // "%%". DEFAULT's "visibility = %(vis)s" gives 0 in [a], which has vis = 0, but 9 in [b], which
  // falls back to DEFAULT's vis.
  expect_values({
      {"to the same section and DEFAULT, names in any case, %% for %",
       "[DEFAULT]\nhost = myblog.tistory.com\nversion = 5.0\n"
       "[a]\nredirect_uri = https://%(HOST)s/callback?a=%%41&b=%%%%\n"
       "agent = %(base)s (X11)\nbase = Mozilla/%(Version)s\n",
       "a", "redirect_uri", "https://myblog.tistory.com/callback?a=%41&b=%%", ""},
      {"a reference to a reference",
       "[DEFAULT]\nversion = 5.0\n[a]\nagent = %(base)s (X11)\nbase = Mozilla/%(Version)s\n", "a",
       "agent", "Mozilla/5.0 (X11)", ""},
      {"%% before a reference's text is no reference", "[a]\nk = %%(m)s\n", "a", "k", "%(m)s", ""},
      {"a DEFAULT value's references resolve in the section being read",
       "[DEFAULT]\nvisibility = %(vis)s\nvis = 9\n[a]\nvis = 0\n[b]\n", "a", "visibility", "0", ""},
      {"... and in DEFAULT for a section lacking them",
       "[DEFAULT]\nvisibility = %(vis)s\nvis = 9\n[a]\nvis = 0\n[b]\n", "b", "visibility", "9", ""},
      {"a reference to a continued value", "[a]\nk = <%(part)s>\npart = a\n  b\n", "a", "k",
       "<a\nb>", ""},
      {"a reference on a continuation line", "[a]\nk = a\n  %(m)s\nm = b\n", "a", "k", "a\nb", ""},
      {"a reference at the very start and end", "[a]\nk = %(m)s-%(m)s\nm = x\n", "a", "k", "x-x",
       ""},
      {"a reference to an empty value", "[a]\nk = <%(m)s>\nm =\n", "a", "k", "<>", ""},
      {"ten values deep reads", chain(10), "a", "k", "7", ""},
      {"many references side by side are no depth",
       "[a]\nk = %(m)s%(m)s%(m)s%(m)s%(m)s%(m)s%(m)s%(m)s%(m)s%(m)s%(m)s%(m)s\nm = %(n)s\nn = z\n",
       "a", "k", "zzzzzzzzzzzz", ""},
      {"eleven values deep fails", chain(11), "a", "k", std::nullopt,
       "key 'k' in section [a]: " + too_deep},
      {"a reference loop", "[a]\nclient_id = %(a)s\na = x%(CLIENT_ID)s\n", "a", "client_id",
       std::nullopt, "key 'client_id' in section [a]: " + too_deep},
      {"a key referring to itself", "[a]\ncode = %(code)s-SECRET\n", "a", "code", std::nullopt,
       "key 'code' in section [a]: " + too_deep},
      {"a single percent sign, as in a percent-encoded address",
       "[t]\nredirect_uri = https://b.example/cb?next=%2F-SECRET\n", "t", "redirect_uri",
       std::nullopt, "key 'redirect_uri' in section [t]: " + stray},
      {"a percent sign at the end", "[a]\nSecret_Key = SECRET%\n", "a", "Secret_Key", std::nullopt,
       "key 'Secret_Key' in section [a]: " + stray},
      {"a percent sign before a blank", "[a]\nk = 5 % SECRET\n", "a", "k", std::nullopt,
       "key 'k' in section [a]: " + stray},
      {"the key named as the caller spells it", "[a]\nk = 50%\n", "a", "K", std::nullopt,
       "key 'K' in section [a]: " + stray},
      {"a reference without its s", "[a]\nagent = %(base)\nbase = x\n", "a", "agent", std::nullopt,
       "key 'agent' in section [a]: " + malformed},
      {"a reference with another letter", "[a]\nagent = %(base)d\nbase = x\n", "a", "agent",
       std::nullopt, "key 'agent' in section [a]: " + malformed},
      {"a reference never closed", "[a]\nagent = %(base-SECRET\nbase = x\n", "a", "agent",
       std::nullopt, "key 'agent' in section [a]: " + malformed},
      {"a reference without a name", "[a]\nagent = %()s\n", "a", "agent", std::nullopt,
       "key 'agent' in section [a]: " + malformed},
      {"a reference to a missing key", "[t]\ntistory_passwd = %(SECRET-name)s\n", "t",
       "tistory_passwd", std::nullopt, "key 'tistory_passwd' in section [t]: " + missing},
      {"a reference to a [default] section's key", "[default]\nm = 1\n[a]\nk = %(m)s\n", "a", "k",
       std::nullopt, "key 'k' in section [a]: " + missing},
      {"a fault in a referred value is reported for the key being read",
       "[common]\nagent = %(base)s\nbase = 50%-SECRET\n", "common", "agent", std::nullopt,
       "key 'agent' in section [common]: " + stray},
      {"a fault in a DEFAULT value is reported for the section being read",
       "[DEFAULT]\nx = %(y)s\n[a]\n", "a", "x", std::nullopt, "key 'x' in section [a]: " + missing},
      {"references to another section's keys are not followed",
       "[tistory]\ntistory_id = me\n[common]\nchromedriver = %(tistory_id)s\n", "common",
       "chromedriver", std::nullopt, "key 'chromedriver' in section [common]: " + missing},
  });
}

// The file name given is the one every report names.
TEST(Ini, ReportsNameTheFileTheyAreGiven) {
  // A path with a directory part and a blank is named verbatim in the report of each kind of read
  // fault and of a lookup fault.
  const std::string name = "conf/other name.ini";
  EXPECT_EQ(failure_of<SettingsError>([&] { (void)ini::read("[a]\n[a]\n", name); }),
            "settings: conf/other name.ini: line 2: section [a] is given a second time (first on "
            "line 1)");
  EXPECT_EQ(failure_of<SettingsError>([&] { (void)ini::read("x\n", name); }),
            "settings: conf/other name.ini: line 1: only blank lines and comments may come "
            "before the first section header");
  EXPECT_EQ(failure_of<SettingsError>([&] { (void)ini::read("[a]\nx\n", name); }),
            "settings: conf/other name.ini: line 2 fits" + kNoForm);
  EXPECT_EQ(failure_of<SettingsError>([&] { (void)ini::read("\xFF", name); }),
            "settings: conf/other name.ini: " + utf8_fault(1));
  // Read under "info.conf" but looked up with `name`: the lookup's report names the file given to
  // ini::value, not the one given to read.
  const ini::Document doc = ini::read("[a]\nk = %(none)s\n", "info.conf");
  EXPECT_EQ(failure_of<SettingsError>([&] { (void)ini::value(doc, "a", "k", name); }),
            "settings: conf/other name.ini: key 'k' in section [a]: it refers to a key that "
            "neither this section nor [DEFAULT] holds");
}

}  // namespace
}  // namespace ferry::testing
