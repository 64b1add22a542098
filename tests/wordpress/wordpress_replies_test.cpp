// The WordPress API's pieces that need no site: route addresses, where a password may go, the
// Link header, the upload's and the sign-in's header values, and the readers of its replies.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/failure.hpp"
#include "wordpress/replies.hpp"
#include "wordpress/rest.hpp"
#include "wordpress/site.hpp"

namespace ferry::testing {
namespace {

using namespace ferry::wordpress;

// Checks the WordPress client's pieces that need no running site, each against fixed inputs: how a
// route is joined to an API root, which addresses may be sent a password, how the API root is
// found in Link headers, the header values of an upload and of Basic authentication, UTC time
// text, and the readers that turn reply bodies into Index, Medium, Post, Category, User and
// ErrorReply values. Most tests loop over a table of cases under SCOPED_TRACE, so a failing
// expectation names its case. Failures are compared through failure_of as whole message text, so
// each message's wording is part of what is checked.
TEST(WordPressRest, RoutesGoInThePathOrInRestRoute) {
  struct Case {
    const char* root;
    const char* route;
    // Fields appended to the address, form-encoded: "a b" is written "a+b".
    http::Fields query;
    const char* address;
  } cases[] = {
      {"https://h/wp-json/", "wp/v2/posts", {}, "https://h/wp-json/wp/v2/posts"},
      {"https://h/blog/wp-json",
       "wp/v2/posts",
       {{"slug", "a b"}, {"status", "any"}},
       "https://h/blog/wp-json/wp/v2/posts?slug=a+b&status=any"},
      {"http://127.0.0.1:8080/index.php?rest_route=/",
       "wp/v2/media",
       {},
       "http://127.0.0.1:8080/index.php?rest_route=/wp/v2/media"},
      {"https://h/?rest_route=/",
       "wp/v2/users/me",
       {{"context", "edit"}},
       "https://h/?rest_route=/wp/v2/users/me&context=edit"},
      {"https://h/index.php?rest_route=%2F&lang=ko",
       "wp/v2/posts",
       {{"page", "2"}},
       "https://h/index.php?rest_route=%2Fwp/v2/posts&lang=ko&page=2"},
      {"https://h/index.php?lang=ko&rest_route=/",
       "wp/v2/posts",
       {},
       "https://h/index.php?lang=ko&rest_route=/wp/v2/posts"},
      {"https://h/wp-json/?lang=ko",
       "wp/v2/posts",
       {{"page", "2"}},
       "https://h/wp-json/wp/v2/posts?lang=ko&page=2"},
      {"https://h/wp-json/#top", "wp/v2/posts", {}, "https://h/wp-json/wp/v2/posts"},
  };
  // A root holding rest_route gets the route added to that parameter's value, even when it is
  // written %2F, and new fields go after the root's own. A path root gets the route after its
  // slash, with the root's own query moved behind the route. A fragment is dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    EXPECT_EQ(route_address(c.root, c.route, c.query), c.address);
  }
}

TEST(WordPressRest, APasswordGoesOverHttpsOrToThisMachineOnly) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://blog.example/wp-json/", true},
      {"HTTPS://Blog.Example", true},
      {"http://127.0.0.1:8080/", true},
      {"http://127.255.3.4/wp", true},
      {"http://localhost/", true},
      {"http://LOCALHOST:81", true},
      {"http://[::1]:8080/", true},
      {"http://blog.example/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0.1.example/", false},
      {"http://localhost.example/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"ftp://127.0.0.1/", false},
      {"127.0.0.1:8080", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(may_carry_password(c.address), c.allowed);
  }
}

TEST(WordPressRest, TheApiIsTheLinkWhoseRelationIsWordPresss) {
  const std::string home = "https://h/blog/";
  struct Case {
    const char* what;
    http::Headers headers;
    std::optional<std::string> root;
  } cases[] = {
      {"WordPress's own",
       {{"Link", "<https://h/wp-json/>; rel=\"https://api.w.org/\""}},
       "https://h/wp-json/"},
      {"plain permalinks",
       {{"link", "<https://h/index.php?rest_route=/>; rel=\"https://api.w.org/\""}},
       "https://h/index.php?rest_route=/"},
      {"among others in one field",
       {{"Link",
         "<https://h/?p=4>; rel=shortlink, <https://h/wp-json/>; "
         "title=\"a, b\"; rel=\"alternate https://api.w.org/\""}},
       "https://h/wp-json/"},
      {"in a later field",
       {{"Link", "<https://h/?p=4>; rel=shortlink"},
        {"Content-Type", "text/html"},
        {"Link", "<https://h/wp-json/>;rel=https://api.w.org/"}},
       "https://h/wp-json/"},
      {"relative",
       {{"Link", "</blog/wp-json/>; rel=\"https://api.w.org/\""}},
       "https://h/blog/wp-json/"},
      {"another relation only",
       {{"Link", "<https://h/wp-json/>; rel=\"https://api.w.org\""}},
       std::nullopt},
      {"no target", {{"Link", "rel=\"https://api.w.org/\""}}, std::nullopt},
      {"unclosed target",
       {{"Link", "<https://h/wp-json/; rel=\"https://api.w.org/\""}},
       std::nullopt},
      {"not a Link",
       {{"X-Link", "<https://h/wp-json/>; rel=\"https://api.w.org/\""}},
       std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(announced_root(c.headers, home), c.root);
  }
}

TEST(WordPressRest, HeaderValuesOfAnUploadAndOfBasicAuthentication) {
  EXPECT_EQ(content_disposition("photo.png"), "attachment; filename=\"photo.png\"");
  EXPECT_EQ(content_disposition("사진 1.jpg"), "attachment; filename=\"사진 1.jpg\"");
  // Quotes, backslashes, semicolons, slashes, CR, LF and DEL each become "_". Non-ASCII letters
  // such as Korean are kept as they are.
  EXPECT_EQ(content_disposition("a\"b\\c;d/e\r\nf\x7F.gif"),
            "attachment; filename=\"a_b_c_d_e__f_.gif\"");
  // An empty name falls back to "file", so the header never carries an empty filename.
  EXPECT_EQ(content_disposition(""), "attachment; filename=\"file\"");
  // RFC 4648's examples.
  const char* const vectors[][2] = {{"", ""},
                                    {"f", "Zg=="},
                                    {"fo", "Zm8="},
                                    {"foo", "Zm9v"},
                                    {"foob", "Zm9vYg=="},
                                    {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"}};
  // One leftover byte pads with "==", two with "=", and three bytes make four characters unpadded.
  for (const auto& [in, out] : vectors) EXPECT_EQ(base64(in), out) << in;
  // Bytes 0xFF, 0xFE and NUL are encoded as bytes, so the string's explicit length of 3 is what
  // keeps the NUL.
  EXPECT_EQ(base64(std::string("\xFF\xFE\x00", 3)), "//4A");
  // Login and password are joined by a colon before encoding, with the password's blanks kept.
  EXPECT_EQ(basic_authorization("writer", "abcd EFGH 1234"), "Basic d3JpdGVyOmFiY2QgRUZHSCAxMjM0");
}

TEST(WordPressRest, TimesAreWrittenInUtc) {
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  // 1614834367 s is 18690 days (to 2021-03-04) plus 18367 s, which is 05:06:07.
  EXPECT_EQ(gmt_text(sys_seconds(seconds(1614834367))), "2021-03-04T05:06:07");
  EXPECT_EQ(gmt_text(sys_seconds(seconds(951782400))), "2000-02-29T00:00:00");
  // One second before the epoch falls on the previous day, so negative values are rounded down,
  // not toward zero.
  EXPECT_EQ(gmt_text(sys_seconds(seconds(-1))), "1969-12-31T23:59:59");
}

TEST(WordPressReplies, TheIndexIsKnownByItsNamespacesAndRoutes) {
  struct Case {
    const char* body;
    // Index holds the site name, whether "wp/v2" is among the namespaces, and whether
    // "authentication" has an "application-passwords" entry. A missing name reads as "", while
    // missing routes or a namespaces value that is not a list give no index.
    std::optional<Index> index;
  } cases[] = {
      {R"({"name":"My site","namespaces":["oembed/1.0","wp/v2"],"routes":{},)"
       R"("authentication":{"application-passwords":{"endpoints":{}}}})",
       Index{"My site", true, true}},
      {R"({"name":"Closed","namespaces":["wp/v2"],"routes":{"/":{}},"authentication":[]})",
       Index{"Closed", true, false}},
      {R"({"namespaces":["oembed/1.0"],"routes":{}})", Index{"", false, false}},
      {R"({"name":"No routes","namespaces":["wp/v2"]})", std::nullopt},
      {R"({"namespaces":"wp/v2","routes":{}})", std::nullopt},
      {R"(["wp/v2"])", std::nullopt},
      {"<!doctype html><title>Home</title>", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::optional<Index> index = read_index(c.body);
    // An assertion, so that a mismatch stops the case before c.index is dereferenced while empty.
    ASSERT_EQ(index.has_value(), c.index.has_value());
    if (!index) continue;
    EXPECT_EQ(index->name, c.index->name);
    EXPECT_EQ(index->has_wp_v2, c.index->has_wp_v2);
    EXPECT_EQ(index->application_passwords, c.index->application_passwords);
  }
}

TEST(WordPressReplies, SuccessRepliesAreReadOrSayWhatIsWrong) {
  const Medium medium =
      read_medium(R"({"id":12,"source_url":"https://h/wp-content/uploads/a.png","x":[1]})");
  EXPECT_EQ(medium.id, 12);
  EXPECT_EQ(medium.source_url, "https://h/wp-content/uploads/a.png");
  EXPECT_EQ(medium.width, 0);
  EXPECT_EQ(medium.height, 0);
  // An image's size from its media_details; none from details that hold no whole size.
  struct SizeCase {
    // A size is taken only when both width and height are non-zero numbers. Otherwise both read as
    // 0, and "sizes" entries are ignored.
    std::string details;
    long width, height;
  } sizes[] = {
      {R"({"width":800,"height":600,"sizes":{"medium":{"width":300}}})", 800, 600},
      {R"([])", 0, 0},
      {R"({"length":3,"filesize":48})", 0, 0},
      {R"({"width":800})", 0, 0},
      {R"({"width":"800","height":600})", 0, 0},
      {R"({"width":0,"height":600})", 0, 0},
      {R"(null)", 0, 0},
  };
  for (const SizeCase& c : sizes) {
    const Medium sized =
        read_medium(R"({"id":3,"source_url":"https://h/a.png","media_details":)" + c.details + "}");
    EXPECT_EQ(sized.width, c.width) << c.details;
    EXPECT_EQ(sized.height, c.height) << c.details;
  }
  const Post post =
      read_post(R"({"id":5,"link":"https://h/?p=5","status":"draft","slug":"a","date_gmt":null})");
  EXPECT_EQ(post.id, 5);
  EXPECT_EQ(post.link, "https://h/?p=5");
  EXPECT_EQ(post.status, "draft");
  EXPECT_EQ(post.slug, "a");
  // A null date_gmt reads as an empty string.
  EXPECT_EQ(post.date_gmt, "");
  const std::vector<Post> posts = read_posts(
      R"([{"id":1,"link":"l","status":"publish","slug":"s","date_gmt":"2021-03-04T05:06:07"}])");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].date_gmt, "2021-03-04T05:06:07");
  EXPECT_TRUE(read_posts("[]").empty());
  const std::vector<Category> categories =
      read_categories(R"([{"id":1,"name":"Uncategorized"},{"id":7,"name":"A &amp; B"}])");
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[1].id, 7);
  // Category names come back undecoded; decode_name, tested below, does the decoding.
  EXPECT_EQ(categories[1].name, "A &amp; B");
  const User user = read_user(R"({"id":3,"username":"writer","name":"Writer W"})");
  EXPECT_EQ(user.id, 3);
  EXPECT_EQ(user.username, "writer");
  EXPECT_EQ(user.name, "Writer W");

  // 600 opening brackets, past the 512-level limit the reader enforces before parsing further.
  std::string deep(600, '[');
  struct Case {
    std::function<void()> read;
    // Entries are counted from 1: the list's second element is "entry 2". An id of 0, or one too
    // large for the id's type, counts as having no numeric id.
    std::string error;
  } cases[] = {
      {[] { read_medium("<html>Fatal error</html>"); }, "reply: the reply is not JSON"},
      {[] { read_medium("[1]"); }, "reply: the reply is not a JSON object"},
      {[] { read_medium(R"({"id":"12","source_url":"https://h/a"})"); },
       "reply: the reply has no numeric \"id\""},
      {[] { read_medium(R"({"id":0,"source_url":"https://h/a"})"); },
       "reply: the reply has no numeric \"id\""},
      {[] { read_medium(R"({"id":99999999999999999999,"source_url":"https://h/a"})"); },
       "reply: the reply has no numeric \"id\""},
      {[] { read_medium(R"({"id":1})"); }, "reply: the reply has no text \"source_url\""},
      {[] { read_medium(R"({"id":1,"source_url":"/wp-content/a.png"})"); },
       "reply: the reply's \"source_url\" is not an http or https address"},
      {[] { read_post(R"({"id":1,"link":"l"})"); }, "reply: the reply has no text \"status\""},
      {[] { read_post(R"({"id":1,"link":"l","status":"publish","slug":3})"); },
       "reply: the reply has no text \"slug\""},
      {[] { read_posts(R"({"id":1})"); }, "reply: the reply is not a JSON list"},
      {[] { read_posts(R"([{"id":1,"link":"l","status":"publish"},2])"); },
       "reply: entry 2 of the reply is not an object"},
      {[] { read_categories(R"([{"id":1,"name":"a"},{"id":2}])"); },
       "reply: entry 2 of the reply has no text \"name\""},
      {[] { read_user("{}"); }, "reply: the reply has no numeric \"id\""},
      {[&] { read_posts(deep); }, "reply: the reply is nested more than 512 levels deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(failure_of(c.read), c.error);
  }
}

TEST(WordPressReplies, ErrorBodiesAndWhatASiteSaid) {
  std::optional<ErrorReply> exists = read_error(
      R"({"code":"term_exists","message":"A term with the name provided already exists.",)"
      R"("data":{"status":400,"term_id":17}})");
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->code, "term_exists");
  EXPECT_EQ(exists->message, "A term with the name provided already exists.");
  // term_id is read from the "data" object and stays empty when data has none.
  EXPECT_EQ(exists->term_id, 17);
  std::optional<ErrorReply> bare = read_error(R"({"code":"x","data":{"status":500}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->message, "");
  EXPECT_EQ(bare->term_id, std::nullopt);
  // A body without "code", or one that is not JSON, is no error reply.
  EXPECT_EQ(read_error(R"({"message":"no code"})"), std::nullopt);
  EXPECT_EQ(read_error("<html></html>"), std::nullopt);

  struct Case {
    // A JSON error is said as "code: message" with newlines escaped. An HTML page is said by its
    // title, with whitespace runs collapsed to one blank. Plain text is said by its first
    // non-blank line, trimmed. Control bytes become \xNN and invalid UTF-8 becomes U+FFFD. Past
    // 300 bytes the text is cut and "…" added, never inside a character: 299 a's plus the 3-byte
    // "한" would reach 302, so the cut falls before it.
    std::string body, said;
  } cases[] = {
      {R"({"code":"rest_upload_sideload_error","message":"Sorry, you are not allowed to upload )"
       R"(this file type.","data":{"status":500}})",
       "rest_upload_sideload_error: Sorry, you are not allowed to upload this file type."},
      {R"({"code":"rest_forbidden","message":"Line one\nline two"})",
       "rest_forbidden: Line one\\nline two"},
      {"<html>\r\n<head><title>413 Request Entity\r\n Too Large</title></head>\r\n<body>x",
       "413 Request Entity Too Large"},
      {"<HTML><TITLE>502 Bad Gateway</TITLE>", "502 Bad Gateway"},
      {"\n  Service Unavailable\r\nretry later", "Service Unavailable"},
      {"", ""},
      {"\x01\xFFoops", "\\x01\xEF\xBF\xBDoops"},
      {std::string(400, 'a'), std::string(300, 'a') + "…"},
      {std::string(299, 'a') + "한글", std::string(299, 'a') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(site_said(c.body), c.said);
  }
}

TEST(WordPressReplies, NamesHaveTheirReferencesDecoded) {
  EXPECT_EQ(decode_name("Food &amp; Drink"), "Food & Drink");
  EXPECT_EQ(decode_name("&lt;b&gt; &quot;q&quot; &#039;s&#39; &#x27;&#X41;"), "<b> \"q\" 's' 'A");
  // Decimal and hexadecimal references become UTF-8 text.
  EXPECT_EQ(decode_name("&#54620;&#xAE00;"), "한글");
  // A reference without its semicolon, an unknown name, NUL, a surrogate, a code point past
  // Unicode's range, and a lone "&" are all left as written.
  EXPECT_EQ(decode_name("a &amp b &nbsp; &#0; &#xD800; &#99999999; & ;"),
            "a &amp b &nbsp; &#0; &#xD800; &#99999999; & ;");
}

}  // namespace
}  // namespace ferry::testing
