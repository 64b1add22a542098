// The keys of info.conf the blog's editor session names as its own (ferry login tistory, and
// migrate --to tistory-web), and the values it checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/plugin.hpp"
#include "settings/settings.hpp"
#include "support/fixtures.hpp"

namespace ferry::testing {
namespace {

// The editor session's sign-in needs agent and blog_name alone; forgetting it needs no key.
// A key that is there is still checked; an absent delay reads as 0.
TEST(EditorSettings, TheBlogSessionNeedsAgentAndBlogNameAndLogoutNoKey) {
  // Each case holds a text, the needs to read it with and the expected message; login marks the
  // cases whose blog_name and agent are checked after a successful read.
  struct Case {
    std::string text;
    settings::Needs needs;
    std::string error;  // "" when it reads
    bool login = false;
  };
  // The needs come from the plugin itself, so these cases follow whatever it declares for signing
  // in.
  const settings::Needs login = editor::plugin()->login_needs();
  const std::string minimal = blog_conf("a");
  // Needs::nothing reads even an empty text but still refuses an agent holding a tab, while
  // Needs::everything asks for tistory_id, which signing in does not.
  const std::vector<Case> cases = {
      {minimal, login, "", true},
      {"[common]\nagent = a\n", login, "info.conf: section [tistory] is missing"},
      {"[tistory]\nblog_name = b\n[common]\n", login,
       "info.conf: key 'agent' is missing in section [common]"},
      {"[tistory]\n[common]\nagent = a\n", login,
       "info.conf: key 'blog_name' is missing in section [tistory]"},
      {minimal + "[tistory_api]\ndelay = x\n", login,
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is 'x'"},
      {"", settings::Needs::nothing, ""},
      {"[common]\nagent = a\tb\n", settings::Needs::nothing,
       "info.conf: key 'agent' in section [common] goes into a request header and must hold no "
       "control character (nor a line break of a continued value), but it is 'a\\tb'"},
      {minimal, settings::Needs::everything,
       "info.conf: key 'tistory_id' is missing in section [tistory]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    try {
      // parse_settings throws SettingsError when a text is refused; every case that reads must
      // also give delay 0 and no access token.
      settings::Settings s = settings::parse_settings(c.text, "info.conf", c.needs);
      EXPECT_EQ(s.delay, 0);
      EXPECT_EQ(s.access_token, "");
      if (c.login) {
        EXPECT_EQ(s.blog_name, "myblog");
        EXPECT_EQ(s.agent, "a");
      }
    } catch (const settings::SettingsError& e) {
      error = e.what();
    }
    // Comparing the caught message with the expected one fails a case that reads when it should be
    // refused, one that is refused when it should read, and one refused with another message.
    EXPECT_EQ(error, c.error);
  }
}

// Publishing through the editor (--to tistory-web) needs agent, blog_name, delay, visibility and
// category alone; visibility is 0, 1 or 3 and category a number (empty: none), each refused by its
// key.
TEST(EditorSettings, TheEditorNeedsItsFiveKeysAndChecksVisibilityAndCategory) {
  const std::string common = blog_conf("a");
  // Builds a full publishing configuration with delay 4, in which only visibility and category
  // vary.
  auto api = [&](const std::string& visibility, const std::string& category) {
    return common + "[tistory_api]\ndelay = 4\nvisibility = " + visibility +
           "\ncategory = " + category + "\n";
  };
  struct Case {
    std::string text;
    std::string error;  // "" when it reads
    // These are the values expected after reading: " 0 " reads as "0", and an empty category also
    // reads back as "0".
    std::string visibility = {}, category = {};
  };
  const std::string prefix =
      "info.conf: key 'visibility' in section [tistory_api] must be 0 "
      "(private), 1 (protected) or 3 (public), but it is ";
  // Only 0, 1 and 3 pass for visibility, and 2, 20, an empty value and a word each get the same
  // prefix with the value quoted; category must be a number that is not negative.
  const std::vector<Case> cases = {
      {api("3", "403930"), "", "3", "403930"},
      {api(" 0 ", ""), "", "0", "0"},
      {api("1", "7"), "", "1", "7"},
      {api("2", "7"), prefix + "'2'"},
      {api("20", "7"), prefix + "'20'"},
      {api("", "7"), prefix + "''"},
      {api("public", "7"), prefix + "'public'"},
      {api("3", "일상"),
       "info.conf: key 'category' in section [tistory_api] must be a category's number (ferry "
       "login tistory lists them), or empty for none, but it is '일상'"},
      {api("3", "-1"),
       "info.conf: key 'category' in section [tistory_api] must be a category's number (ferry "
       "login tistory lists them), or empty for none, but it is '-1'"},
      {common + "[tistory_api]\ndelay = 4\ncategory = 1\n",
       "info.conf: key 'visibility' is missing in section [tistory_api]"},
      {common + "[tistory_api]\nvisibility = 3\ncategory = 1\n",
       "info.conf: key 'delay' is missing in section [tistory_api]"},
      {common + "[tistory_api]\ndelay = 4\nvisibility = 3\n",
       "info.conf: key 'category' is missing in section [tistory_api]"},
      {"[common]\nagent = a\n[tistory_api]\ndelay = 4\nvisibility = 3\ncategory = 1\n",
       "info.conf: section [tistory] is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    try {
      const std::unique_ptr<plugin::DestinationPlugin> editor = editor::plugin();
      // The plugin's needs() for publishing demand delay, visibility and category in
      // [tistory_api], unlike its login_needs().
      settings::Settings s = settings::parse_settings(c.text, "info.conf", editor->needs());
      // The cases expect the same SettingsError message whichever of these two calls does the
      // refusing.
      editor->check_settings(s);
      EXPECT_EQ(s.delay, 4);
      EXPECT_EQ(s.blog_name, "myblog");
      EXPECT_EQ(s.visibility, c.visibility);
      EXPECT_EQ(s.category, c.category);
      EXPECT_EQ(s.access_token, "");
    } catch (const settings::SettingsError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace ferry::testing
