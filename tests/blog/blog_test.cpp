// The blog client against the stand-in blog service, over real HTTPS.
#include <gtest/gtest.h>

#include <filesystem>

#include "blog/posting.hpp"
#include "blog/queries.hpp"
#include "support/blog_service.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

using Reply = BlogService::Reply;

class BlogClient : public ::testing::Test {
 protected:
  BlogClient() : blog(server) { context.use(test_config(server.origin(), server.origin())); }
  ~BlogClient() override { context.release(); }

  StandIn server;
  BlogService blog;
  TempDir dir;
  TestContext context;
};

// The three-argument test_config swaps in settings whose blog name has a space, an ampersand and
// an x, so the targets below pin exactly how each query writes that name.
TEST_F(BlogClient, QueriesSendTheirAddressesUnchangedWithoutUserAgent) {
  settings::Settings s = sample_settings();
  s.blog_name = "my blog&x";
  context.use(test_config(server.origin(), server.origin(), s));
  blog::blog_info(context);
  // Page numbers go out as given, including 0 and -2; the client does no range check.
  blog::post_list_page(context, 0);
  blog::post_list_page(context, -2);
  // An empty category array makes print_categories print nothing and return an empty list, so the
  // only effect left to check is the fourth request.
  blog.override_category(Reply{200, R"({"tistory":{"item":{"categories":[]}}})"});
  StdoutCapture out;
  EXPECT_TRUE(blog::print_categories(context).empty());
  EXPECT_EQ(out.str(), "");
  auto requests = server.requests();
  // One request per call: info, two list pages, the category list.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/apis/blog/info?access_token=token-abc&output=json");
  EXPECT_EQ(requests[1].target,
            "/apis/post/list?access_token=token-abc&output=json&blogName=my%20blog&x&page=0");
  EXPECT_EQ(requests[2].target,
            "/apis/post/list?access_token=token-abc&output=json&blogName=my%20blog&x&page=-2");
  EXPECT_EQ(requests[3].target,
            "/apis/category/list?access_token=token-abc&output=json&blogName=my%20blog&x");
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    // The configured agent is never sent on these GET queries; the stream suffix names the
    // offending target.
    EXPECT_NE(r.header("User-Agent"), s.agent) << r.target;
  }
}

TEST_F(BlogClient, InfoAndListReturnTheBodyWhateverTheStatus) {
  settings::Settings s = sample_settings();
  s.access_token = "expired";
  context.use(test_config(server.origin(), server.origin(), s));
  EXPECT_NE(blog::blog_info(context).find("\"status\":\"401\""), std::string::npos);
  EXPECT_NE(blog::post_list_page(context, 3).find("\"status\":\"401\""), std::string::npos);
  // Restoring the default token shows the same call then returns the normal reply.
  context.use(test_config(server.origin(), server.origin()));
  EXPECT_NE(blog::blog_info(context).find("\"blogs\""), std::string::npos);
}

TEST_F(BlogClient, CategoriesArePrintedAsWalkedAndReturnedWhole) {
  StdoutCapture out;
  auto entries = blog::print_categories(context);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"클리앙 (403929)", "Photos & Video (403930)"}));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["parent"], "");
  EXPECT_EQ(entries[1]["entries"], 3);
}

// Every case is served with status 503, so the result depends only on the body. Entries before a
// faulty one are already printed: in the first case "a (1)" appears before entry 2 fails for
// lacking an id.
TEST_F(BlogClient, CategoryReplyFaults) {
  struct Case {
    const char* body;
    std::vector<std::string> printed;
    const char* error;  // the whole failure, "kind: message"; none: no failure
  } cases[] = {
      {R"({"tistory":{"item":{"categories":[{"name":"a","id":1},{"name":"b"}]}}})",
       {"a (1)"},
       "reply: the category list reply: category entry 2 has no 'id'"},
      {R"({"tistory":{"item":{}}})",
       {},
       "reply: the category list reply: 'item' has no 'categories'"},
      {R"({"tistory":{"status":"401"}})",
       {},
       "reply: the category list reply: 'tistory' has no 'item'"},
      {"<html>Service Unavailable</html>", {}, "reply: the category list reply is not JSON"},
      {R"({"tistory":{"item":{"categories":[{"name":"x","id":null}]}}})", {"x (null)"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    blog.override_category(Reply{503, c.body});
    StdoutCapture out;
    // A null error marks the one case that must succeed; its null id is printed as "null".
    if (c.error) {
      EXPECT_EQ(failure_of([&] { blog::print_categories(context); }), c.error);
    } else {
      EXPECT_NO_THROW(blog::print_categories(context));
    }
    EXPECT_EQ(out.lines(), c.printed);
  }
}

// The form carries twelve fields in a fixed order. The four with no setting behind them are sent
// as empty strings rather than left out.
TEST_F(BlogClient, WriteSendsTwelveFieldsInOrderWithUserAgent) {
  settings::Settings s = sample_settings();
  s.visibility = "0";
  s.category = "0";
  context.use(test_config(server.origin(), server.origin(), s));
  StdoutCapture out;
  // The whole-second timestamp 1700000000 goes out as "1700000000.0", and the \r\n in the body
  // must arrive untouched.
  auto outcome =
      blog::publish_post(context, "제목 & a=b", "<p>본문 100% &amp; more</p>\r\n", 1700000000);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(outcome.post_url, "https://myblog.tistory.com/1");
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{"티스토리에 포스팅 중입니다...", "제목 & a=b 이전 성공!"}));
  auto requests = server.requests_to("/apis/post/write");
  ASSERT_EQ(requests.size(), 1u);
  const Recorded& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/apis/post/write");
  EXPECT_EQ(r.header("User-Agent"), s.agent);
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  // r.form is the decoded form, so the title's ampersand and equals sign show here as typed.
  EXPECT_EQ(r.form, (Pairs{{"access_token", "token-abc"},
                           {"output", "json"},
                           {"blogName", "myblog"},
                           {"title", "제목 & a=b"},
                           {"content", "<p>본문 100% &amp; more</p>\r\n"},
                           {"visibility", "0"},
                           {"published", "1700000000.0"},
                           {"category", "0"},
                           {"slogan", ""},
                           {"tag", ""},
                           {"acceptComment", ""},
                           {"password", ""}}));
  // The wire form encodes what would otherwise split fields.
  EXPECT_NE(r.body.find("title=%EC%A0%9C%EB%AA%A9+%26+a%3Db&"), std::string::npos) << r.body;
}

// Only the status picks the outcome. 200 always succeeds and prints the title plus the success
// text, so an empty title leaves a leading space. 406 with JSON prints the reply re-serialized
// with its keys reordered. 406 without JSON fails. Any other status prints just its number.
TEST_F(BlogClient, PostReplyIsChosenByStatusAlone) {
  struct Case {
    Reply reply;
    std::string title;
    std::string line;  // empty: the call fails after the first line
  } cases[] = {
      {{200, "not even json", "text/html"}, "", " 이전 성공!"},
      {{406, R"({"tistory":{"status":"406","error_message":"게시글 작성 실패"}})"},
       "t",
       R"({"tistory":{"error_message":"게시글 작성 실패","status":"406"}})"},
      {{406, "<html>Not Acceptable</html>", "text/html"}, "t", ""},
      {{201, R"({"tistory":{"status":"201"}})"}, "t", "201"},
      {{500, "<html>oops</html>", "text/html"}, "t", "500"},
      {{403, ""}, "t", "403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.status);
    blog.override_write(c.reply);
    StdoutCapture out;
    // An empty expected line marks the single failing case, 406 with an HTML body; the first line
    // is printed before the reply is read.
    if (c.line.empty()) {
      EXPECT_EQ(failure_of([&] { blog::publish_post(context, c.title, "body", 1.0); }),
                "refused: the blog refused the post (status 406) with a reply that is not JSON");
      EXPECT_EQ(out.lines(), (std::vector<std::string>{"티스토리에 포스팅 중입니다..."}));
    } else {
      auto outcome = blog::publish_post(context, c.title, "body", 1.0);
      EXPECT_EQ(outcome.status, c.reply.status);
      EXPECT_EQ(out.lines(), (std::vector<std::string>{"티스토리에 포스팅 중입니다...", c.line}));
    }
  }
}

TEST_F(BlogClient, WriteRequestFailurePassesOnAfterTheFirstLine) {
  // Only the write origin points at the closed port 1. The {*} in the pattern stands for the
  // varying milliseconds, and the message states that the POST is not retried.
  context.use(test_config("https://127.0.0.1:1", server.origin()));
  StdoutCapture out;
  EXPECT_TRUE(whole_text_matches(
      "network: POST https://127.0.0.1:1/apis/post/write failed: Failed to connect to 127.0.0.1 "
      "port 1 after {*} ms: Couldn't connect to server (not sent again: the server may have acted "
      "on it)",
      failure_of<http::Error>([&] { blog::publish_post(context, "t", "c", 1.0); })));
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"티스토리에 포스팅 중입니다..."}));
}

TEST_F(BlogClient, UploadSendsOneFilePartUnderItsBareName) {
  // The explicit length 17 keeps the bytes after the embedded NUL. A plain char-pointer
  // constructor would stop at the \0 and keep only six bytes.
  std::string bytes("GIF89a\0\x01\x02\xff binary", 17);
  auto path = dir.write("clip.gif", bytes);
  // An empty file still uploads, as a part with empty content.
  auto empty = dir.write("empty.png", "");
  StdoutCapture out;
  auto replacer = blog::upload_attachment(context, path);
  auto none = blog::upload_attachment(context, empty);
  EXPECT_EQ(replacer, BlogService::replacer_for(1, "clip.gif"));
  EXPECT_EQ(none, BlogService::replacer_for(2, "empty.png"));
  EXPECT_EQ(out.lines(), (std::vector<std::string>{*replacer, *none}));
  auto requests = server.requests_to("/apis/post/attach");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target,
            "/apis/post/attach?access_token=token-abc&blogName=myblog&output=json");
  // Uploads carry no browser-like agent string.
  EXPECT_EQ(requests[0].header("User-Agent").find("Mozilla"), std::string::npos);
  ASSERT_EQ(requests[0].parts.size(), 1u);
  EXPECT_EQ(requests[0].parts[0].name, "uploadedfile");
  EXPECT_EQ(requests[0].parts[0].filename, "clip.gif");
  EXPECT_EQ(requests[0].parts[0].content, bytes);
  ASSERT_EQ(requests[1].parts.size(), 1u);
  EXPECT_EQ(requests[1].parts[0].content, "");
  // Closed again: nothing of this process still holds the file.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), ec), path);
  }
}

// Unlike the GET queries, the upload query is form-encoded: the space becomes '+', '&' becomes %26
// and '=' becomes %3D. The parameters are ordered access_token, blogName, output.
TEST_F(BlogClient, UploadQueryIsFormEncoded) {
  settings::Settings s = sample_settings();
  s.blog_name = "내 블로그&=";
  context.use(test_config(server.origin(), server.origin(), s));
  blog.override_attach(Reply{200, R"({"tistory":{"replacer":"r","url":"u","status":"200"}})"});
  StdoutCapture out;
  blog::upload_attachment(context, dir.write("a.png", "x"));
  EXPECT_EQ(server.requests()[0].target,
            "/apis/post/"
            "attach?access_token=token-abc&blogName=%EB%82%B4+%EB%B8%94%EB%A1%9C%EA%B7%B8%26%3D&"
            "output=json");
}

// A replacer is returned only when the reply has both replacer and status, whatever the HTTP
// status; 500 still yields one, and an empty replacer comes back as an empty string. Any other
// JSON is printed whole, re-serialized, and gives nullopt. Only a non-JSON body fails, naming the
// file and status and printing nothing.
TEST_F(BlogClient, UploadReplyCases) {
  struct Case {
    Reply reply;
    std::optional<std::string> replacer;
    std::vector<std::string> printed;
    bool fails;
  } cases[] = {
      {{500, R"({"tistory":{"replacer":"[##_R_##]","url":"u","status":"500"}})"},
       "[##_R_##]",
       {"[##_R_##]"},
       false},
      {{200, R"({"tistory":{"replacer":"","url":"u","status":"200"}})"}, "", {""}, false},
      {{200, R"({"tistory":{"replacer":"r","url":"u"}})"},
       std::nullopt,
       {R"({"tistory":{"replacer":"r","url":"u"}})"},
       false},
      {{401, R"({"tistory":{"status":"401","error_message":"만료"}})"},
       std::nullopt,
       {R"({"tistory":{"error_message":"만료","status":"401"}})"},
       false},
      {{200, R"({"tistory":"flat"})"}, std::nullopt, {R"({"tistory":"flat"})"}, false},
      {{200, R"([1,2])"}, std::nullopt, {"[1,2]"}, false},
      {{502, "<html>Bad Gateway</html>", "text/html"}, std::nullopt, {}, true},
  };
  auto path = dir.write("p.jpg", "jpeg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    blog.override_attach(c.reply);
    StdoutCapture out;
    if (c.fails) {
      EXPECT_EQ(failure_of([&] { blog::upload_attachment(context, path); }),
                "reply: the attachment reply for 'p.jpg' is not JSON (status " +
                    std::to_string(c.reply.status) + ")");
    } else {
      EXPECT_EQ(blog::upload_attachment(context, path), c.replacer);
    }
    EXPECT_EQ(out.lines(), c.printed);
  }
}

// A reply nested deeper than 512 levels fails with a one-line error instead of crashing the
// printer; 512 levels are still read.
TEST_F(BlogClient, DeeplyNestedRepliesFailClearly) {
  // Builds depth opening brackets, the inner text, then depth closing brackets; nested(2, "") is
  // "[[]]".
  auto nested = [](std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // A million levels is far past the 512 limit and fails before anything is printed.
  const std::string million = nested(1000000, "");
  auto path = dir.write("p.jpg", "jpeg");

  blog.override_attach(Reply{200, million});
  {
    StdoutCapture out;
    EXPECT_EQ(failure_of([&] { blog::upload_attachment(context, path); }),
              "reply: the attachment reply for 'p.jpg' (status 200) is nested more than 512 levels "
              "deep");
    EXPECT_TRUE(out.lines().empty());
  }
  // Exactly 512 levels around a JSON string. The brackets inside the string do not add depth, so
  // this still parses and is printed unchanged.
  blog.override_attach(Reply{200, nested(512, "\"[[[\\\"[\"")});
  {
    StdoutCapture out;
    EXPECT_EQ(blog::upload_attachment(context, path), std::nullopt);
    EXPECT_EQ(out.lines(), std::vector<std::string>{nested(512, "\"[[[\\\"[\"")});
  }

  // A 406 refusal with an over-deep body fails rather than printing it.
  blog.override_write(Reply{406, million});
  {
    StdoutCapture out;
    EXPECT_EQ(failure_of([&] { blog::publish_post(context, "t", "<p>x</p>", 1700000000); }),
              "reply: the blog's refusal of the post (status 406) is nested more than 512 levels "
              "deep");
  }
  // A confirmed post stays confirmed; it has no address then.
  blog.override_write(Reply{200, "{\"tistory\":" + million + "}"});
  {
    StdoutCapture out;
    // A 200 reply still counts as success even when its deep body cannot be read for a post
    // address.
    blog::PostReply outcome = blog::publish_post(context, "t", "<p>x</p>", 1700000000);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.post_url, std::nullopt);
  }

  // The same depth limit applies to the category list, wrapped one level inside "tistory".
  blog.override_category(Reply{200, "{\"tistory\":" + million + "}"});
  {
    StdoutCapture out;
    EXPECT_EQ(failure_of([&] { blog::print_categories(context); }),
              "reply: the category list reply is nested more than 512 levels deep");
  }
}

TEST_F(BlogClient, UploadOfAMissingFileSendsAndPrintsNothing) {
  StdoutCapture out;
  // The error ends with the system's text for the failed open.
  EXPECT_EQ(failure_of([&] { blog::upload_attachment(context, dir / "missing.png"); }),
            "file: cannot open '" + (dir / "missing.png").string() +
                "' for upload: No such file or directory");
  // A directory is refused for not being a regular file, checked before any request.
  EXPECT_EQ(failure_of([&] { blog::upload_attachment(context, dir.path()); }),
            "file: cannot upload '" + dir.path().string() + "': not a regular file");
  EXPECT_EQ(out.str(), "");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace ferry::testing
