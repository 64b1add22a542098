// The editor session's pure parts: its addresses, the cookies read and chosen, and the readers
// of its pages and replies, on texts made here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/cookies.hpp"
#include "editor/replies.hpp"
#include "editor/session.hpp"
#include "platform/secrets/redaction.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"

namespace ferry::testing {
namespace {

// Renders cookies as one header string, so the cookie tests compare a single value instead of each
// name and value.
std::string header_of(const std::vector<editor::Cookie>& cookies) {
  return editor::cookie_header(cookies);
}

TEST(EditorAddresses, SiteSignInAndManage) {
  // The name is lowercased into the site address, and a name holding '.' or '/' is refused as a
  // settings error on blog_name.
  EXPECT_EQ(editor::default_site("MyBlog"), "https://myblog.tistory.com");
  EXPECT_EQ(failure_of<Error>([] { (void)editor::default_site("my.blog/x"); }),
            "settings: info.conf: key 'blog_name' in section [tistory] must be the NAME of "
            "https://NAME.tistory.com (letters, digits and '-'), but it is 'my.blog/x'");
  // site_of lowercases the host and drops a trailing slash and the default port 443, but keeps any
  // other port, as the local address shows.
  EXPECT_EQ(editor::site_of("https://MyBlog.Tistory.com/"), "https://myblog.tistory.com");
  EXPECT_EQ(editor::site_of("https://myblog.tistory.com:443"), "https://myblog.tistory.com");
  EXPECT_EQ(editor::site_of("https://127.0.0.1:8443"), "https://127.0.0.1:8443");
  // Plain http, any path or query, a missing scheme and a scheme with no host are all refused.
  for (const std::string bad : {"http://myblog.tistory.com", "https://x.tistory.com/manage",
                                "https://x.tistory.com?a=1", "myblog", "https://"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure_of<Error>([&] { (void)editor::site_of(bad); }),
              "usage: --blog-site must be the blog's https address, such as "
              "https://myblog.tistory.com, not '" + bad + "'");
  }
  // The sign-in address asks to return to the site's /manage, with the whole return address
  // percent-encoded, ':' and '/' included.
  EXPECT_EQ(editor::sign_in_address("https://www.tistory.com/", "https://myblog.tistory.com"),
            "https://www.tistory.com/auth/login?redirectUrl="
            "https%3A%2F%2Fmyblog.tistory.com%2Fmanage");
  const std::string site = "https://myblog.tistory.com";
  // Reaching the manage page needs the same scheme and host and a path of /manage or below it;
  // /managed, and a sign-in url that merely contains the address, do not count.
  for (const auto& [url, reached] : std::vector<std::pair<std::string, bool>>{
           {site + "/manage", true},
           {site + "/manage/", true},
           {site + "/manage/posts?x=1", true},
           {site + "/managed", false},
           {site + "/", false},
           {"https://www.tistory.com/auth/login?redirectUrl=" + site + "/manage", false},
           {"https://other.tistory.com/manage", false},
           {"http://myblog.tistory.com/manage", false}}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(editor::reached_manage(url, site), reached);
  }
}

TEST(EditorCookies, AHeaderValueIsReadAndWrittenBack) {
  const std::vector<editor::Cookie> cookies =
      editor::read_cookie_header("  TSSESSION=abc=def ; __T_=1;;IS_TC=Y; empty=  ");
  EXPECT_EQ(header_of(cookies), "TSSESSION=abc=def; __T_=1; IS_TC=Y; empty=");
  EXPECT_EQ(editor::cookie_value(cookies, "__T_"), "1");
  EXPECT_EQ(editor::cookie_value(cookies, "none"), std::nullopt);
  // The whole header line, its field's name in any case.
  for (const std::string line : {"Cookie: a=1; b=2", "cookie:a=1; b=2", " COOKIE:\ta=1;b=2"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(header_of(editor::read_cookie_header(line)), "a=1; b=2");
  }
  const std::string start = "the cookies given are not a Cookie header value (name=value; name=value): ";
  // Each refusal names a pair by its ordinal or a cookie by its name but never repeats a value, as
  // the search for "secret" below checks.
  for (const auto& [text, why] : std::vector<std::pair<std::string, std::string>>{
           {"", "it holds no name=value pair"},
           {"a=1; b; c=3", "the 2nd pair has no '='"},
           {"Cookie:", "it holds no name=value pair"},
           {"Set-Cookie: a=value-secret", "the 1st pair's name is empty or not a token"},
           {"=value-secret", "the 1st pair's name is empty or not a token"},
           {"a b=value-secret", "the 1st pair's name is empty or not a token"},
           {"a=value\x01secret", "the value of a holds a control character"},
           {std::string(editor::kMaxCookieHeaderBytes + 1, 'a'), "it is longer than 16384 bytes"}}) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string what = failure_of<Error>([&] { (void)editor::read_cookie_header(text); });
    EXPECT_EQ(what, "usage: " + start + why);
    EXPECT_EQ(what.find("secret"), std::string::npos);
  }
}

TEST(EditorCookies, OnlyWhatTheBlogsAddressIsSentIsTaken) {
  const std::vector<sys::BrowserCookie> browser = {
      {"TSSESSION", "session-value-1", ".tistory.com", "/", true, true},
      {"HOST_ONLY", "h", "myblog.tistory.com", "/", true, false},
      {"DEEP", "d", "myblog.tistory.com", "/manage/posts", true, false},
      {"MANAGE", "m", ".myblog.tistory.com", "/manage", true, false},
      {"WWW_ONLY", "w", "www.tistory.com", "/", true, false},
      {"OTHER_BLOG", "o", "other.tistory.com", "/", true, false},
      {"KAKAO", "k", ".kakao.com", "/", true, true},
      {"LOOKALIKE", "l", ".mytistory.com", "/", true, false},
      {"SUFFIX", "s", "blog.tistory.com", "/", true, false},
      {"ELSEWHERE", "e", ".tistory.com", "/elsewhere", true, false},
  };
  // For the blog, only MANAGE, TSSESSION and HOST_ONLY are taken, with the /manage cookie first.
  // The deeper /manage/posts path, other hosts, the lookalike .mytistory.com, blog.tistory.com and
  // /elsewhere are all left out.
  EXPECT_EQ(header_of(editor::cookies_for_site(browser, "https://myblog.tistory.com")),
            "MANAGE=m; TSSESSION=session-value-1; HOST_ONLY=h");
  // For the www host, the shared .tistory.com cookie and its own host-only cookie are taken.
  EXPECT_EQ(header_of(editor::cookies_for_site(browser, "https://www.tistory.com")),
            "TSSESSION=session-value-1; WWW_ONLY=w");
}

TEST(EditorCookies, LongValuesAndTheHeaderAreMasked) {
  ForgetSecrets forget;
  const std::vector<editor::Cookie> cookies = {{"TSSESSION", "0123456789abcdef"}, {"IS_TC", "Y"}};
  editor::register_cookie_secrets(cookies);
  // The 16-byte value is masked wherever it appears while the one-letter Y is left alone, and the
  // whole header text is masked as a single unit.
  EXPECT_EQ(secrets::redact("a 0123456789abcdef; Y"), "a ***; Y");
  EXPECT_EQ(secrets::redact("TSSESSION=0123456789abcdef; IS_TC=Y"), "***");
}

// {"a":{"a":…1…}}, `levels` deep.
std::string deep_object(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"a\":";
  text += "1";
  return text + std::string(static_cast<size_t>(levels), '}');
}

TEST(EditorReplies, TheBlogsConfigIsReadFromItsPage) {
  // The object comes after "window.Config =", a line feed and a blank, holds braces inside a
  // string and a single-quoted '}', and follows an earlier mention without '='.
  const std::string page =
      "<script>var x = {};\nwindow.Config =\n {\"blog\":{\"title\":\"제목 {괄호}\",\"domain\":"
      "\"myblog.tistory.com\",\"blogSettings\":{\"blogId\":5432}},\"s\":'}'};\n</script>";
  // The mention in the paragraph is passed over, and the extracted text begins at the object's
  // opening brace.
  EXPECT_EQ(editor::config_text("<p>window.Config is used</p>" + page).substr(0, 9), "{\"blog\":{");
  // (A single-quoted string is no JSON: the text is found, the reading fails.)
  EXPECT_EQ(failure_of<Error>([&] { (void)editor::read_blog_config(page); }),
            "reply: the blog's window.Config is not a JSON object");
  // A '}' inside the title string does not end the object, and the numeric blogId comes back as
  // the text 5432.
  const editor::BlogConfig config = editor::read_blog_config(
      "<script>window.Config = {\"blog\":{\"title\":\"제목 }\",\"domain\":\"d\","
      "\"blogSettings\":{\"blogId\":5432}}};</script>");
  EXPECT_EQ(config.title, "제목 }");
  EXPECT_EQ(config.domain, "d");
  EXPECT_EQ(config.blog_id, "5432");
  // An object cut off before its end counts as no window.Config at all, a non-string title counts
  // as missing, and 600 levels pass the 512 limit.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"<p>no config</p>", "the blog's page holds no window.Config"},
           {"window.Config = {\"blog\":{\"title\":1.5}}", "the blog's window.Config has no blog.title"},
           {"window.Config = {\"blog\":[]}", "the blog's window.Config has no 'blog' object"},
           {"window.Config = {\"blog\":{", "the blog's page holds no window.Config"},
           {"window.Config = " + deep_object(600),
            "the blog's window.Config is nested more than 512 levels deep"}}) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(failure_of<Error>([&] { (void)editor::read_blog_config(text); }), "reply: " + error);
  }
  EXPECT_TRUE(editor::is_sign_in_page("<a href=\"https://accounts.kakao.com/login\">"));
  EXPECT_TRUE(editor::is_sign_in_page("<input id=\"loginKey\">"));
  EXPECT_TRUE(editor::is_sign_in_page("location.href='/auth/login?redirectUrl=x'"));
  EXPECT_FALSE(editor::is_sign_in_page("{\"categories\":[]}"));
}

TEST(EditorReplies, TheCategoryTreeIsFlattenedInOrder) {
  const std::vector<editor::Category> tree = editor::read_category_tree(
      R"({"categories":[{"id":1,"name":"a","label":"a","children":[{"id":"2","name":"b",)"
      R"("label":"a/b","children":[{"id":3,"name":"c"}]}]},{"id":4,"name":"d","children":null}]})");
  // The tree is flattened depth-first with each parent before its children and depth counted from
  // 0; ids come back as text, a missing label as empty, and null children as none.
  ASSERT_EQ(tree.size(), 4u);
  std::string seen;
  for (const editor::Category& c : tree) {
    seen += c.name + "(" + c.id + "," + c.label + "," + std::to_string(c.depth) + ") ";
  }
  EXPECT_EQ(seen, "a(1,a,0) b(2,a/b,1) c(3,,2) d(4,,0) ");
  EXPECT_TRUE(editor::read_category_tree(R"({"categories":[]})").empty());
  // Seventy nested levels exceed the 64-level limit, and the messages number categories from 1.
  std::string deep = R"({"categories":[)";
  for (int i = 0; i < 70; ++i) deep += R"({"id":1,"name":"x","children":[)";
  for (int i = 0; i < 70; ++i) deep += "]}";
  deep += "]}";
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {"<html>", "the category reply is not JSON"},
           {"[]", "the category reply is not a JSON object"},
           {"{}", "the category reply has no 'categories'"},
           {R"({"categories":{}})", "the category reply's 'categories' is not a list"},
           {R"({"categories":[{"name":"x"}]})", "the category tree: category 1 has no id"},
           {R"({"categories":[{"id":1,"name":"x"},{"id":2}]})",
            "the category tree: category 2 has no name"},
           {R"({"categories":[3]})", "the category tree: category 1 is not an object"},
           {R"({"categories":[{"id":1,"name":"x","children":{}}]})",
            "the category tree: the children of category 1 are not a list"},
           {deep, "the category tree is nested more than 64 levels deep"}}) {
    SCOPED_TRACE(body.substr(0, 40));
    EXPECT_EQ(failure_of<Error>([&] { (void)editor::read_category_tree(body); }),
              "reply: " + error);
  }
}

}  // namespace
}  // namespace ferry::testing
