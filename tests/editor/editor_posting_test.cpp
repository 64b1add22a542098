// The editor session's writing requests and their replies, as pure functions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "editor/posting.hpp"
#include "platform/error.hpp"
#include "support/failure.hpp"

namespace ferry::testing {
namespace {

const std::string kSite = "https://myblog.tistory.com";

// Parses one attachment reply whose url carries a query with several parameters, one of them
// empty, so the tests below can see how that query is carried into the reference.
editor::Attachment sample_attachment() {
  return editor::read_attachment(
      R"({"name":"photo.png","url":"https://blog.kakaocdn.net/dna/b1/c2/img.png?credential=ab&expires=1&allow_ip=&allow_referer=&signature=x%2By","key":"b1/c2","filename":"img.png","size":1331})");
}

TEST(EditorPosting, AnAttachmentStandsInTheBodyAndTheList) {
  EXPECT_EQ(editor::attach_address(kSite), kSite + "/manage/post/attach.json");
  const editor::Attachment a = sample_attachment();
  EXPECT_EQ(a.name, "photo.png");
  EXPECT_EQ(a.key, "b1/c2");
  EXPECT_EQ(a.size, 1331u);
  // The reference is kage@ followed by the key, the filename and the url's query, with each & of
  // the query written as &amp; and the %2B escape kept as given.
  EXPECT_EQ(editor::kage_reference(a),
            "kage@b1/c2/img.png?credential=ab&amp;expires=1&amp;allow_ip=&amp;allow_referer=&amp;"
            "signature=x%2By");
  // The width and height passed in, 640 and 480 here, appear as originWidth and originHeight in
  // the image markup.
  EXPECT_EQ(editor::image_markup(a, 640, 480),
            "[##_Image|" + editor::kage_reference(a) +
                R"(|CDM|1.3|{"originHeight":480,"originWidth":640,"style":"alignCenter"}_##])");
  editor::Attachment bare = a;
  bare.url = "https://blog.kakaocdn.net/dna/b1/c2/img.png";
  // With no query on the url, the reference ends at the filename and no '?' is left behind.
  EXPECT_EQ(editor::kage_reference(bare), "kage@b1/c2/img.png");
  // Each refusal is tried on its own: text that is not JSON, JSON that is not an object, and an
  // object missing one of url, key or filename.
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {"<html>", "the attachment reply is not JSON"},
           {"[1]", "the attachment reply is not a JSON object"},
           {R"({"key":"k","filename":"f"})", "the attachment reply has no 'url'"},
           {R"({"url":"u","filename":"f"})", "the attachment reply has no 'key'"},
           {R"({"url":"u","key":"k"})", "the attachment reply has no 'filename'"}}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(failure_of<Error>([&] { (void)editor::read_attachment(body); }), "reply: " + error);
  }
}

TEST(EditorPosting, ThePostBodyIsTheEditorsAndItsReplyNamesThePost) {
  EXPECT_EQ(editor::post_address(kSite), kSite + "/manage/post.json");
  editor::PostFields fields;
  fields.title = "제목 \"1\"";
  fields.content = "<p>본문</p>";
  fields.visibility = editor::Visibility::private_post;
  fields.category = 403929;
  fields.tags = "a,b";
  fields.attachments = {editor::kage_reference(sample_attachment())};
  // Both sides are parsed before the comparison, so key order and spacing in the body do not
  // matter; only names, values and types do.
  const nlohmann::json sent = nlohmann::json::parse(editor::post_body(fields));
  // Fields left unset come out as the fixed values shown, such as id "0", published 1 and a null
  // draftSequence, and private_post is written as visibility 0.
  EXPECT_EQ(sent, nlohmann::json::parse(
                      R"({"id":"0","title":"제목 \"1\"","content":"<p>본문</p>","slogan":"",)"
                      R"("visibility":0,"category":403929,"tag":"a,b","published":1,"password":"",)"
                      R"("uselessMarginForEntry":1,"cclCommercial":0,"cclDerive":0,"type":"post",)"
                      R"("attachments":[")" +
                      editor::kage_reference(sample_attachment()) +
                      R"("],"recaptchaValue":"","draftSequence":null,"totalWritingTimeMs":0})"));
  // Switching to public_post changes visibility from 0 to 20, and setting a published time
  // replaces the default 1 with that number.
  fields.visibility = editor::Visibility::public_post;
  EXPECT_EQ(nlohmann::json::parse(editor::post_body(fields))["visibility"], 20);
  fields.published = 1563064200;
  EXPECT_EQ(nlohmann::json::parse(editor::post_body(fields))["published"], 1563064200);

  // The id is the last non-empty path segment of entryUrl, so "/entry/my-trip/" gives my-trip
  // despite its trailing slash, while a bare "/" is refused.
  EXPECT_EQ(editor::read_post_reply(R"({"entryUrl":"https://myblog.tistory.com/20"})").id, "20");
  EXPECT_EQ(editor::read_post_reply(R"({"entryUrl":"https://blog.example.com/entry/my-trip/"})").id,
            "my-trip");
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "the post reply has no 'entryUrl'"},
           {R"({"entryUrl":"https://myblog.tistory.com/"})",
            "the post reply's entryUrl 'https://myblog.tistory.com/' names no post"},
           {"oops", "the post reply is not JSON"}}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(failure_of<Error>([&] { (void)editor::read_post_reply(body); }), "reply: " + error);
  }
  const std::string limit = "하루에 새롭게 공개 발행할 수 있는 글은 최대 15개까지입니다.";
  // Both limit wordings come back as given, with the first one's trailing line feed dropped.
  EXPECT_EQ(editor::daily_limit_message(403, limit + "\n"), limit);
  EXPECT_EQ(editor::daily_limit_message(403, "하루에 작성할 수 있는 글은 최대 50개까지입니다."),
            "하루에 작성할 수 있는 글은 최대 50개까지입니다.");
  // A long message is cut at 1000 bytes, before a character rather than inside one (each
  // syllable of the filler is three bytes, and byte 1000 falls inside one).
  std::string long_limit = limit;
  while (long_limit.size() < 1200) long_limit += "가";
  const std::optional<std::string> cut = editor::daily_limit_message(403, long_limit);
  ASSERT_TRUE(cut);
  // The filler starts at byte limit.size() and each syllable is three bytes, so boundaries fall at
  // limit.size() plus a multiple of 3. The cut is the last boundary not past 1000: for a 101-byte
  // limit, (1000 - 101) % 3 = 2 gives 998.
  EXPECT_EQ(*cut, long_limit.substr(0, 1000 - (1000 - limit.size()) % 3));
  // Only a 403 yields a message: the same text under a 400 gives none, and so does a 403 whose
  // body is not a limit message.
  EXPECT_EQ(editor::daily_limit_message(400, limit), std::nullopt);
  EXPECT_EQ(editor::daily_limit_message(403, "forbidden"), std::nullopt);
}

TEST(EditorPosting, ThePostListAndTheCaptchaFlag) {
  // The keyword is percent-encoded from its UTF-8 bytes, with a space as %20 and & as %26, and the
  // parameters appear in alphabetical order.
  EXPECT_EQ(editor::posts_address(kSite, 2, "내 글 & co"),
            kSite +
                "/manage/posts.json?category=-3&page=2&searchKeyword=%EB%82%B4%20%EA%B8%80"
                "%20%26%20co&searchType=title&visibility=all");
  // Ids given as numbers or as strings both come back as text, a totalCount of "2" still reads as
  // 2, and a missing created reads as empty.
  const editor::PostList list = editor::read_post_list(
      R"({"items":[{"id":21,"title":"가","published":"2026-05-24 21:40","created":"x",)"
      R"("visibility":"PUBLIC","permalink":"https://myblog.tistory.com/21"},)"
      R"({"id":"20","title":"나","visibility":"PRIVATE"}],"totalCount":"2"})");
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].id, "21");
  EXPECT_EQ(list.items[0].published, "2026-05-24 21:40");
  EXPECT_EQ(list.items[0].created, "x");
  EXPECT_EQ(list.items[1].created, "");
  EXPECT_EQ(list.items[0].permalink, "https://myblog.tistory.com/21");
  EXPECT_EQ(list.items[1].visibility, "PRIVATE");
  EXPECT_EQ(list.total, 2);
  // totalCount must be a number that is not negative, and an item without an id is named by its
  // position counted from 1.
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"totalCount":0})", "the post list has no 'items' list"},
           {R"({"items":[{"title":"x"}],"totalCount":1})", "the post list's item 1 has no 'id'"},
           {R"({"items":[],"totalCount":-1})", "the post list has no 'totalCount' number"},
           {R"({"items":[]})", "the post list has no 'totalCount' number"}}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(failure_of<Error>([&] { (void)editor::read_post_list(body); }), "reply: " + error);
  }
  // needCaptcha is found in a script object literal as well as in JSON, with a space before the
  // colon allowed. A longer key such as needCaptchaX is passed over, and no key at all gives
  // nullopt.
  EXPECT_EQ(editor::read_need_captcha("window.Editor = {\n  needCaptcha: true,\n}"), true);
  EXPECT_EQ(editor::read_need_captcha(R"({"needCaptcha":false})"), false);
  EXPECT_EQ(editor::read_need_captcha("needCaptchaX: true; needCaptcha : false"), false);
  EXPECT_EQ(editor::read_need_captcha("<p>nothing</p>"), std::nullopt);
}

}  // namespace
}  // namespace ferry::testing
