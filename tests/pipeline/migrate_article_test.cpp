// Migrating one article page from the stand-in community site onto the stand-in blog.
#include "pipeline/migrate_article.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/failure.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

using Article = CommunitySite::Article;

// 2023-05-01 12:34:56 in Seoul.
constexpr long long kPosted = 1682912096;

// Each test gets a fresh local server that plays both the community site and the blog, a temporary
// staging directory and a context whose pauses are recorded in `pauses` instead of slept.
class ArticleMigration : public ::testing::Test {
 protected:
  // `site` and `blog` register their handlers on `server`, which is declared before them and so
  // already exists; `use_delay(0)` then builds the context, so every announced pause is "0초".
  ArticleMigration() : site(server), blog(server) { use_delay(0); }
  // Releasing the context first means it lets go while the server, the directory and `pauses`
  // (written by its sleep hook) still exist.
  ~ArticleMigration() override { context.release(); }

  void use_delay(long long delay) {
    settings::Settings s = sample_settings();
    s.delay = delay;
    settings::ContextConfig r = test_config(server.origin(), server.origin(), s, dir / "staging");
    // Each pause pushes its seconds here instead of blocking, so tests run instantly and can
    // assert the exact sequence of pauses.
    r.sleep = [this](long long seconds) { pauses.push_back(seconds); };
    context.use(std::move(r));
  }

  Article article(std::string body, std::vector<std::string> titles = {"[잡담]", "제주 여행기"},
                  std::string time = "2023-05-01 12:34:56") {
    // `++count` gives each article its own path: the first call in a test yields
    // `/service/board/park/1`, which is what `paths()` expects.
    return {"/service/board/park/" + std::to_string(++count), std::move(titles), std::move(time),
            std::move(body)};
  }

  // Lists requests in the order the server received them, as "METHOD path", so tests can check the
  // order in which fetches and uploads interleave.
  std::vector<std::string> paths() const {
    std::vector<std::string> seen;
    for (const auto& r : server.requests()) seen.push_back(r.method + " " + r.path);
    return seen;
  }

  // Declared first, so Korean time is in force before any other member is built and stays in force
  // until all of them are destroyed; `kPosted` only matches under this zone.
  ScopedTimeZone seoul{"Asia/Seoul"};  // the site shows Korean time
  StandIn server;
  CommunitySite site;
  BlogService blog;
  TempDir dir;
  std::vector<long long> pauses;
  int count = 0;
  TestContext context;

  // Migrates `url` to the blog, as `ferry migrate URL` does.
  pipeline::ArticleResult migrate(const std::string& url) { return migrate_to_blog(context, url); }
};

// The preview GIF is staged under the video's stem as `clip.gif`; only the preview and the photo
// are attached, and the video itself is fetched but never uploaded.
TEST_F(ArticleMigration, OneVideoAndOneImageTravelTheWholeRoad) {
  std::string o = server.origin();
  site.add_media("/media/clip.mp4", "MP4DATA");
  site.add_media("/media/clip_preview.gif", "GIFDATA");
  site.add_media("/media/photo.jpg", "JPEGDATA");
  std::string video = draggable_video_block(o + "/media/clip.mp4", o + "/media/clip_preview.gif");
  std::string body = "\n<p>바다 &amp; 하늘</p>\r\n" + video + "<p><img src=\"" + o +
                     "/media/photo.jpg\" alt=\"x\"/></p>\n";
  std::string url = site.add_article(article(body));

  StdoutCapture out;
  auto outcome = migrate(url);

  // Replacer numbers follow attachment order: the preview is uploaded first (1) and the photo
  // second (2), as the request list below shows.
  std::string preview_replacer = BlogService::replacer_for(1, "clip.gif");
  std::string image_replacer = BlogService::replacer_for(2, "photo.jpg");
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{
                "", url + " 파싱중..", "제주 여행기 " + std::to_string(kPosted) + ".0",
                "clip.mp4 clip.gif", preview_replacer, "Contents 내용 수정", image_replacer,
                "파싱완료! 티스토리 포스팅 시작합니다.", "티스토리에 포스팅 중입니다...",
                "제주 여행기 이전 성공!", "0초 후에 파싱 시작합니다."}));
  EXPECT_FALSE(outcome.media_failed);
  ASSERT_TRUE(outcome.publication);
  EXPECT_EQ(outcome.publication->status, 200);

  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].title, "제주 여행기");
  EXPECT_EQ(posts[0].published, std::to_string(kPosted) + ".0");
  EXPECT_EQ(posts[0].content, "<div class=\"post_article fr-view\">\n<p>바다 &amp; 하늘</p>\r\n" +
                                  preview_replacer + "<p>" + image_replacer + "</p>\n</div>");
  auto attachments = blog.attachments();
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0].bytes, "GIFDATA");
  EXPECT_EQ(attachments[1].bytes, "JPEGDATA");
  // Each medium is fetched and then attached before the next one is fetched; the post is written
  // last.
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /service/board/park/1", "GET /media/clip.mp4",
                                               "GET /media/clip_preview.gif",
                                               "POST /apis/post/attach", "GET /media/photo.jpg",
                                               "POST /apis/post/attach", "POST /apis/post/write"}));
  // The page is fetched with the User-agent map and no cookies.
  EXPECT_EQ(server.requests()[0].header("User-Agent"), sample_settings().agent);
  EXPECT_FALSE(server.requests()[0].has_header("Cookie"));
  // An article with media pauses twice at the zero delay; one without media pauses only once (see
  // `ABodyWithoutMediaIsPostedDirectly`).
  EXPECT_EQ(pauses, (std::vector<long long>{0, 0}));
  // After a successful post the staged files are removed.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "staging"));
}

// With one span, that span is the title; with two, the second span is used. Entities are decoded
// and tags stripped, but surrounding whitespace is kept. Three spans, no spans or an empty chosen
// span fail.
TEST_F(ArticleMigration, TitleRules) {
  struct Case {
    std::vector<std::string> spans;
    std::string title;  // empty: the call fails
    std::string shown;  // the title as the transcript shows it, on its one line
  } cases[] = {
      {{"only"}, "only", "only"},
      {{"[잡담]", "second"}, "second", "second"},
      {{"first", " \n 여백 &amp; <b>굵게</b>\n "}, " \n 여백 & 굵게\n ", " \\n 여백 & 굵게\\n "},
      {{"a", "b", "c"}, "", ""},
      {{"a", ""}, "", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spans.size());
    // Clearing the request log makes the single-request check below count only this case's page
    // fetch.
    server.clear();
    std::string url = site.add_article(article("<p>x</p>", c.spans));
    StdoutCapture out;
    if (c.title.empty()) {
      const std::string where = "page: the article page " + url;
      EXPECT_EQ(failure_of([&] { migrate(url); }),
                c.spans.size() > 2
                    ? where + " has 3 title spans (h3.post_subject > span); expected one or two"
                    : where + " has no title (h3.post_subject > span), or an empty one");
      // The failure comes after the "파싱중.." line, so the title is checked before anything else is
      // printed or fetched.
      EXPECT_EQ(out.lines(), (std::vector<std::string>{"", url + " 파싱중.."}));
      EXPECT_EQ(server.requests().size(), 1u);
    } else {
      migrate(url);
      // The transcript prints newlines in the title as the two characters `\n`, which keeps the
      // title on its one line.
      std::string heading = " 파싱중..\n" + c.shown + " " + std::to_string(kPosted) + ".0\n";
      EXPECT_NE(out.str().find(heading), std::string::npos) << out.str();
      EXPECT_EQ(blog.posts().back().title, c.title);
    }
  }
}

// Leading, trailing and inner whitespace (tab, non-breaking space) is tolerated, along with
// single-digit month and day, and anything after "수정일" is ignored. Example: 02:04:06 is 10:30:50
// earlier than 12:34:56, that is 37850 seconds before `kPosted`.
TEST_F(ArticleMigration, TimeOfPostingRules) {
  struct Case {
    std::string text;
    long long expected;  // 0: the call fails
  } cases[] = {
      {"2023-05-01 12:34:56", kPosted},
      {"  2023-5-1   12:34:56 수정일 : 2023-05-02 01:02:03", kPosted},
      {"2023-05-01\t12:34:56\u00a0", kPosted},
      {"2023-05-01 02:04:06", kPosted - 37850},
      {"2023-02-30 12:00:00", 0},
      {"2023-05-01 12:34:56 extra", 0},
      {"2023-05-01 12:34:60", 0},
      {"2023-05-0112:34:56", 0},
      {"23-05-01 12:34:56", 0},
      {"", 0},
  };
  // Every article carries an image, so a bad time is shown to stop the run before the image is
  // fetched.
  site.add_media("/media/a.png", "PNG");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    server.clear();
    std::string url = site.add_article(
        article("<img src=\"" + server.origin() + "/media/a.png\"/>", {"t"}, c.text));
    StdoutCapture out;
    if (c.expected == 0) {
      // The failure quotes the time as the page shows it.
      EXPECT_EQ(failure_of([&] { migrate(url); }),
                "page: the article page " + url + ": the time of posting '" + c.text +
                    "' is not a valid local time of the form YYYY-MM-DD HH:MM:SS");
      // Only the blank line and the "파싱중.." line appear: the title line is not printed for a bad
      // time.
      EXPECT_EQ(out.lines().size(), 2u);
      EXPECT_EQ(server.requests().size(), 1u) << "nothing is fetched after a bad time";
    } else {
      migrate(url);
      EXPECT_EQ(blog.posts().back().published, std::to_string(c.expected) + ".0");
    }
  }
}

TEST_F(ArticleMigration, ABodyWithoutMediaIsPostedDirectly) {
  std::string url = site.add_article(article("<p>글</p>"));
  StdoutCapture out;
  migrate(url);
  auto lines = out.lines();
  // Without media the transcript skips the media and "Contents 내용 수정" lines, so "파싱완료!" moves up
  // to the fourth line.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3], "파싱완료! 티스토리 포스팅 시작합니다.");
  EXPECT_EQ(pauses, (std::vector<long long>{0}));
}

TEST_F(ArticleMigration, AMediaFailurePostsNothingAndDoesNotPause) {
  std::string url =
      site.add_article(article("<img src=\"" + server.origin() + "/missing/host\"/>"));
  // The handler declares 100 bytes but writes none before closing, so the client reports all 100
  // bytes as remaining.
  server.on("GET", "/missing/host", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100, "image/png",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  });
  StdoutCapture out;
  auto outcome = migrate(url);
  EXPECT_TRUE(outcome.media_failed);
  EXPECT_FALSE(outcome.publication);
  auto lines = out.lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string cut_off = "GET " + server.origin() +
                              "/missing/host failed: transfer closed with 100 bytes remaining to "
                              "read";
  EXPECT_EQ(lines[3], "오류 발생 " + cut_off);
  EXPECT_EQ(failure_of(outcome.media_failure), "network: " + cut_off);
  EXPECT_TRUE(blog.posts().empty());
  // A media failure returns before the pause, so no pause is recorded.
  EXPECT_TRUE(pauses.empty());
}

// A JSON refusal is an outcome, not an error: the status comes back in `publication` and the
// closing pause still happens.
TEST_F(ArticleMigration, ARefusedPostStillClosesAndPauses) {
  blog.override_write(BlogService::Reply{406, R"({"tistory":{"status":"406"}})"});
  std::string url = site.add_article(article("<p>x</p>"));
  StdoutCapture out;
  auto outcome = migrate(url);
  EXPECT_EQ(outcome.publication->status, 406);
  EXPECT_EQ(out.lines().back(), "0초 후에 파싱 시작합니다.");
  EXPECT_EQ(pauses.size(), 1u);
}

// The post is written before the pause is reached, so the first migration leaves one post behind
// even though it throws.
TEST_F(ArticleMigration, ANegativeDelay) {
  context.use([&] {
    settings::Settings s = sample_settings();
    s.delay = -3;
    return test_config(server.origin(), server.origin(), s, dir / "staging");
  }());
  std::string plain = site.add_article(article("<p>x</p>"));
  StdoutCapture out;
  // A programming fault, not the world's: it has no kind.
  EXPECT_EQ(failure_of<std::invalid_argument>([&] { migrate(plain); }),
            "(no kind) cannot pause for a negative time (delay = -3)");
  EXPECT_EQ(out.lines().back(), "-3초 후에 파싱 시작합니다.");
  EXPECT_EQ(blog.posts().size(), 1u);

  site.add_media("/media/a.png", "PNG");
  std::string with_image =
      site.add_article(article("<img src=\"" + server.origin() + "/media/a.png\"/>"));
  // With an image, the same negative delay ends as a media failure rather than an exception, and
  // nothing more is posted.
  auto outcome = migrate(with_image);
  EXPECT_TRUE(outcome.media_failed);
  EXPECT_EQ(blog.posts().size(), 1u);
}

TEST_F(ArticleMigration, APageWithoutTheArticleElementIsNotPosted) {
  std::string page = CommunitySite::article_page(article("<p>x</p>"));
  // "post_article" is 12 characters long, so the whole class name is replaced and the page no
  // longer has the body the parser looks for.
  page.replace(page.find("post_article"), 12, "post_other");
  server.on("GET", "/service/board/park/77",
            [page](const httplib::Request&, httplib::Response& res) {
              res.set_content(page, "text/html");
            });
  StdoutCapture out;
  EXPECT_EQ(failure_of([&] { migrate(server.origin() + "/service/board/park/77"); }),
            "page: the article page " + server.origin() +
                "/service/board/park/77 has no article body (div.post_article)");
  EXPECT_TRUE(blog.posts().empty());
}

TEST_F(ArticleMigration, APageInADeclaredCharsetIsDecoded) {
  std::string page = CommunitySite::article_page(article("<p>x</p>", {"TITLE"}));
  // The 5-character placeholder is replaced with raw bytes. The page is then decodable only
  // through the charset declared in the Content-Type header, and the post's title is checked after
  // conversion.
  page.replace(page.find("TITLE"), 5, "\xC1\xA6\xB8\xF1");  // 제목 in EUC-KR
  server.on("GET", "/euc", [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=EUC-KR");
  });
  StdoutCapture out;
  migrate(server.origin() + "/euc");
  EXPECT_EQ(blog.posts().at(0).title, "제목");
}

}  // namespace
}  // namespace ferry::testing
