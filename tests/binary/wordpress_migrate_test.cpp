// ferry login wordpress and ferry migrate --to wordpress through the real binary, against
// Debian's WordPress itself (support/wordpress_site.hpp) and stand-ins for the community site and
// its media host: what the site holds afterwards is read back from WordPress (posts, their
// dates, slugs, categories and statuses, every upload byte for byte); a rerun, a pending article
// and a lost journal post nothing twice; refused credentials end the run at once; a refused
// medium fails only its article; no password shows anywhere but in the store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/html/html.hpp"
#include "platform/http/http.hpp"
#include "platform/sys/browser_profile.hpp"
#include "platform/sys/devtools.hpp"
#include "support/community_site.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/notification_bus.hpp"
#include "support/standin.hpp"
#include "support/wordpress_held.hpp"
#include "support/wordpress_site.hpp"
#include "wordpress/rest.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  ASSERT_TRUE(out) << path;
}

// The width and height a PNG file's header gives; (-1, -1) for bytes that are not a PNG.
std::pair<int, int> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return {-1, -1};
  }
  auto number = [&bytes](std::size_t at) {
    int n = 0;
    for (std::size_t i = at; i < at + 4; ++i) n = n * 256 + static_cast<unsigned char>(bytes[i]);
    return n;
  };
  return {number(16), number(20)};
}

// Debian's Chromium, headless, with `flags` on `url`, on a private profile of its own that is
// removed afterwards with every process still naming it (browser_profile.hpp).
ProcessResult run_chromium(const std::vector<std::string>& flags, const std::string& url) {
  sys::BrowserProfile profile(sys::profile_parent());
  const fs::path program = sys::find_browser("chromium");
  std::vector<std::string> argv = {program.string()};
  if (sys::launcher_takes_double_dash(program)) argv.emplace_back("--");
  for (const char* flag :
       {"--headless=new", "--no-first-run", "--no-default-browser-check", "--disable-breakpad",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--password-store=basic", "--disable-gpu"}) {
    argv.emplace_back(flag);
  }
  argv.push_back("--user-data-dir=" + profile.path().string());
  if (geteuid() == 0) argv.emplace_back("--no-sandbox");  // Chromium's sandbox refuses root
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.emplace_back("--");
  argv.push_back(url);
  ProcessOptions options;
  options.timeout_seconds = 120;
  for (const std::string& entry : profile.environment(environ)) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos) options.env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return run_command(argv, options);
}

class ToWordPress : public ::testing::Test {
 protected:
  ToWordPress() : site(site_server), media(media_server) {
    dir.write("info.conf", conf_text(sample_settings()));
    fs::create_directory(dir / "home");
  }

  // Real images made by PHP's GD (WordPress checks what it is given), served by the media host.
  void serve_media(const WordPressSite& wp) {
    GdImage(6, 4)
        .fill({20, 130, 60})
        .save(dir / "photo.png")
        .save(dir / "photo.jpg", 80)
        .fill({200, 30, 60})
        .save(dir / "still.jpg", 80)
        .make(wp);
    png = read_file(dir / "photo.png");
    jpeg = read_file(dir / "photo.jpg");
    still = read_file(dir / "still.jpg");
    media.add_media("/m/photo.png", png, 200, "image/png");
    media.add_media("/m/photo.jpg", jpeg, 200, "image/jpeg");
    media.add_media("/v/clip.mp4", kSmallMp4, 200, "video/mp4");
    media.add_media("/v/still.jpg", still, 200, "image/jpeg");
  }

  // Images large enough for WordPress to make resized copies of (800 × 600, a PNG and a JPEG,
  // and another PNG), a video and its preview still, served by the media host as /big/NAME.
  void serve_large_media(const WordPressSite& wp) {
    GdImage(800, 600)
        .fill({20, 130, 60})
        .rectangle(100, 100, 700, 500, {240, 200, 40})
        .save(dir / "wide.png")
        .save(dir / "wide.jpg", 85)
        .ellipse(400, 300, 500, 300, {30, 60, 200})
        .save(dir / "other.png")
        .save(dir / "poster.jpg", 85)
        .make(wp);
    for (const char* name : {"wide.png", "wide.jpg", "other.png", "poster.jpg"}) {
      const std::string type = std::string(name).ends_with(".png") ? "image/png" : "image/jpeg";
      media.add_media(std::string("/big/") + name, read_file(dir / name), 200, type);
    }
    media.add_media("/big/film.mp4", kSmallMp4, 200, "video/mp4");
  }

  // An article with three images (one of them twice, one with a srcset of its own) and a video
  // block, in the community site's markup.
  std::string add_media_article(const std::string& number) {
    const std::string m = media_server.origin() + "/big/";
    return site.add_article(
        {"/service/board/park/" + number,
         {"사진과 영상"},
         "2019-07-14 09:30:00",
         "<p><img src=\"" + m + "wide.png\" alt=\"a\" width=\"6\"/><img src=\"" + m +
             "wide.jpg\" class=\"fr-fic fr-dii\" srcset=\"" + m +
             "wide.jpg 2x\" sizes=\"50vw\"/>"
             "<img src=\"" +
             m + "wide.png\"/></p>" +
             video_block({.sources = {m + "film.mp4"},
                          .preview = m + "poster.jpg",
                          .video_attributes = "class=\"fr-fvc fr-dvb\" controls=\"\""})});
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
    second = site.add_article({"/service/board/cm_key/18000002",
                               {"둘째 영상"},
                               "2021-11-02 21:05:41",
                               "<p>영상</p>" + video_block(m + "/v/clip.mp4", m + "/v/still.jpg")});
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
        {"둘째 영상", "2021-11-02 12:05:41", "clien-cm_key-18000002", "cm_key", {kSmallMp4, still}},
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
    // The video: WordPress's video block, its file the source and its preview the poster; the
    // image that appears twice is uploaded once.
    const std::vector<std::string> video = upload_addresses(posts[1].content, wp.origin());
    ASSERT_EQ(video.size(), 2u);
    EXPECT_EQ(posts[1].content,
              "<div class=\"post_article fr-view\"><p>영상</p><figure class=\"wp-block-video\">"
              "<video controls src=\"" +
                  video[0] + "\" poster=\"" + video[1] + "\"></video></figure></div>");
    EXPECT_EQ(uploads_of(wp), 5);
    EXPECT_EQ(r.err, progress + "ferry: published 3, refused 0, failed 0, skipped 0, pending 0\n");

    // A rerun: the journal says done, nothing is asked of the site.
    ProcessResult again = migrate_all();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "[1/3] " + third + " … skipped: already published\n[2/3] " + second +
                             " … skipped: already published\n[3/3] " + first +
                             " … skipped: already published\nferry: published 0, refused 0, "
                             "failed 0, skipped 3, pending 0\n");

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
    EXPECT_EQ(found.err,
              looked_up + "ferry: published 3, refused 0, failed 0, skipped 0, pending 0\n");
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

  // With --notify and a session bus, the desktop is told too, with what to do; the run ends as
  // before.
  NotificationBus bus;
  ProcessOptions on_bus = options("pw-s3cret!\n");
  on_bus.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  ProcessResult told = run_ferry(
      {"--community-origin", site_server.origin(), "--ca-file", StandIn::ca_file().string(),
       "migrate", "--all", "--user", "myid", "--password-stdin", "--to", "wordpress", "--notify"},
      on_bus);
  EXPECT_EQ(told.status, 1);
  EXPECT_EQ(told.err, refused);
  const std::string why = refused.substr(std::string("ferry: error: ").size(),
                                         refused.size() - std::string("ferry: error: \n").size());
  EXPECT_EQ(bus.received(),
            (std::vector<ReceivedNotification>{
                {"ferry",
                 0,
                 "",
                 "ferry needs you: publishing to wordpress stopped",
                 why + "; sign in again with `ferry login wordpress`. The next run goes on where "
                       "this one stopped.",
                 {},
                 {},
                 10000}}));

  // --status only with --to wordpress.
  ProcessResult usage = run({"migrate", "--all", "--user", "myid", "--status", "draft"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(
      usage.err,
      "ferry: error: migrate: --status goes with --to wordpress (see ferry migrate --help)\n");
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
  // The progress line and the line before the summary name the medium and the site's words.
  const std::string big_cause = m + "/m/big.png: " + too_large.substr(too_large.find(' ') + 1);
  const std::string text_cause =
      m + "/m/notes.png: " + type_refused.substr(type_refused.find(' ') + 1);
  EXPECT_EQ(r.err, "[1/3] " + big + " … failed: " + big_cause + "\n[2/3] " + text +
                       " … failed: " + text_cause + "\n[3/3] " + fine + " … published as " +
                       posts[0].link + "\nferry: " + big + ": " + big_cause + "\nferry: " + text +
                       ": " + text_cause +
                       "\nferry: published 1, refused 0, failed 2, skipped 0, pending 0, 1 upload "
                       "of failed articles left unattached\n");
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
            "ferry: published 4, refused 0, failed 0, skipped 0, pending 0\n");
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

// The body as WordPress writes its own media, for the upload `id`s and `addresses` of the media
// article (add_media_article): wide.png, wide.jpg, film.mp4, poster.jpg.
std::string media_article_content(const std::map<std::string, HeldUpload>& up) {
  auto image = [&](const std::string& name) {
    return "class=\"wp-image-" + std::to_string(up.at(name).id) + "\"";
  };
  return "<div class=\"post_article fr-view\"><p><img src=\"" + up.at("wide.png").address +
         "\" alt=\"a\" width=\"800\" " + image("wide.png") + " height=\"600\"/><img src=\"" +
         up.at("wide.jpg").address + "\" class=\"fr-fic fr-dii wp-image-" +
         std::to_string(up.at("wide.jpg").id) + "\" width=\"800\" height=\"600\"/><img src=\"" +
         up.at("wide.png").address + "\" " + image("wide.png") +
         " width=\"800\" height=\"600\"/></p><figure class=\"wp-block-video\"><video controls "
         "src=\"" +
         up.at("film.mp4").address + "\" poster=\"" + up.at("poster.jpg").address +
         "\"></video></figure></div>";
}

// What a reader's page (a theme's, or the REST API's rendered content) shows of the media
// article: each image with WordPress's srcset of its resized copies, and the video block.
void expect_rendered_media(const std::string& page, const std::map<std::string, HeldUpload>& up) {
  const html::Document document = html::Document::parse(page);
  for (const char* name : {"wide.png", "wide.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<html::Element> images =
        document.all("img", "class", "wp-image-" + std::to_string(up.at(name).id));
    ASSERT_EQ(images.size(), std::string(name) == "wide.png" ? 2u : 1u) << page;
    for (const html::Element& image : images) {
      const std::string srcset = image.attribute("srcset").value_or("");
      EXPECT_NE(srcset.find(up.at(name).address + " 800w"), std::string::npos) << srcset;
      EXPECT_NE(srcset.find("-300x225."), std::string::npos) << srcset;
      EXPECT_TRUE(image.attribute("sizes")) << page;
    }
  }
  const std::optional<html::Element> figure = document.first("figure", "class", "wp-block-video");
  ASSERT_TRUE(figure) << page;
  const std::vector<html::Child> inside = figure->children();
  ASSERT_EQ(inside.size(), 1u) << figure->outer_html();
  ASSERT_TRUE(inside[0].element) << figure->outer_html();
  EXPECT_EQ(inside[0].element->attributes(), (std::vector<std::pair<std::string, std::string>>{
                                                 {"controls", ""},
                                                 {"src", up.at("film.mp4").address},
                                                 {"poster", up.at("poster.jpg").address}}));
  EXPECT_FALSE(document.first("span", "class", "fr-video")) << page;
  EXPECT_FALSE(document.first("video", "class", "fr-fvc")) << page;
}

// Each upload belongs to its post, the first image is the post's featured image (none with
// --featured-image none), and the body is WordPress's own markup of its media: rendered, each
// image has WordPress's srcset and the video stands as its video block. A post found by its slug
// for a pending article is left as it was found: nothing attached, featured or changed.
TEST_F(ToWordPress, TheUploadsBelongToTheirPostInWordPresssMarkup) {
  WordPressSite wp;
  serve_large_media(wp);
  const std::string article = add_media_article("18000001");
  site.set_list_pages({{"/service/board/park/18000001"}});
  ASSERT_EQ(login(wp, wp.application_password()).status, 0);
  ProcessResult r = migrate_all();
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<HeldPost> posts = posts_of(wp);
  ASSERT_EQ(posts.size(), 1u);
  const HeldPost post = posts[0];
  std::map<std::string, HeldUpload> up = held_uploads(wp);
  ASSERT_EQ(up.size(), 4u) << r.err;
  for (const auto& [name, upload] : up) EXPECT_EQ(upload.post, post.id) << name;
  EXPECT_EQ(post.featured, up.at("wide.png").id);
  EXPECT_EQ(post.content, media_article_content(up));
  EXPECT_EQ(r.err, "[1/1] " + article + " … published as " + post.link +
                       "\nferry: published 1, refused 0, failed 0, skipped 0, pending 0\n");
  // The post as a reader's page has it: WordPress's rendered content.
  http::Client client;
  const http::Response rest =
      client.get(wp.origin() + "/wp-json/wp/v2/posts/" + std::to_string(post.id));
  ASSERT_EQ(rest.status, 200) << rest.body;
  expect_rendered_media(json::parse(rest.body)["content"]["rendered"].get<std::string>(), up);

  // Another article without a featured image, and one whose post is there already (made by
  // hand, its line pending): that post is left as it is.
  const std::string m = media_server.origin() + "/big/";
  const std::string plain = site.add_article({"/service/board/park/18000002",
                                              {"하나"},
                                              "2020-01-01 10:00:00",
                                              "<p><img src=\"" + m + "other.png\"/></p>"});
  const std::string by_hand = site.add_article({"/service/board/park/18000003",
                                                {"손으로"},
                                                "2020-01-02 10:00:00",
                                                "<p><img src=\"" + m + "wide.png\"/></p>"});
  site.set_list_pages({{"/service/board/park/18000001", "/service/board/park/18000002",
                        "/service/board/park/18000003"}});
  const std::string made = wp.php(
      "echo wp_insert_post(['post_title' => '손으로', 'post_name' => 'clien-park-18000003',\n"
      "  'post_status' => 'publish', 'post_content' => '<p>손으로 쓴 글</p>'], true);");
  dir.write("ferry-journal.tsv", read_file(dir / "ferry-journal.tsv") +
                                     "2026-05-24T21:40:00+0900\t" + by_hand + "\tpending\t\n");
  ProcessResult again = migrate_all({}, {"--featured-image", "none"});
  ASSERT_EQ(again.status, 0) << again.err;
  posts = posts_of(wp);
  ASSERT_EQ(posts.size(), 3u);
  std::sort(posts.begin(), posts.end(),
            [](const HeldPost& a, const HeldPost& b) { return a.slug < b.slug; });
  EXPECT_EQ(posts[0].content, post.content);
  EXPECT_EQ(posts[0].featured, post.featured);
  EXPECT_EQ(posts[1].slug, "clien-park-18000002");
  EXPECT_EQ(posts[1].featured, 0);
  EXPECT_EQ(posts[2].id, std::stol(made));
  EXPECT_EQ(posts[2].content, "<p>손으로 쓴 글</p>");
  EXPECT_EQ(posts[2].featured, 0);
  const std::map<std::string, HeldUpload> now = held_uploads(wp);
  std::map<std::string, HeldUpload> want = up;
  ASSERT_TRUE(now.contains("other.png"));
  want["other.png"] = {now.at("other.png").id, posts[1].id, now.at("other.png").address};
  EXPECT_EQ(now, want);
  EXPECT_EQ(again.err, "[1/3] " + article + " … skipped: already published\n[2/3] " + plain +
                           " … published as " + posts[1].link + "\n[3/3] " + by_hand +
                           " … published as " + posts[2].link +
                           "; already on the site as clien-park-18000003 (publish), nothing "
                           "sent\nferry: published 2, refused 0, failed 0, skipped 1, pending 0\n");
  // --featured-image only with --to wordpress, and only first or none.
  ProcessResult usage = run({"migrate", "--all", "--user", "myid", "--featured-image", "none"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err,
            "ferry: error: migrate: --featured-image goes with --to wordpress (see ferry migrate "
            "--help)\n");
  ProcessResult wrong = migrate_all({}, {"--featured-image", "last"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("--featured-image"), std::string::npos) << wrong.err;
}

// When the site will not attach the uploads once the post is made, the article is published all
// the same: one progress line says what was left unattached and why, the journal says
// published with it, and neither a rerun nor a lost journal makes a second post.
TEST_F(ToWordPress, UploadsThatCannotBeAttachedLeaveThePostPublished) {
  WordPressSite wp;
  serve_large_media(wp);
  const std::string article = add_media_article("18000001");
  site.set_list_pages({{"/service/board/park/18000001"}});
  ASSERT_EQ(login(wp, wp.application_password()).status, 0);
  fs::create_directories(wp.root() / "wp-content" / "mu-plugins");
  write_text(wp.root() / "wp-content" / "mu-plugins" / "no-attaching.php",
             "<?php\n"
             "// The test site refuses every change to an upload.\n"
             "add_filter('rest_pre_dispatch', function ($result, $server, $request) {\n"
             "  if ($request->get_method() === 'POST' &&\n"
             "      preg_match('#^/wp/v2/media/\\d+$#', $request->get_route())) {\n"
             "    return new WP_Error('no_attaching', 'Uploads stay as they are.',\n"
             "                        ['status' => 500]);\n"
             "  }\n"
             "  return $result;\n"
             "}, 10, 3);\n");
  ProcessResult r = migrate_all();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<HeldPost> posts = posts_of(wp);
  ASSERT_EQ(posts.size(), 1u);
  const std::map<std::string, HeldUpload> up = held_uploads(wp);
  ASSERT_EQ(up.size(), 4u);
  for (const auto& [name, upload] : up) EXPECT_EQ(upload.post, 0) << name;
  EXPECT_EQ(posts[0].featured, up.at("wide.png").id);
  // The first upload tried is the first made; the rest are not tried after it.
  long first_upload = up.begin()->second.id;
  for (const auto& [name, upload] : up) first_upload = std::min(first_upload, upload.id);
  const std::string left = "4 of 4 uploads left unattached (attaching the upload " +
                           std::to_string(first_upload) + " to the post " +
                           std::to_string(posts[0].id) + " on " + wp.origin() +
                           " failed: status 500: no_attaching: Uploads stay as they are.)";
  EXPECT_EQ(r.err, "[1/1] " + article + " … published as " + posts[0].link + "; " + left +
                       "\nferry: published 1, refused 0, failed 0, skipped 0, pending 0\n");
  const std::string journal = read_file(dir / "ferry-journal.tsv");
  EXPECT_NE(journal.find(article + "\tpublished\t" + posts[0].link + "; " + left + "\t"),
            std::string::npos)
      << journal;

  ProcessResult rerun = migrate_all();
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.err, "[1/1] " + article +
                           " … skipped: already published\nferry: published 0, refused 0, failed "
                           "0, skipped 1, pending 0\n");
  fs::remove(dir / "ferry-journal.tsv");
  ProcessResult lost = migrate_all();
  EXPECT_EQ(lost.status, 0) << lost.err;
  EXPECT_EQ(posts_of(wp).size(), 1u);
  EXPECT_EQ(held_uploads(wp).size(), 4u);
}

// The migrated post in a real theme (Debian's Twenty Twenty-One), as headless Chromium shows
// it: the page is rendered at the asked size, and its DOM holds each image with WordPress's
// srcset and the video block. The screenshot is left in the build's test output folder
// (test-output/wordpress-theme-post.png) for a person to look at.
TEST_F(ToWordPress, APostShowsItsMediaInARealTheme) {
  WordPressSite wp({.theme = "twentytwentyone"});
  serve_large_media(wp);
  add_media_article("18000001");
  site.set_list_pages({{"/service/board/park/18000001"}});
  ASSERT_EQ(login(wp, wp.application_password()).status, 0);
  ProcessResult r = migrate_all();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<HeldPost> posts = posts_of(wp);
  ASSERT_EQ(posts.size(), 1u);
  const std::map<std::string, HeldUpload> up = held_uploads(wp);

  // Taken in the test's own folder (nothing else writes there), then copied for a person.
  const fs::path shot = dir / "wordpress-theme-post.png";
  constexpr int kWidth = 1200, kHeight = 1800;
  const std::string size = std::to_string(kWidth) + "," + std::to_string(kHeight);
  const ProcessResult pictured =
      run_chromium({"--screenshot=" + shot.string(), "--window-size=" + size, "--hide-scrollbars"},
                   posts[0].link);
  ASSERT_EQ(pictured.status, 0) << pictured.err;
  ASSERT_TRUE(fs::exists(shot)) << pictured.err;
  EXPECT_EQ(png_size(read_file(shot)), (std::pair{kWidth, kHeight}));
  const fs::path out_dir = FERRY_TEST_OUTPUT_DIR;
  fs::create_directories(out_dir);
  fs::copy_file(shot, out_dir / "wordpress-theme-post.png", fs::copy_options::overwrite_existing);
  const ProcessResult dom = run_chromium({"--dump-dom", "--window-size=" + size}, posts[0].link);
  ASSERT_EQ(dom.status, 0) << dom.err;
  EXPECT_NE(dom.out.find("twentytwentyone"), std::string::npos) << "the theme's page";
  expect_rendered_media(dom.out, up);
}

}  // namespace
}  // namespace ferry::testing
