// ferry migrate --to tistory-web through the built binary: the session kept by ferry login
// tistory --cookie-stdin (in the test's own state folder, no session bus), the articles read
// from the site's stand-in and published through the editor's stand-in. What the blog receives
// (the attachments, the post's JSON body whole, the headers), the date the blog shows, a pending
// article looked up before anything is sent, each stop (exit 75), --limit, and no cookie value
// anywhere but the session store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A real PNG of 37 by 21 pixels, and bytes that only begin like a JPEG (of no size to tell).
// (tests/fixtures/ is beside this file's folder, tests/binary/.)
const std::string kPng = fixture_image("37x21.png");
const std::string kJpeg = jpeg_like();
const std::string kAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
// The two articles' times of posting, as the site shows them and as Unix seconds.
const long long kFirstPosted = 1563064200;   // 2019-07-14 09:30:00 Korean time
const long long kSecondPosted = 1709867409;  // 2024-03-08 12:10:09 Korean time

// Every file under `root` but those under `except` that holds `needle`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& needle,
                                       const fs::path& except) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (entry.path().string().starts_with(except.string())) continue;
    if (read_file(entry.path()).find(needle) != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// The image references of a post's content, in order: "kage@…" up to the next "|".
std::vector<std::string> kage_texts(const std::string& content) {
  std::vector<std::string> found;
  for (size_t at = content.find("[##_Image|kage@"); at != std::string::npos;
       at = content.find("[##_Image|kage@", at + 1)) {
    const size_t start = at + 10;
    found.push_back(content.substr(start, content.find('|', start) - start));
  }
  return found;
}

std::string image_markup(const EditorService::Upload& upload, int width, int height) {
  return "[##_Image|" + upload.kage + R"(|CDM|1.3|{"originHeight":)" + std::to_string(height) +
         R"(,"originWidth":)" + std::to_string(width) + R"(,"style":"alignCenter"}_##])";
}

class ToTheEditor : public ::testing::Test {
 protected:
  ToTheEditor() : site(site_server), editor(blog_server) {
    dir.write("info.conf", editor_conf(kAgent, "403930"));
    fs::create_directory(dir / "home");
    const std::string o = site_server.origin();
    site.add_media("/m/photo.png", kPng, 200, "image/png");
    site.add_media("/m/photo.jpg", kJpeg, 200, "image/jpeg");
    second = site.add_article({"/service/board/park/18000003",
                               {"셋째"},
                               "2024-03-08 12:10:09",
                               "<p>끝</p><p><img src=\"" + o + "/m/photo.png\"/></p>"});
    first = site.add_article({"/service/board/park/18000001",
                              {"첫째 사진"},
                              "2019-07-14 09:30:00",
                              "<p><img src=\"" + o + "/m/photo.png\" alt=\"a\"/><img src=\"" + o +
                                  "/m/photo.jpg\"/></p>"});
    // Taken in the order listed.
    site.set_list_pages({{"/service/board/park/18000001", "/service/board/park/18000003"}});
  }

  fs::path state() const { return dir / "state"; }
  fs::path session_file() const { return state() / "ferry" / "tistory.secret"; }
  std::string cookies() const {
    return "TSSESSION=" + editor.session() + "; __T_=1; XSRF-TOKEN=" + xsrf;
  }

  ProcessOptions options(std::string input) const {
    ProcessOptions o = without_session_bus(dir.path(), std::move(input));
    o.env["TZ"] = "UTC";
    return o;
  }

  ProcessResult ferry(const std::vector<std::string>& args, std::string input = "") const {
    const std::vector<std::string> all = to_stand_ins(site_server, blog_server, args);
    return run_ferry(all, options(std::move(input)));
  }

  void login() {
    ProcessResult r = ferry({"login", "tistory", "--cookie-stdin"}, cookies() + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    blog_server.clear();
  }

  ProcessResult migrate(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args{"migrate",          "--all", "--user",     "myid",
                                  "--password-stdin", "--to",  "tistory-web"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ferry(args, "pw-s3cret!\n");
  }

  // The journal's lines for `address`, each without its time.
  std::vector<std::string> journal_of(const std::string& address) const {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(read_file(dir / "ferry-journal.tsv"))) {
      const size_t tab = line.find('\t');
      if (line.find(address) != std::string::npos) lines.push_back(line.substr(tab + 1));
    }
    return lines;
  }

  std::string xsrf = "xsrf-7c1d0e9b22aa";
  StandIn site_server;
  StandIn blog_server;
  CommunitySite site;
  EditorService editor;
  TempDir dir;
  std::string first, second;
};

TEST_F(ToTheEditor, PublishesAsTheEditorDoes) {
  login();
  ProcessResult r = migrate();
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<EditorService::Upload> uploads = editor.uploads();
  ASSERT_EQ(uploads.size(), 3u);
  EXPECT_EQ(uploads[0].file_name, "photo.png");
  EXPECT_EQ(uploads[0].bytes, kPng);
  EXPECT_EQ(uploads[1].file_name, "photo.jpg");
  EXPECT_EQ(uploads[1].bytes, kJpeg);
  EXPECT_EQ(uploads[2].file_name, "photo.png");
  const std::vector<EditorService::Post> posts = editor.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(r.err, "[1/2] " + first + " … published as " + editor.post_address(posts[0].id) +
                       "\n[2/2] " + second + " … published as " + editor.post_address(posts[1].id) +
                       "\nferry: published 2, refused 0, failed 0, skipped 0, pending 0\n");
  EXPECT_EQ(posts[0].published, "2019-07-14 09:30");
  EXPECT_EQ(posts[1].published, "2024-03-08 12:10");

  // Each request as the blog received it: the editor's headers, the session's cookies.
  const std::vector<Recorded> attached = blog_server.requests_to("/manage/post/attach.json");
  const std::vector<Recorded> posted = blog_server.requests_to("/manage/post.json");
  ASSERT_EQ(attached.size(), 3u);
  ASSERT_EQ(posted.size(), 2u);
  for (const std::vector<Recorded>* requests : {&attached, &posted}) {
    for (const Recorded& request : *requests) {
      SCOPED_TRACE(request.target);
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.header("Cookie"), cookies());
      EXPECT_EQ(request.header("Origin"), blog_server.origin());
      EXPECT_EQ(request.header("Referer"),
                blog_server.origin() + "/manage/newpost/?type=post&returnURL=/manage/posts/");
      EXPECT_EQ(request.header("X-XSRF-TOKEN"), xsrf);
      EXPECT_EQ(request.header("User-Agent"), kAgent);
    }
  }
  for (const Recorded& request : attached) {
    ASSERT_EQ(request.parts.size(), 1u);
    EXPECT_EQ(request.parts[0].name, "file");
  }
  EXPECT_EQ(posted[0].header("Content-Type"), "application/json");
  // The editor page was asked before each post, and the post list after each.
  EXPECT_EQ(blog_server.requests_to("/manage/newpost/").size(), 2u);
  EXPECT_EQ(blog_server.requests_to("/manage/posts.json").size(), 2u);

  // The JSON body, whole; its attachments are the references in its content, in order.
  const json body = json::parse(posted[0].body);
  const std::string content = body.at("content").get<std::string>();
  // Each image with its size in pixels (0 by 0 where it cannot be told).
  EXPECT_EQ(content, "<div class=\"post_article fr-view\"><p>" + image_markup(uploads[0], 37, 21) +
                         image_markup(uploads[1], 0, 0) + "</p></div>");
  EXPECT_EQ(body, json::parse(R"({"id":"0","title":"첫째 사진","slogan":"","visibility":20,)"
                              R"("category":403930,"tag":"","published":)" +
                              std::to_string(kFirstPosted) +
                              R"(,"password":"","uselessMarginForEntry":1,"cclCommercial":0,)"
                              R"("cclDerive":0,"type":"post","attachments":[")" +
                              uploads[0].kage + R"(",")" + uploads[1].kage +
                              R"("],"recaptchaValue":"","draftSequence":null,)"
                              R"("totalWritingTimeMs":0,"content":)" +
                              json(content).dump() + "}"));
  EXPECT_EQ(body.at("attachments").get<std::vector<std::string>>(), kage_texts(content));
  const json second_body = json::parse(posted[1].body);
  EXPECT_EQ(second_body.at("published"), kSecondPosted);
  EXPECT_EQ(second_body.at("attachments").get<std::vector<std::string>>(),
            kage_texts(second_body.at("content").get<std::string>()));
  EXPECT_EQ(second_body.at("attachments"), json::array({uploads[2].kage}));

  // Every upload is listed by a post, so the image host keeps it.
  http::Client client(trusting_stand_ins());
  for (const EditorService::Upload& upload : uploads) {
    EXPECT_EQ(client.get(blog_server.origin() + upload.cdn_path).status, 200) << upload.cdn_path;
  }
  EXPECT_EQ(journal_of(first),
            (std::vector<std::string>{first + "\tpending\t\t" + blog_server.origin(),
                                      first + "\tpublished\t" + editor.post_address(posts[0].id) +
                                          "\t" + blog_server.origin()}));
}

// An image gone from its host (404) fails its article: the progress line names the image and the
// cause, and so does the line before the summary (a whole account) or before the line naming the
// articles not published (addresses named); the transcript shows the failed request. Nothing of
// the failed article is posted; the other article goes on.
TEST_F(ToTheEditor, AMissingImageFailsItsArticleNamingTheImage) {
  login();
  const std::string gone = site_server.origin() + "/m/gone.png";
  site.add_media("/m/gone.png", "<html>not found</html>", 404, "text/html");
  const std::string broken = site.add_article({"/service/board/park/18000002",
                                               {"없는 사진"},
                                               "2020-02-02 10:00:00",
                                               "<p><img src=\"" + gone + "\"/></p>"});
  site.set_list_pages({{"/service/board/park/18000002", "/service/board/park/18000003"}});
  const std::string cause = gone + ": the server answered with status 404";
  const std::string failed_reading = "\n" + broken +
                                     " 파싱중..\n없는 사진 1580637600.0\n오류 발생 GET " + gone +
                                     " failed: the server answered with status 404\n";
  ProcessResult all = migrate();
  EXPECT_EQ(all.status, 1);
  std::vector<EditorService::Post> posts = editor.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(all.err, "[1/2] " + broken + " … failed: " + cause + "\n[2/2] " + second +
                         " … published as " + editor.post_address(posts[0].id) +
                         "\nferry: " + broken + ": " + cause +
                         "\nferry: published 1, refused 0, failed 1, skipped 0, pending 0\n");
  EXPECT_EQ(all.out,
            "현재 로그인 정보 : {'userId': 'myid', 'userPassword': '********', '_csrf': '" +
                site.csrf() +
                "'}\n아이디 : myid\n가입일 : 2012-03-04\n최근접속일 : 2026-12-15\n게시물 : "
                "57\n댓글 : 1,024\n" +
                failed_reading + "\n" + second +
                " 파싱중..\n셋째 1709899809.0\n파싱완료! 티스토리 포스팅 시작합니다.\n0초 "
                "후에 파싱 시작합니다.\n");
  EXPECT_EQ(journal_of(broken),
            (std::vector<std::string>{broken + "\tfailed\treply: GET " + gone +
                                      " failed: the server answered with status 404\t" +
                                      blog_server.origin()}));

  ProcessResult named = ferry({"migrate", "--to", "tistory-web", broken});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "ferry: " + broken + ": " + cause +
                           "\nferry: error: 1 of 1 article was not published: " + broken + "\n");
  EXPECT_EQ(named.out, failed_reading);
  EXPECT_EQ(editor.posts().size(), 1u);
}

// An upload that no post lists is an orphan: the stand-in's image host answers 404 for it, as
// the blog's does once it deletes it. (The stand-in's own behaviour, which the test above relies
// on to tell a listed upload.)
TEST_F(ToTheEditor, AnUploadNoPostListsIsGoneFromTheImageHost) {
  login();
  editor.refuse_next_post(400, "제목이 너무 깁니다.");
  ProcessResult r = migrate({"--limit", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "[1/2] " + first +
                       " … refused by the blog (status 400: 제목이 너무 깁니다.)\nferry: "
                       "published 0, refused 1, failed 0, skipped 0, pending 0, left 1\n");
  ASSERT_EQ(editor.uploads().size(), 2u);
  // The refused article is taken again, its images uploaded again and listed by its post.
  ProcessResult next = migrate({"--limit", "1"});
  ASSERT_EQ(next.status, 0) << next.err;
  http::Client client(trusting_stand_ins());
  const std::vector<EditorService::Upload> uploads = editor.uploads();
  ASSERT_EQ(uploads.size(), 4u);
  for (size_t i = 0; i < uploads.size(); ++i) {
    EXPECT_EQ(client.get(blog_server.origin() + uploads[i].cdn_path).status, i < 2 ? 404 : 200)
        << i;
  }
}

// The blog's words in a refusal are quoted clipped, at a character's boundary: a 2 MB message
// is not a 2 MB line.
TEST_F(ToTheEditor, ALongRefusalIsClipped) {
  login();
  std::string words = "a";
  while (words.size() < (2u << 20)) words += "가";  // three bytes each: 300 falls inside one
  editor.refuse_next_post(400, words + "\n" + words);
  ProcessResult r = migrate({"--limit", "1"});
  EXPECT_EQ(r.status, 1);
  std::string shown = "a";
  for (int i = 0; i < 99; ++i) shown += "가";
  EXPECT_EQ(r.err, "[1/2] " + first + " … refused by the blog (status 400: " + shown +
                       "…)\nferry: published 0, refused 1, failed 0, skipped 0, pending 0, left "
                       "1\n");
}

// The blog may date a post otherwise than it was asked: published either way, the progress line
// and the journal say which date it shows.
TEST_F(ToTheEditor, TheDateTheBlogShowsIsChecked) {
  login();
  editor.date_posts_now(true);
  ProcessResult r = migrate({"--limit", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<EditorService::Post> posts = editor.posts();
  ASSERT_EQ(posts.size(), 1u);
  const std::string note =
      "the blog dates it " + posts[0].published + " (Korean time), not 2019-07-14 09:30";
  EXPECT_EQ(r.err, "[1/2] " + first + " … published as " + editor.post_address(posts[0].id) + "; " +
                       note +
                       "\nferry: published 1, refused 0, failed 0, skipped 0, pending 0, left 1\n");
  EXPECT_EQ(journal_of(first).back(), first + "\tpublished\t" + editor.post_address(posts[0].id) +
                                          "; " + note + "\t" + blog_server.origin());
}

// A pending article is looked up by its title before anything is sent for it: found (by its
// time, or made since it turned pending), not found (posted again), or one of several.
TEST_F(ToTheEditor, APendingArticleIsLookedUpFirst) {
  login();
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> listed;  // title, published, created
    bool posted_again;
    // The first article's progress line after " … ", from the blog and the listed posts' ids.
    std::function<std::string(const EditorService&, const std::vector<std::string>&)> line;
  };
  const std::string pending_time = "2026-05-24T21:40:00+0900";
  const std::vector<Case> cases = {
      {"dated with its time",
       {{"첫째 사진", "2019-07-14 09:30", "2026-05-24 21:40"}},
       false,
       [](const EditorService& blog, const std::vector<std::string>& ids) {
         return "published as " + blog.post_address(ids[0]);
       }},
      {"dated otherwise, made since it turned pending",
       {{"첫째 사진", "2026-05-24 21:41", "2026-05-24 21:41"},
        {"첫째 사진", "2026-05-20 10:00", "2026-05-20 10:00"}},
       false,
       [](const EditorService& blog, const std::vector<std::string>& ids) {
         return "published as " + blog.post_address(ids[0]) +
                "; the blog dates it 2026-05-24 21:41 (Korean time), not 2019-07-14 09:30";
       }},
      {"not there",
       {{"첫째 사진 (2)", "2019-07-14 09:30", "2026-05-20 10:00"},
        {"첫째 사진", "2026-05-20 10:00", "2026-05-20 10:00"}},
       true,
       [](const EditorService& blog, const std::vector<std::string>& ids) {
         return "published as " + blog.post_address(std::to_string(std::stoi(ids.back()) + 1));
       }},
      {"two that cannot be told apart",
       {{"첫째 사진", "2019-07-14 09:30", "2026-05-24 21:40"},
        {"첫째 사진", "2019-07-14 09:30", "2026-05-24 21:45"}},
       false,
       [](const EditorService& blog, const std::vector<std::string>& ids) {
         // The post list gives the newest first.
         return "pending: the blog holds 2 posts titled '첫째 사진' that could be it: " +
                blog.post_address(ids[1]) + " (2019-07-14 09:30), " + blog.post_address(ids[0]) +
                " (2019-07-14 09:30); check the blog, then rerun with --retry-pending if it is "
                "missing";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorService blog(blog_server);  // a blog holding only the posts listed
    std::vector<std::string> ids;
    for (const auto& post : c.listed) ids.push_back(blog.add_post(post[0], post[1], post[2]));
    dir.write("ferry-journal.tsv", pending_time + "\t" + first + "\tpending\t\n");
    blog_server.clear();
    ProcessResult r = migrate();
    // The first article posted again or not; the second one posted.
    const std::vector<EditorService::Post> posts = blog.posts();
    ASSERT_EQ(posts.size(), c.listed.size() + (c.posted_again ? 2 : 1));
    EXPECT_EQ(blog_server.requests_to("/manage/post.json").size(), c.posted_again ? 2u : 1u);
    EXPECT_EQ(posts.back().title, "셋째");
    const std::string line = c.line(blog, ids);
    const bool pending = line.starts_with("pending");
    EXPECT_EQ(r.status, pending ? 1 : 0);
    EXPECT_EQ(r.err, "[1/2] " + first + " … " + line + "\n[2/2] " + second + " … published as " +
                         blog.post_address(posts.back().id) + "\nferry: published " +
                         (pending ? "1" : "2") + ", refused 0, failed 0, skipped 0, pending " +
                         (pending ? "1" : "0") + "\n");
    if (!pending) {
      EXPECT_EQ(journal_of(first).back().substr(0, first.size() + 11), first + "\tpublished\t");
    }
  }
}

// An address named on the command line that an earlier run left pending is looked up as in a
// whole account: found, it is recorded as published and nothing is sent; named again, it is
// skipped, naming the post.
TEST_F(ToTheEditor, APendingNamedAddressIsLookedUpAsInAWholeAccount) {
  login();
  const std::string id = editor.add_post("첫째 사진", "2019-07-14 09:30", "2026-05-24 21:40");
  dir.write("ferry-journal.tsv", "2026-05-24T21:40:00+0900\t" + first + "\tpending\t\n");
  blog_server.clear();
  ProcessResult r = ferry({"migrate", "--to", "tistory-web", first});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(blog_server.requests_to("/manage/post.json").size(), 0u);
  EXPECT_EQ(blog_server.requests_to("/manage/post/attach.json").size(), 0u);
  EXPECT_EQ(journal_of(first).back(),
            first + "\tpublished\t" + editor.post_address(id) + "\t" + blog_server.origin());

  ProcessResult again = ferry({"migrate", "--to", "tistory-web", first});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "ferry: " + first + " skipped: already published at " + editor.post_address(id) + "\n");
  EXPECT_EQ(editor.posts().size(), 1u);
}

// Each stop ends the run with its one line, the summary and exit status 75; nothing more is
// sent, and a later run takes up where it stopped.
TEST_F(ToTheEditor, EachStopEndsTheRunWith75) {
  login();
  const std::string relogin = "): sign in again with ferry login tistory";
  struct Case {
    std::string name;
    std::function<void()> set;
    int published;
    std::string stop;
  };
  const std::string newpost = blog_server.origin() + "/manage/newpost/?type=post";
  const std::vector<Case> cases = {
      {"the daily limit", [&] { editor.daily_limit_after(1); }, 1,
       "the blog's daily limit of new posts is reached (하루에 새롭게 공개 발행할 수 있는 글은 "
       "최대 15개까지입니다.): run ferry again after midnight, Korean time"},
      {"a captcha", [&] { editor.need_captcha(true); }, 0,
       "the blog asks for a captcha before the next post: answer it in the browser at " + newpost +
           ", then run ferry again"},
      {"redirected to the sign-in page",
       [&] { editor.end_session(EditorService::Ended::redirect_to_sign_in); }, 0,
       "the blog's session is not signed in (GET " + newpost +
           " was redirected to the sign-in page" + relogin},
      {"redirected to Kakao", [&] { editor.end_session(EditorService::Ended::redirect_to_kakao); },
       0,
       "the blog's session is not signed in (GET " + newpost +
           " was redirected to the sign-in page" + relogin},
      {"401", [&] { editor.end_session(EditorService::Ended::unauthorized); }, 0,
       "the blog's session is not signed in (GET " + newpost + " answered 401" + relogin},
      {"the sign-in page for JSON", [&] { editor.end_session(EditorService::Ended::sign_in_page); },
       0,
       "the blog's session is not signed in (POST " + blog_server.origin() +
           "/manage/post/attach.json answered with the sign-in page instead of JSON" + relogin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "ferry-journal.tsv");
    editor.daily_limit_after(std::nullopt);
    editor.need_captcha(false);
    editor.end_session(std::nullopt);
    c.set();
    const size_t before = editor.posts().size();
    ProcessResult r = migrate();
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(editor.posts().size(), before + c.published);
    std::string expected;
    if (c.published == 1) {
      expected = "[1/2] " + first + " … published as " +
                 editor.post_address(editor.posts().back().id) + "\n";
    }
    expected += "ferry: stopped: " + c.stop + "\nferry: published " + std::to_string(c.published) +
                ", refused 0, failed 0, skipped 0, pending 0, left " +
                std::to_string(2 - c.published) + "\n";
    EXPECT_EQ(r.err, expected);
  }
  // Once the limit is gone, the rest is posted: the stopped article was left, not failed.
  editor.daily_limit_after(std::nullopt);
  editor.need_captcha(false);
  editor.end_session(std::nullopt);
  fs::remove(dir / "ferry-journal.tsv");
  editor.daily_limit_after(1);
  ASSERT_EQ(migrate().status, 75);
  editor.daily_limit_after(std::nullopt);
  ProcessResult rest = migrate();
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(rest.err.substr(0, rest.err.find('\n')),
            "[1/2] " + first + " … skipped: already published");
}

// From an archive folder the blog receives what a migration from the site sends it, and the
// site and its media host are asked nothing.
TEST_F(ToTheEditor, FromAnArchiveAsFromTheSite) {
  login();
  const std::string archive = (dir / "archive").string();
  ProcessResult archived = ferry(
      {"archive", "--all", "--user", "myid", "--password-stdin", "--out", archive}, "pw-s3cret!\n");
  ASSERT_EQ(archived.status, 0) << archived.err;
  ProcessResult from_site = migrate({"--journal", "site.tsv"});
  ASSERT_EQ(from_site.status, 0) << from_site.err;
  site_server.clear();
  ProcessResult from_archive =
      ferry({"migrate", "--from-archive", archive, "--all", "--to", "tistory-web"});
  ASSERT_EQ(from_archive.status, 0) << from_archive.err;
  EXPECT_TRUE(site_server.requests().empty());
  const std::vector<Recorded> posted = blog_server.requests_to("/manage/post.json");
  ASSERT_EQ(posted.size(), 4u);
  // The archive gives the oldest first, as the site listed them here; the uploads are numbered
  // anew.
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    json site_body = json::parse(posted[i].body), archive_body = json::parse(posted[i + 2].body);
    for (json* body : {&site_body, &archive_body}) {
      std::string content = (*body)["content"].get<std::string>();
      for (const std::string& kage : kage_texts(content)) {
        content.replace(content.find(kage), kage.size(), "kage@#");
      }
      (*body)["content"] = content;
      (*body)["attachments"] = (*body)["attachments"].size();
    }
    EXPECT_EQ(archive_body, site_body);
  }
}

// A dry run shows each article's time as the post list would, and sends the blog nothing.
TEST_F(ToTheEditor, ADryRunSendsTheBlogNothing) {
  login();
  ProcessResult r = migrate({"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(blog_server.requests().empty());
  EXPECT_NE(r.out.find("2019-07-14 09:30"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2024-03-08 12:10"), std::string::npos) << r.out;
}

// Without a kept session, or with one others may read, nothing is sent and the error says to
// sign in; the Open API's keys are never asked for.
TEST_F(ToTheEditor, WithoutAKeptSessionNothingIsSent) {
  ProcessResult none = migrate();
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "ferry: error: no session of the blog's editor is kept (" +
                          session_file().string() + "): run ferry login tistory first\n");
  login();
  fs::permissions(session_file(), fs::perms(0644));
  ProcessResult unsafe = migrate();
  EXPECT_EQ(unsafe.status, 1);
  EXPECT_EQ(unsafe.err, "ferry: error: the session file " + session_file().string() +
                            " may be read or written by others (mode 0644); make it private "
                            "(chmod 600) or remove it, and sign in again; then run ferry login "
                            "tistory\n");
  EXPECT_TRUE(blog_server.requests().empty());
  EXPECT_TRUE(site_server.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "ferry-journal.tsv"));
}

// No cookie value in the output, the --verbose trace, any file but the session store, or any
// request to another host than the blog's.
TEST_F(ToTheEditor, NoCookieValueLeavesTheSessionStore) {
  login();
  ProcessResult r = ferry({"--verbose", "migrate", "--all", "--user", "myid", "--password-stdin",
                           "--to", "tistory-web"},
                          "pw-s3cret!\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ferry: http: POST " + blog_server.origin() + "/manage/post.json -> 200"),
            std::string::npos)
      << r.err;
  EXPECT_NE(
      r.err.find("ferry: http: POST " + blog_server.origin() + "/manage/post/attach.json -> 200"),
      std::string::npos);
  const std::vector<Recorded> elsewhere = site_server.requests();
  ASSERT_FALSE(elsewhere.empty());
  for (const std::string& secret : {editor.session(), xsrf}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
    EXPECT_THAT(files_holding(dir.path(), secret, state()), ::testing::IsEmpty());
    for (const Recorded& request : elsewhere) {
      for (const auto& [name, value] : request.headers) {
        EXPECT_EQ(value.find(secret), std::string::npos) << request.target << " " << name;
      }
      EXPECT_EQ(request.body.find(secret), std::string::npos) << request.target;
    }
  }
}

}  // namespace
}  // namespace ferry::testing

namespace ferry::testing {
namespace {

// The kept session is for the site it was signed in for: a run for another site sends that site
// nothing, and says which site the session is for. A session kept by an earlier ferry, the
// cookie header alone, counts as kept for the blog blog_name names.
TEST_F(ToTheEditor, TheSessionGoesToTheSiteItWasKeptForAlone) {
  login();
  StandIn other;
  EditorService elsewhere(other, editor.session());
  const std::string where = session_file().string();
  auto run_for = [&](const std::string& blog_site) {
    return run_ferry(
        {"--blog-origin", blog_server.origin(), "--blog-site", blog_site, "--community-origin",
         site_server.origin(), "--ca-file", StandIn::ca_file().string(), "migrate", "--all",
         "--user", "myid", "--password-stdin"},
        options("pw-s3cret!\n"));
  };
  ProcessResult r = run_for(other.origin());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ferry: error: the blog's session kept in " + where + " is for " +
                       blog_server.origin() + ", not for " + other.origin() +
                       ": nothing was sent; run ferry login tistory to sign in to " +
                       other.origin() + "\n");
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(site_server.requests().empty()) << "not even the sign-in was begun";

  // The header alone, as an earlier ferry kept it: the blog of blog_name, no other.
  dir.write(session_file().lexically_relative(dir.path()).string(), cookies());
  fs::permissions(session_file(), fs::perms::owner_read | fs::perms::owner_write);
  ProcessResult legacy = run_for(blog_server.origin());
  EXPECT_EQ(legacy.status, 1);
  EXPECT_EQ(legacy.err, "ferry: error: the blog's session kept in " + where +
                            " is for https://myblog.tistory.com, not for " + blog_server.origin() +
                            ": nothing was sent; run ferry login tistory to sign in to " +
                            blog_server.origin() + "\n");
  EXPECT_TRUE(blog_server.requests().empty());
}

// The addresses the run sends the password and the session to are https origins, nothing more.
TEST_F(ToTheEditor, TheOriginsAreHttpsOriginsAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the whole of standard error
  } cases[] = {
      {{"--community-origin", "http://127.0.0.1:1"},
       "ferry: error: --community-origin must be an https origin (scheme, "
       "host and port, nothing after them), such as https://www.clien.net, not "
       "'http://127.0.0.1:1' (see ferry --help)\n"},
      {{"--community-origin", "https://www.clien.net/service"},
       "ferry: error: --community-origin must be an https origin (scheme, "
       "host and port, nothing after them), such as https://www.clien.net, not "
       "'https://www.clien.net/service' (see ferry --help)\n"},
      {{"--blog-origin", "https://me:pw@www.tistory.com"},
       "ferry: error: --blog-origin must be an https origin (scheme, host and "
       "port, nothing after them), such as https://www.tistory.com, not "
       "'https://me:***@www.tistory.com' (see ferry --help)\n"},
      {{"--blog-site", "https://me:pw@myblog.tistory.com"},
       "ferry: error: --blog-site must be the blog's https address, such as "
       "https://myblog.tistory.com, not 'https://me:***@myblog.tistory.com' (see ferry --help)\n"},
      {{"--blog-site", "https://myblog.tistory.com/manage"},
       "ferry: error: --blog-site must be the blog's https address, such as "
       "https://myblog.tistory.com, not 'https://myblog.tistory.com/manage' (see ferry --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"migrate", "--all", "--user", "myid", "--password-stdin"});
    ProcessResult r = run_ferry(args, options("pw\n"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.error);
  }
  // An origin is taken as written back: what the session and the journal are kept for.
  ProcessResult in = run_ferry(
      {"--blog-origin", blog_server.origin() + "/", "--blog-site", blog_server.origin() + "/",
       "--ca-file", StandIn::ca_file().string(), "login", "tistory", "--cookie-stdin"},
      options(cookies() + "\n"));
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(read_file(session_file()), blog_server.origin() + "\n" + cookies());
  // A final "/" is no more than the origin.
  ProcessResult fine =
      run_ferry({"--community-origin", site_server.origin() + "/", "--ca-file",
                 StandIn::ca_file().string(), "articles", "--user", "myid", "--password-stdin"},
                options("pw-s3cret!\n"));
  EXPECT_NE(fine.status, 2) << fine.err;
}

// A ferry killed between writing and renaming the session file leaves its temporary file: the
// next login and the logout take it away.
TEST_F(ToTheEditor, LoginAndLogoutTakeAwayAKilledSavesLeftovers) {
  login();
  const fs::path leftover = session_file().parent_path() / ".tistory.secret.tmp-123456789";
  dir.write(leftover.lexically_relative(dir.path()).string(), cookies());
  login();
  EXPECT_FALSE(fs::exists(leftover));
  dir.write(leftover.lexically_relative(dir.path()).string(), cookies());
  ProcessResult out = ferry({"logout", "tistory"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "The blog's session is forgotten: it is no longer kept in " +
                         session_file().string() + ".\n");
  EXPECT_EQ(names_in(session_file().parent_path()), std::vector<std::string>{});
}

// migrate --categories FILE: the articles of each board the file names go to the blog's
// category of that name or label, found in the blog's tree before anything is sent; the other
// boards' to the category setting's.
TEST_F(ToTheEditor, EachBoardGoesToTheCategoryTheFileNames) {
  dir.write("info.conf", editor_conf(kAgent, "403929"));
  site.add_article({"/service/board/kin/18000005", {"넷째"}, "2024-03-09 08:00:00", "<p>질문</p>"});
  site.add_article(
      {"/service/board/cm_car/18000007", {"다섯째"}, "2024-03-10 08:00:00", "<p>차</p>"});
  site.set_list_pages({{"/service/board/park/18000001", "/service/board/kin/18000005",
                        "/service/board/cm_car/18000007", "/service/board/park/18000003"}});
  dir.write("boards.txt",
            "# boards to the blog's categories\n"
            "park = 클리앙/Photos & Video\n"
            "kin = 일상\n"
            "cm_key = 클리앙\n");
  login();
  ProcessResult r = migrate({"--categories", "boards.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(blog_server.requests_to("/manage/category.json").size(), 1u);
  const std::vector<EditorService::Post> posts = editor.posts();
  std::vector<std::string> seen;
  for (const EditorService::Post& post : posts) {
    seen.push_back(post.title + " " + std::to_string(post.category));
  }
  // park by its label, kin by its name (an id the blog gives as text), cm_car not in the file.
  EXPECT_EQ(seen, (std::vector<std::string>{"첫째 사진 403930", "넷째 403931", "다섯째 403929",
                                            "셋째 403930"}));
  // The category as the post's JSON body sent it: a number.
  const std::vector<Recorded> posted = blog_server.requests_to("/manage/post.json");
  ASSERT_EQ(posted.size(), 4u);
  EXPECT_EQ(json::parse(posted[1].body).at("category"), json(403931));
  EXPECT_EQ(r.err.substr(r.err.rfind("ferry: ")),
            "ferry: published 4, refused 0, failed 0, skipped 0, pending 0\n");
}

// A name the blog lacks stops the run before anything is read from the site or sent to the
// blog, naming it and the blog's categories; so does a file that cannot be used, before the blog
// is even asked; and the option goes with the destinations that take it alone.
TEST_F(ToTheEditor, ACategoryTheBlogLacksStopsTheRunBeforeAnythingIsSent) {
  login();
  dir.write("boards.txt", "park = 클리앙/Photos & Video\n\nkin = 여행\ncm_car = Photos\n");
  ProcessResult r = migrate({"--categories", "boards.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ferry: error: boards.txt: the blog has no category '여행' (line 3), 'Photos' (line "
            "4); nothing was sent; the blog's categories: '클리앙', '클리앙/Photos & Video', "
            "'일상'\n");
  EXPECT_EQ(editor.uploads().size(), 0u);
  EXPECT_EQ(editor.posts().size(), 0u);
  EXPECT_EQ(blog_server.requests_to("/manage/post/attach.json").size(), 0u);
  EXPECT_EQ(blog_server.requests_to("/manage/post.json").size(), 0u);
  EXPECT_EQ(site_server.requests().size(), 0u);
  EXPECT_FALSE(fs::exists(dir / "ferry-journal.tsv"));
  blog_server.clear();

  dir.write("bad.txt", "park = 일상\npark = 클리앙\n");
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"migrate", "--all", "--user", "myid"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.emplace_back("--password-stdin");
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string error;
  } cases[] = {
      {with({"--to", "tistory-web", "--categories", "bad.txt"}), 1,
       "ferry: error: bad.txt: line 2: the board 'park' is given a second time (first on line "
       "1)\n"},
      {with({"--categories", "missing.txt"}), 1,
       "ferry: error: missing.txt: cannot be read (No such file or directory)\n"},
      {with({"--categories", "boards.txt", "--to", "tistory-api"}), 2,
       "ferry: error: migrate: --categories goes with --to tistory-web or --to wordpress (see "
       "ferry migrate --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ProcessResult bad = ferry(c.args, "pw-s3cret!\n");
    EXPECT_EQ(bad.status, c.status);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, c.error);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"migrate", "--from-archive", "folder", "--all", "--to",
                                 "tistory-api", "--categories", "boards.txt"},
        std::vector<std::string>{"migrate", "--to", "tistory-api", "--categories", "boards.txt",
                                 first}}) {
    ProcessResult bad = ferry(args);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "ferry: error: migrate: --categories goes with --to tistory-web or --to wordpress "
              "(see ferry migrate --help)\n");
  }
  ProcessResult archive =
      ferry({"archive", "--all", "--user", "myid", "--categories", "boards.txt"});
  EXPECT_EQ(archive.status, 2);
  EXPECT_EQ(archive.err,
            "ferry: error: archive: --categories goes with migrate --to tistory-web or --to "
            "wordpress (see ferry archive --help)\n");
  EXPECT_EQ(blog_server.requests().size(), 0u);
  EXPECT_EQ(site_server.requests().size(), 0u);
  EXPECT_EQ(editor.posts().size(), 0u);
}

}  // namespace
}  // namespace ferry::testing
