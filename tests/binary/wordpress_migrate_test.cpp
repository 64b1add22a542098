// ferry login wordpress and ferry migrate --to wordpress through the real binary, against
// Debian's WordPress itself (support/wordpress_site.hpp) and stand-ins for the community site and
// its media host: what the site holds afterwards is read back from WordPress (posts, their
// dates, slugs, categories and statuses, every upload byte for byte); a rerun, a pending article
// and a lost journal post nothing twice; refused credentials end the run at once; a refused
// medium fails only its article; no password shows anywhere but in the store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http/http.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/wordpress_site.hpp"
#include "wordpress/rest.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// What the site holds of one post, read through WordPress itself.
struct HeldPost {
  std::string title, date_gmt, slug, status, link, content;
  std::vector<std::string> categories;
};

// The posts ferry made (the site starts with WordPress's sample post), oldest first.
std::vector<HeldPost> posts_of(const WordPressSite& site) {
  const json list = json::parse(site.php(
      "$out = [];\n"
      "foreach (get_posts(['post_status' => 'any', 'numberposts' => -1, 'orderby' => 'ID',\n"
      "                    'order' => 'ASC']) as $p) {\n"
      "  $out[] = ['title' => $p->post_title, 'date_gmt' => $p->post_date_gmt,\n"
      "    'slug' => $p->post_name, 'status' => $p->post_status,\n"
      "    'link' => get_permalink($p), 'content' => $p->post_content,\n"
      "    'categories' => wp_get_post_categories($p->ID, ['fields' => 'names'])];\n"
      "}\n"
      "echo json_encode($out);"));
  std::vector<HeldPost> out;
  for (const json& p : list) {
    if (!p["slug"].get<std::string>().starts_with("clien-")) continue;
    out.push_back({p["title"], p["date_gmt"], p["slug"], p["status"], p["link"], p["content"],
                   p["categories"].get<std::vector<std::string>>()});
  }
  return out;
}

int uploads_of(const WordPressSite& site) {
  return std::stoi(
      site.php("echo count(get_posts(['post_type' => 'attachment', 'post_status' => 'any', "
               "'numberposts' => -1]));"));
}

// Every address in `content` under the site's uploads, in order.
std::vector<std::string> upload_addresses(const std::string& content, const std::string& origin) {
  std::vector<std::string> found;
  const std::string prefix = origin + "/wp-content/uploads/";
  for (std::size_t at = content.find(prefix); at != std::string::npos;
       at = content.find(prefix, at + 1)) {
    found.push_back(content.substr(at, content.find_first_of("\"' ", at) - at));
  }
  return found;
}

class ToWordPress : public ::testing::Test {
 protected:
  ToWordPress() : site(site_server), media(media_server) {
    dir.write("info.conf", conf_text(sample_settings()));
    fs::create_directory(dir / "home");
  }

  // Real images made by PHP's GD (WordPress checks what it is given), served by the media host.
  void serve_media(const WordPressSite& wp) {
    wp.php(
        "$image = imagecreatetruecolor(6, 4);\n"
        "imagefill($image, 0, 0, imagecolorallocate($image, 20, 130, 60));\n"
        "imagepng($image, '" +
        (dir / "photo.png").string() +
        "');\n"
        "imagejpeg($image, '" +
        (dir / "photo.jpg").string() +
        "', 80);\n"
        "imagefill($image, 0, 0, imagecolorallocate($image, 200, 30, 60));\n"
        "imagejpeg($image, '" +
        (dir / "still.jpg").string() + "', 80);\n");
    png = read_file(dir / "photo.png");
    jpeg = read_file(dir / "photo.jpg");
    still = read_file(dir / "still.jpg");
    media.add_media("/m/photo.png", png, 200, "image/png");
    media.add_media("/m/photo.jpg", jpeg, 200, "image/jpeg");
    media.add_media("/v/clip.mp4", kSmallMp4, 200, "video/mp4");
    media.add_media("/v/still.jpg", still, 200, "image/jpeg");
  }

  // Three articles, listed newest first as the site lists them.
  void add_articles() {
    const std::string m = media_server.origin();
    first = site.add_article({"/service/board/park/18000001",
                              {"첫째 사진"},
                              "2019-07-14 09:30:00",
                              "<p><img src=\"" + m +
                                  "/m/photo.png\" alt=\"a\" width=\"6\"/>"
                                  "<img src=\"" +
                                  m + "/m/photo.jpg\"/><img src=\"" + m + "/m/photo.png\"/></p>"});
    second = site.add_article(
        {"/service/board/cm_key/18000002",
         {"둘째 영상"},
         "2021-11-02 21:05:41",
         "<p>영상</p><span class=\"fr-video fr-dvb\" contenteditable=\"false\"><video "
         "controls=\"\"><source src=\"" +
             m + "/v/clip.mp4\" type=\"video/mp4\"/></video><a image_url=\"" + m +
             "/v/still.jpg\"></a></span>"});
    third = site.add_article({"/service/board/park/18000003",
                              {"셋째"},
                              "2024-03-08 12:10:09",
                              "<p>끝</p><p><img src=\"" + m + "/m/photo.png\"/></p>"});
    site.set_list_pages({{"/service/board/park/18000003", "/service/board/cm_key/18000002"},
                         {"/service/board/park/18000001"}});
  }

  fs::path store_file() const { return dir / "state" / "ferry" / "wordpress.secret"; }

  // No session bus: the store is the file under the test's own state folder.
  ProcessOptions options(std::string input) const {
    ProcessOptions o = without_session_bus(dir.path(), std::move(input));
    o.env["TZ"] = "Asia/Seoul";
    return o;
  }

  ProcessResult run(std::vector<std::string> args, std::string input = "") const {
    std::vector<std::string> all{"--community-origin", site_server.origin(), "--ca-file",
                                 StandIn::ca_file().string()};
    all.insert(all.end(), args.begin(), args.end());
    return run_ferry(all, options(std::move(input)));
  }

  ProcessResult login(const WordPressSite& wp, const std::string& password,
                      std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = extra;
    for (const char* a : {"login", "wordpress", "--site"}) args.emplace_back(a);
    args.insert(args.end(), {wp.origin(), "--user", wp.user(), "--password-stdin"});
    return run(args, password + "\n");
  }

  // migrate --all to the site, with `global` options before the subcommand and `more` after.
  ProcessResult migrate_all(std::vector<std::string> global = {},
                            std::vector<std::string> more = {}) const {
    std::vector<std::string> args = global;
    args.insert(args.end(),
                {"migrate", "--all", "--user", "myid", "--password-stdin", "--to", "wordpress"});
    args.insert(args.end(), more.begin(), more.end());
    return run(args, "pw-s3cret!\n");
  }

  StandIn site_server;
  StandIn media_server;
  CommunitySite site;
  CommunitySite media;
  TempDir dir;
  std::string png, jpeg, still;
  std::string first, second, third;
};

// Signed in once, the whole account goes to the site: each post with its title, its time of
// posting in UTC, its slug and its board's category, its media uploaded byte for byte and the
// body pointing at them; with plain permalinks as with pretty ones, and as drafts when asked.
TEST_F(ToWordPress, TheSiteHoldsEachArticleWithItsMediaUploaded) {
  for (bool pretty : {true, false}) {
    SCOPED_TRACE(pretty ? "pretty permalinks" : "plain permalinks");
    WordPressSite wp({.pretty_permalinks = pretty});
    serve_media(wp);
    add_articles();
    fs::remove(dir / "ferry-journal.tsv");
    const std::string display = wp.php("echo wp_get_current_user()->display_name;");

    ProcessResult in = login(wp, wp.application_password());
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "Signed in to ferry test site (" + wp.origin() + ") as " + display +
                          " (writer)\nThe application password is kept in " +
                          store_file().string() + ".\n");
    EXPECT_EQ(in.err, "");
    EXPECT_EQ(mode_of(store_file()), 0600u);
    EXPECT_EQ(mode_of(store_file().parent_path()), 0700u);

    const std::string status = pretty ? "publish" : "draft";
    ProcessResult r = migrate_all(
        {}, pretty ? std::vector<std::string>{} : std::vector<std::string>{"--status", "draft"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<HeldPost> posts = posts_of(wp);
    ASSERT_EQ(posts.size(), 3u);
    struct Want {
      std::string title, date_gmt, slug, category;
      std::vector<std::string> media;
    } want[] = {
        {"셋째", "2024-03-08 03:10:09", "clien-park-18000003", "park", {png}},
        {"둘째 영상",
         "2021-11-02 12:05:41",
         "clien-cm_key-18000002",
         "cm_key",
         {still, kSmallMp4, still}},
        {"첫째 사진", "2019-07-14 00:30:00", "clien-park-18000001", "park", {png, jpeg, png}},
    };
    std::string progress;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(want[i].slug);
      const HeldPost& post = posts[i];
      EXPECT_EQ(post.title, want[i].title);
      EXPECT_EQ(post.date_gmt, want[i].date_gmt);
      EXPECT_EQ(post.slug, want[i].slug);
      EXPECT_EQ(post.status, status);
      EXPECT_EQ(post.categories, std::vector<std::string>{want[i].category});
      EXPECT_EQ(post.content.find(media_server.origin()), std::string::npos) << post.content;
      const std::vector<std::string> addresses = upload_addresses(post.content, wp.origin());
      ASSERT_EQ(addresses.size(), want[i].media.size()) << post.content;
      http::Client client;
      for (std::size_t k = 0; k < addresses.size(); ++k) {
        http::Response back = client.get(addresses[k]);
        EXPECT_EQ(back.status, 200);
        EXPECT_TRUE(back.body == want[i].media[k]) << addresses[k];
      }
      progress += "[" + std::to_string(i + 1) + "/3] " +
                  (i == 0   ? third
                   : i == 1 ? second
                            : first) +
                  " … published as " + post.link + (pretty ? "" : "; kept as draft") + "\n";
    }
    // The video: its file and its preview as the poster; the image that appears twice is
    // uploaded once.
    EXPECT_NE(posts[1].content.find("<video controls=\"\" poster=\"" + wp.origin() +
                                    "/wp-content/uploads/"),
              std::string::npos)
        << posts[1].content;
    EXPECT_EQ(uploads_of(wp), 5);
    EXPECT_EQ(r.err, progress + "ferry: published 3, refused 0, failed 0, skipped 0\n");

    // A rerun: the journal says done, nothing is asked of the site.
    ProcessResult again = migrate_all();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "[1/3] " + third + " … skipped: already published\n[2/3] " + second +
                             " … skipped: already published\n[3/3] " + first +
                             " … skipped: already published\nferry: published 0, refused 0, "
                             "failed 0, skipped 3\n");

    // Pending lines made by hand, and a journal lost altogether: each article is found by its
    // slug and recorded, with nothing uploaded or posted again.
    dir.write("ferry-journal.tsv", "2026-05-24T21:40:00+0900\t" + third + "\tpending\t\n");
    ProcessResult found = migrate_all();
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(posts_of(wp).size(), 3u);
    EXPECT_EQ(uploads_of(wp), 5);
    std::string looked_up;
    for (std::size_t i = 0; i < 3; ++i) {
      looked_up += "[" + std::to_string(i + 1) + "/3] " +
                   (i == 0   ? third
                    : i == 1 ? second
                             : first) +
                   " … published as " + posts[i].link + "; already on the site as " +
                   posts[i].slug + " (" + status + "), nothing sent\n";
    }
    EXPECT_EQ(found.err, looked_up + "ferry: published 3, refused 0, failed 0, skipped 0\n");
    const std::string journal = read_file(dir / "ferry-journal.tsv");
    EXPECT_NE(journal.find(third + "\tpublished\t" + posts[0].link), std::string::npos) << journal;
    EXPECT_NE(journal.find(first + "\tpublished\t" + posts[2].link), std::string::npos) << journal;

    ProcessResult out = run({"logout", "wordpress"});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "The WordPress sign-in is forgotten: it is no longer kept in " +
                           store_file().string() + ".\n");
    EXPECT_FALSE(fs::exists(store_file()));
  }
}

// The site's name and the user's, as WordPress keeps them, reach standard output with their
// control characters escaped: no terminal title set, no colour, no bell, no C1 control. (The
// display name is written to the database as it is: wp_update_user would strip its controls.)
TEST_F(ToWordPress, TheSitesAndTheUsersNamesReachStandardOutputEscaped) {
  WordPressSite wp;
  wp.php(
      "update_option('blogname', \"\\x1b]0;pwned\\x07Site \\x1b[31mred\\x1b[0m \\u{9b}2J\");\n"
      "global $wpdb;\n"
      "$wpdb->update($wpdb->users, ['display_name' => \"\\x1b[1mWriter\\x07\\x7f\"],\n"
      "              ['ID' => get_current_user_id()]);\n"
      "clean_user_cache(get_current_user_id());");
  // What WordPress holds, as JSON (which leaves DEL as it is): the control characters are there.
  ASSERT_EQ(wp.php("echo json_encode([get_option('blogname'), "
                   "get_userdata(get_current_user_id())->display_name]);"),
            "[\"\\u001b]0;pwned\\u0007Site \\u001b[31mred\\u001b[0m "
            "\\u009b2J\",\"\\u001b[1mWriter\\u0007\x7F\"]");
  ProcessResult in = login(wp, wp.application_password());
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "Signed in to \\x1B]0;pwned\\x07Site \\x1B[31mred\\x1B[0m \\u009B2J (" +
                        wp.origin() + ") as \\x1B[1mWriter\\x07\\x7F (writer)\n" +
                        "The application password is kept in " + store_file().string() + ".\n");
  EXPECT_EQ(in.err, "");
}

// Refused credentials: at login nothing is kept; at migrate the run ends before the community
// site or any article is asked for, with one line naming the site and the user. Without a
// sign-in, one line says what to run.
TEST_F(ToWordPress, RefusedCredentialsEndTheRunAtOnce) {
  WordPressSite wp;
  serve_media(wp);
  add_articles();
  const std::string refused =
      "ferry: error: cannot sign in to " + wp.origin() +
      " as \"writer\": the site refused the application password (status 401: "
      "rest_not_logged_in: You are not currently logged in.)\n";

  ProcessResult none = migrate_all();
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "ferry: error: no WordPress site is signed in (nothing is kept in " +
                          store_file().string() +
                          "); run `ferry login wordpress --site URL --user NAME` first\n");

  ProcessResult wrong = login(wp, "abcdABCDabcdABCDabcdABCD");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, refused);
  EXPECT_FALSE(fs::exists(store_file()));

  ASSERT_EQ(login(wp, wp.application_password()).status, 0);
  wp.revoke_application_passwords();
  site_server.clear();
  ProcessResult revoked = migrate_all();
  EXPECT_EQ(revoked.status, 1);
  EXPECT_EQ(revoked.out, "");
  EXPECT_EQ(revoked.err, refused);
  EXPECT_TRUE(site_server.requests().empty());
  EXPECT_TRUE(media_server.requests().empty());
  EXPECT_TRUE(posts_of(wp).empty());
  EXPECT_EQ(uploads_of(wp), 0);
  EXPECT_FALSE(fs::exists(dir / "ferry-journal.tsv") &&
               read_file(dir / "ferry-journal.tsv").find("\t") != std::string::npos);

  // --status only with --to wordpress.
  ProcessResult usage = run({"migrate", "--all", "--user", "myid", "--status", "draft"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err,
            "ferry: error: migrate: --status goes with --to wordpress (see ferry --help)\n");
}

// A medium the site refuses (a body past its server's limit, a type WordPress does not take)
// fails its article with the site's words; the next article goes on, and the summary counts the
// uploads that the failed articles left attached to nothing.
TEST_F(ToWordPress, ARefusedMediumFailsOnlyItsArticle) {
  WordPressSite wp({.max_body_bytes = 4000});
  serve_media(wp);
  const std::string m = media_server.origin();
  media.add_media("/m/big.png", std::string(5000, 'x'), 200, "image/png");
  media.add_media("/m/notes.png", "only text, named as an image", 200, "image/png");
  const std::string big = site.add_article(
      {"/service/board/park/1",
       {"큰"},
       "2020-01-01 10:00:00",
       "<p><img src=\"" + m + "/m/photo.png\"/><img src=\"" + m + "/m/big.png\"/></p>"});
  const std::string text = site.add_article({"/service/board/park/2",
                                             {"글"},
                                             "2020-01-02 10:00:00",
                                             "<p><img src=\"" + m + "/m/notes.png\"/></p>"});
  const std::string fine = site.add_article({"/service/board/park/3",
                                             {"좋은"},
                                             "2020-01-03 10:00:00",
                                             "<p><img src=\"" + m + "/m/photo.jpg\"/></p>"});
  site.set_list_pages(
      {{"/service/board/park/1", "/service/board/park/2", "/service/board/park/3"}});
  ASSERT_EQ(login(wp, wp.application_password()).status, 0);
  ProcessResult r = migrate_all();
  EXPECT_EQ(r.status, 1);
  const std::vector<HeldPost> posts = posts_of(wp);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].slug, "clien-park-3");
  // The first article's photo went up before its big image was refused.
  EXPECT_EQ(uploads_of(wp), 2);
  const std::string too_large = "refused: uploading \"big.png\" to " + wp.origin() +
                                " failed: status 413: 413 Request Entity Too Large";
  const std::string type_refused = "refused: uploading \"notes.png\" to " + wp.origin() +
                                   " failed: status 500: rest_upload_sideload_error: Sorry, you "
                                   "are not allowed to upload this file type.";
  for (const std::string& said : {too_large, type_refused}) {
    EXPECT_NE(r.out.find("오류 발생 " + said.substr(said.find(' ') + 1) + "\n"), std::string::npos)
        << r.out;
  }
  EXPECT_EQ(r.err, "[1/3] " + big +
                       " … failed: a medium could not be re-hosted (see above)\n[2/3] " + text +
                       " … failed: a medium could not be re-hosted (see above)\n[3/3] " + fine +
                       " … published as " + posts[0].link +
                       "\nferry: published 1, refused 0, failed 2, skipped 0, 1 upload of failed "
                       "articles left unattached\n");
  const std::string journal = read_file(dir / "ferry-journal.tsv");
  EXPECT_NE(journal.find(big + "\tfailed\t" + too_large + "\t" + wp.origin() + "\n"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find(text + "\tfailed\t" + type_refused + "\t" + wp.origin() + "\n"),
            std::string::npos)
      << journal;
}

// migrate --categories FILE: the articles of each board the file names go to the category of
// that name, the one the site has (not a second of the same name) or one made for them; the other
// boards' to the category of the board's own name, as without a file.
TEST_F(ToWordPress, EachBoardGoesToTheCategoryTheFileNames) {
  WordPressSite wp;
  serve_media(wp);
  add_articles();
  site.add_article({"/service/board/kin/18000004", {"넷째"}, "2024-03-09 08:00:00", "<p>질문</p>"});
  site.set_list_pages({{"/service/board/kin/18000004", "/service/board/park/18000003",
                        "/service/board/cm_key/18000002"},
                       {"/service/board/park/18000001"}});
  const std::string existing = wp.php("echo wp_insert_term('모두의 공원', 'category')['term_id'];");
  dir.write("boards.txt", "# boards\npark = 모두의 공원\nkin = 질문과 답변\n");
  ASSERT_EQ(login(wp, wp.application_password()).status, 0);
  ProcessResult r = migrate_all({}, {"--categories", "boards.txt"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<HeldPost> posts = posts_of(wp);
  std::vector<std::string> seen;
  for (const HeldPost& post : posts) {
    std::string line = post.slug;
    for (const std::string& category : post.categories) line += " " + category;
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "clien-kin-18000004 질문과 답변", "clien-park-18000003 모두의 공원",
                      "clien-cm_key-18000002 cm_key", "clien-park-18000001 모두의 공원"}));
  // One category of each name: the one that was there is the park's.
  EXPECT_EQ(json::parse(wp.php(
                "$out = [];\n"
                "foreach (get_terms(['taxonomy' => 'category', 'hide_empty' => false]) as $t) {\n"
                "  $out[] = $t->name . ' ' . $t->count;\n"
                "}\n"
                "sort($out);\n"
                "echo json_encode($out);")),
            json::array({"Uncategorized 1", "cm_key 1", "모두의 공원 2", "질문과 답변 1"}));
  EXPECT_EQ(wp.php("echo get_term_by('name', '모두의 공원', 'category')->term_id;"), existing);
  EXPECT_EQ(r.err.substr(r.err.rfind("ferry: ")),
            "ferry: published 4, refused 0, failed 0, skipped 0\n");
}

// With --verbose, nothing the binary prints, and no file it leaves outside the store, holds the
// application password, as given or in its Basic form.
TEST_F(ToWordPress, NoPasswordOutsideTheStore) {
  WordPressSite wp;
  serve_media(wp);
  add_articles();
  const std::string password = wp.application_password();
  const std::string basic = wordpress::base64(wp.user() + ":" + password);
  ProcessResult in = login(wp, password, {"--verbose"});
  ASSERT_EQ(in.status, 0) << in.err;
  ProcessResult r = migrate_all({"--verbose"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("POST " + wp.origin()), std::string::npos) << r.err;
  for (const ProcessResult* p : {&in, &r}) {
    for (const std::string& text : {p->out, p->err}) {
      EXPECT_EQ(text.find(password), std::string::npos);
      EXPECT_EQ(text.find(basic), std::string::npos);
    }
  }
  EXPECT_NE(read_file(store_file()).find(password), std::string::npos);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file() || entry.path() == store_file()) continue;
    const std::string bytes = read_file(entry.path());
    EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(basic), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace ferry::testing
