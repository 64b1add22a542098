// One account moved to two places from one folder, through the built binary: the blog through
// its editor (the editor's stand-in) and a real WordPress (Debian's), with the default journal.
// Each place holds every article once whichever goes first, a second round sends nothing
// anywhere, a journal of the earlier four-field form is read by its addresses, and `ferry
// migrate URL` with a kept session and no --to publishes through the editor.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/wordpress_held.hpp"
#include "support/wordpress_site.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPng = fixture_image("37x21.png");

// The slugs of the posts ferry made on `wp` (WordPress's sample post aside), oldest first.
std::vector<std::string> slugs_on(const WordPressSite& wp) {
  std::vector<std::string> slugs;
  for (const HeldPost& post : posts_of(wp)) slugs.push_back(post.slug);
  return slugs;
}

std::vector<std::string> titles_on(const EditorService& blog) {
  std::vector<std::string> titles;
  for (const EditorService::Post& post : blog.posts()) titles.push_back(post.title);
  return titles;
}

class TwoPlaces : public ::testing::Test {
 protected:
  TwoPlaces() : site(site_server), blog(blog_server) {
    dir.write("info.conf", editor_conf("ferry-test", "7"));
    const std::string o = site_server.origin();
    site.add_media("/m/photo.png", kPng, 200, "image/png");
    site.add_media("/v/clip.mp4", kSmallMp4, 200, "video/mp4");
    site.add_media("/v/still.png", kPng, 200, "image/png");
    one = site.add_article({"/service/board/park/18000001",
                            {"첫째"},
                            "2019-07-14 09:30:00",
                            "<p><img src=\"" + o + "/m/photo.png\"/></p>"});
    two = site.add_article({"/service/board/park/18000002",
                            {"둘째 영상"},
                            "2021-11-02 21:05:41",
                            "<p>영상</p>" + video_block(o + "/v/clip.mp4", o + "/v/still.png")});
    three = site.add_article({"/service/board/park/18000003",
                              {"셋째"},
                              "2024-03-08 12:10:09",
                              "<p>끝</p><p><img src=\"" + o + "/m/photo.png\"/></p>"});
    site.set_list_pages({{"/service/board/park/18000003", "/service/board/park/18000002",
                          "/service/board/park/18000001"}});
  }

  ProcessOptions options(std::string input) const {
    ProcessOptions o = without_session_bus(dir.path(), std::move(input));
    o.env["TZ"] = "Asia/Seoul";
    return o;
  }

  ProcessResult ferry(const std::vector<std::string>& args, std::string input = "") const {
    const std::vector<std::string> all = to_stand_ins(site_server, blog_server, args);
    return run_ferry(all, options(std::move(input)));
  }

  void sign_in(const WordPressSite& wp) {
    ProcessResult tistory = ferry({"login", "tistory", "--cookie-stdin"},
                                  "TSSESSION=" + blog.session() + "; XSRF-TOKEN=xsrf-1\n");
    ASSERT_EQ(tistory.status, 0) << tistory.err;
    ProcessResult wordpress = ferry(
        {"login", "wordpress", "--site", wp.origin(), "--user", wp.user(), "--password-stdin"},
        wp.application_password() + "\n");
    ASSERT_EQ(wordpress.status, 0) << wordpress.err;
  }

  // migrate --all to `to` ("" for the default, the blog's editor).
  ProcessResult migrate_all(const std::string& to) const {
    std::vector<std::string> args{"migrate", "--all", "--user", "myid", "--password-stdin"};
    if (!to.empty()) args.insert(args.end(), {"--to", to});
    return ferry(args, "pw-s3cret!\n");
  }

  // The journal's lines without their time.
  std::vector<std::string> journal() const {
    std::vector<std::string> lines;
    for (const std::string& line : split_lines(read_file(dir / "ferry-journal.tsv"))) {
      lines.push_back(line[0] == '#' ? line : line.substr(line.find('\t') + 1));
    }
    return lines;
  }

  StandIn site_server;
  StandIn blog_server;
  CommunitySite site;
  EditorService blog;
  TempDir dir;
  std::string one, two, three;
};

const std::vector<std::string> kSlugs = {"clien-park-18000003", "clien-park-18000002",
                                         "clien-park-18000001"};
const std::vector<std::string> kTitles = {"셋째", "둘째 영상", "첫째"};

// The blog, then WordPress, then the other way round in a folder of its own: each place holds
// every article once, and a second round sends nothing anywhere.
TEST_F(TwoPlaces, BothHoldEveryArticleOnceWhicheverGoesFirst) {
  for (bool blog_first : {true, false}) {
    SCOPED_TRACE(blog_first ? "the blog first" : "WordPress first");
    EditorService fresh(blog_server);  // a blog holding nothing yet
    WordPressSite wp;
    fs::remove(dir / "ferry-journal.tsv");
    ASSERT_NO_FATAL_FAILURE(sign_in(wp));
    for (const std::string& to : blog_first ? std::vector<std::string>{"", "wordpress"}
                                            : std::vector<std::string>{"wordpress", ""}) {
      SCOPED_TRACE(to.empty() ? "--to tistory-web (the default)" : "--to " + to);
      ProcessResult r = migrate_all(to);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.find("skipped:"), std::string::npos) << r.err;
    }
    EXPECT_EQ(titles_on(fresh), kTitles);
    EXPECT_EQ(slugs_on(wp), kSlugs);

    // The journal names each line's place: three articles published at each.
    int at_blog = 0, at_site = 0;
    for (const std::string& line : journal()) {
      if (line.find("\tpublished\t") == std::string::npos) continue;
      if (line.ends_with("\t" + blog_server.origin())) ++at_blog;
      if (line.ends_with("\t" + wp.origin())) ++at_site;
    }
    EXPECT_EQ(at_blog, 3);
    EXPECT_EQ(at_site, 3);

    blog_server.clear();
    for (const std::string& to : std::vector<std::string>{"", "wordpress"}) {
      ProcessResult again = migrate_all(to);
      EXPECT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(again.err, "[1/3] " + three + " … skipped: already published\n[2/3] " + two +
                               " … skipped: already published\n[3/3] " + one +
                               " … skipped: already published\nferry: published 0, refused 0, "
                               "failed 0, skipped 3, pending 0\n");
    }
    EXPECT_TRUE(blog_server.requests_to("/manage/post.json").empty());
    EXPECT_TRUE(blog_server.requests_to("/manage/post/attach.json").empty());
    EXPECT_EQ(titles_on(fresh), kTitles);
    EXPECT_EQ(slugs_on(wp), kSlugs);
  }
}

// A journal written before lines named their place: a published line for the blog, a pending
// line and a failed one. The blog skips the first, finds the pending one where it is and sends it
// nothing, and publishes the failed one; WordPress publishes all three.
TEST_F(TwoPlaces, AFourFieldJournalIsReadByItsAddresses) {
  WordPressSite wp;
  ASSERT_NO_FATAL_FAILURE(sign_in(wp));
  const std::string held = blog.add_post("셋째", "2024-03-08 12:10", "2026-05-24 21:40");
  const std::string pending_id = blog.add_post("둘째 영상", "2021-11-02 21:05", "2026-05-24 21:41");
  const std::string old_header =
      "# ferry journal: time, address, outcome, detail (tab-separated)\n";
  const std::string t = "2026-05-24T21:40:00+0900\t";
  dir.write("ferry-journal.tsv", old_header + t + three + "\tpending\t\n" + t + three +
                                     "\tpublished\t" + blog.post_address(held) + "\n" + t + two +
                                     "\tpending\t\n" + t + one + "\tfailed\tnetwork: x\n");
  blog_server.clear();

  ProcessResult to_blog = migrate_all("");
  EXPECT_EQ(to_blog.status, 0) << to_blog.err;
  const std::vector<EditorService::Post> posts = blog.posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts.back().title, "첫째");
  EXPECT_EQ(blog_server.requests_to("/manage/post.json").size(), 1u) << "only the failed one";
  EXPECT_EQ(to_blog.err, "[1/3] " + three + " … skipped: already published\n[2/3] " + two +
                             " … published as " + blog.post_address(pending_id) + "\n[3/3] " + one +
                             " … published as " + blog.post_address(posts.back().id) +
                             "\nferry: published 2, refused 0, failed 0, skipped 1, pending 0\n");

  ProcessResult to_site = migrate_all("wordpress");
  EXPECT_EQ(to_site.status, 0) << to_site.err;
  EXPECT_EQ(slugs_on(wp), kSlugs);
  EXPECT_EQ(to_site.err.find("skipped:"), std::string::npos) << to_site.err;
  // The journal was read as it was, not rewritten: its old lines stand before the new ones.
  EXPECT_EQ(read_file(dir / "ferry-journal.tsv").rfind(old_header, 0), 0u);
}

// An article named by its address, with a kept session and no --to: through the blog's editor.
TEST_F(TwoPlaces, AnAddressWithoutToGoesThroughTheEditor) {
  ProcessResult in = ferry({"login", "tistory", "--cookie-stdin"},
                           "TSSESSION=" + blog.session() + "; XSRF-TOKEN=xsrf-1\n");
  ASSERT_EQ(in.status, 0) << in.err;
  ProcessResult r = ferry({"migrate", one});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(titles_on(blog), std::vector<std::string>{"첫째"});
  EXPECT_EQ(blog_server.requests_to("/manage/post/attach.json").size(), 1u);
}

}  // namespace
}  // namespace ferry::testing
