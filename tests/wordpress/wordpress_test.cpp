// The WordPress site's REST API as ferry speaks it, against Debian's WordPress itself
// (support/wordpress_site.hpp): finding the API, signing in, uploading media, categories,
// posts; and what no message or trace line may show.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/http/http.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/wordpress_held.hpp"
#include "support/wordpress_site.hpp"
#include "wordpress/rest.hpp"
#include "wordpress/site.hpp"

namespace ferry::testing {
namespace {

using wordpress::Credentials;
using wordpress::Site;

// Pairs the site's own user with its application password, so a sign-in with these credentials is
// expected to succeed.
Credentials credentials_of(const WordPressSite& site) {
  return {site.user(), site.application_password()};
}

// The application password as WordPress shows it when made through its screens: in groups of
// four, separated by blanks.
std::string grouped(const std::string& password) {
  std::string out;
  // The password is cut into four-character groups joined by single blanks, so "abcdABCDabcd"
  // becomes "abcd ABCD abcd". A length that is not a multiple of four leaves a shorter last group:
  // "abcdef" becomes "abcd ef".
  for (std::size_t i = 0; i < password.size(); i += 4) {
    if (i > 0) out += ' ';
    out += password.substr(i, 4);
  }
  return out;
}

// A PNG, a JPEG and a GIF made by PHP's GD in `dir`, 4 by 3 pixels.
void make_images(const WordPressSite& site, const TempDir& dir) {
  // All three files come from one 4 by 3 fill, so the upload test can expect a width of 4 and a
  // height of 3 from each image.
  GdImage(4, 3)
      .fill({200, 30, 60})
      .save(dir / "photo.png")
      .save(dir / "photo.jpg", 80)
      .save(dir / "photo.gif")
      .make(site);
}

TEST(WordPress, FindsTheApiAtWpJsonOrByTheHomePagesLink) {
  ForgetSecrets forget;
  // Each pass builds its own site, so the two permalink settings are never mixed in one install.
  for (bool pretty : {true, false}) {
    SCOPED_TRACE(pretty ? "pretty permalinks" : "plain permalinks");
    WordPressSite site({.pretty_permalinks = pretty});
    http::Client client;
    // The address is given with a trailing slash, and address() is expected to return it without
    // one.
    Site wp(client, site.origin() + "/", credentials_of(site));
    EXPECT_EQ(wp.address(), site.origin());
    // With plain permalinks there is no /wp-json/ path, so the root is the query-string route
    // under index.php.
    EXPECT_EQ(wp.root(), site.origin() + (pretty ? "/wp-json/" : "/index.php?rest_route=/"));
    EXPECT_EQ(wp.name(), "ferry test site");
    EXPECT_EQ(wp.user().id, site.user_id());
    EXPECT_EQ(wp.user().username, "writer");
    // The routes below the root answer: an empty search, a lookup that finds nothing.
    EXPECT_EQ(wp.find_category("Nothing Here"), std::nullopt);
    EXPECT_EQ(wp.find_post("no-such-post"), std::nullopt);
    // The password grouped in fours, as WordPress's screens show it, signs in as well.
    EXPECT_EQ(
        Site(client, site.origin(), {site.user(), grouped(site.application_password())}).user().id,
        site.user_id());
  }
}

TEST(WordPress, EachRefusalOfTheCredentialsSaysWhatAndWhere) {
  ForgetSecrets forget;
  WordPressSite site;
  // Same user and password scheme as `site`, but with application passwords turned off on the
  // site.
  WordPressSite closed({.application_passwords = false});
  StandIn elsewhere;  // a site that is no WordPress: every address answers a page
  // Every path, /wp-json/ included, answers the same HTML page. There is no index and no Link
  // header, so no API can be found.
  elsewhere.fallback([](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Shop</title><p>Welcome", "text/html");
  });
  StandIn pointing;  // a site whose home page announces an API on another host
  pointing.fallback([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_header("Link", "<https://wordpress.example/wp-json/>; rel=\"https://api.w.org/\"");
    res.set_content("<!doctype html><title>Not found</title>", "text/html");
  });
  StandIn other_port;  // the same host, another port, answering as WordPress does
  other_port.fallback([](const httplib::Request&, httplib::Response& res) {
    // This reply looks like a WordPress index. It must still never be asked anything, because it
    // sits on a port other than the one signed in to.
    res.set_content(R"({"name":"elsewhere","namespaces":["wp/v2"],)"
                    R"("authentication":{"application-passwords":{}},"id":1})",
                    "application/json");
  });
  StandIn pointing_port;  // a site whose home page announces its API at that other port
  pointing_port.fallback([&other_port](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_header("Link", "<" + other_port.origin() + "/wp-json/>; rel=\"https://api.w.org/\"");
    res.set_content("<!doctype html><title>Not found</title>", "text/html");
  });
  http::Options options;
  options.ca_file = StandIn::ca_file();
  http::Client client(options);
  const std::string password = site.application_password();
  // This one message covers a wrong password, an unknown user and a revoked password. WordPress
  // answers all three with the same 401.
  const std::string refused =
      "the site refused the application password (status 401: "
      "rest_not_logged_in: You are not currently logged in.)";
  // Each case's error begins with a kind: "refused" when the site said no, "reply" when the site's
  // answer cannot be used, "usage" when the address or scheme is refused before sign-in.
  struct Case {
    const char* what;
    std::string address;
    Credentials credentials;
    std::string error;
  } cases[] = {
      {"a wrong password",
       site.origin(),
       {"writer", "abcdABCDabcdABCDabcdABCD"},
       "refused: cannot sign in to " + site.origin() + " as \"writer\": " + refused},
      {"an unknown user",
       site.origin(),
       {"nobody", password},
       "refused: cannot sign in to " + site.origin() + " as \"nobody\": " + refused},
      {"application passwords switched off", closed.origin(), credentials_of(closed),
       "refused: cannot sign in to " + closed.origin() +
           " as \"writer\": the site has application passwords switched off"},
      {"a site without WordPress's REST API",
       elsewhere.origin(),
       {"writer", password},
       "reply: cannot sign in to " + elsewhere.origin() +
           " as \"writer\": the site offers no WordPress REST API (" + elsewhere.origin() +
           "/wp-json/ is not its index, and its home page links to none)"},
      {"an API announced on another host",
       pointing.origin(),
       {"writer", password},
       "reply: cannot sign in to " + pointing.origin() +
           " as \"writer\": its REST API is announced elsewhere, at "
           "https://wordpress.example/wp-json/, where the password is not sent"},
      {"an API announced on another port of the same host",
       pointing_port.origin(),
       {"writer", password},
       "reply: cannot sign in to " + pointing_port.origin() +
           " as \"writer\": its REST API is announced elsewhere, at " + other_port.origin() +
           "/wp-json/, where the password is not sent"},
      {"plain http to another machine",
       "http://wordpress.example/blog/",
       {"writer", password},
       "usage: cannot sign in to http://wordpress.example/blog as \"writer\": an application "
       "password is sent only over https, or over plain http to this machine"},
      {"no address of a site",
       "wordpress.example",
       {"writer", password},
       "usage: cannot sign in to wordpress.example as \"writer\": the site's address is not an "
       "http or https address of a site"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The Site is built as a temporary only to make its constructor run. The failure text is
    // compared whole, kind prefix included.
    EXPECT_EQ(failure_of([&] { Site(client, c.address, c.credentials); }), c.error);
  }
  // Neither site that is no WordPress was sent the password.
  for (StandIn* other : {&elsewhere, &pointing, &pointing_port}) {
    // Each of these three sites got exactly two requests, and neither one carried an Authorization
    // header.
    const std::vector<Recorded> requests = other->requests();
    EXPECT_EQ(requests.size(), 2u);
    for (const Recorded& request : requests) EXPECT_FALSE(request.has_header("Authorization"));
  }
  // Nor was the other port, which was asked nothing at all.
  EXPECT_TRUE(other_port.requests().empty());
  // A revoked password is refused as a wrong one is.
  Site(client, site.origin(), credentials_of(site));
  site.revoke_application_passwords();
  EXPECT_EQ(failure_of([&] { Site(client, site.origin(), credentials_of(site)); }),
            "refused: cannot sign in to " + site.origin() + " as \"writer\": " + refused);
}

TEST(WordPress, MediaComeBackByteForByte) {
  ForgetSecrets forget;
  WordPressSite site;
  TempDir dir;
  make_images(site, dir);
  // A short MP4 joins the three images, to check a file WordPress stores without a width or
  // height.
  dir.write("clip.mp4", kSmallMp4);
  http::Client client;
  Site wp(client, site.origin(), credentials_of(site));
  struct Case {
    // `stored` is the file name expected at the end of source_url. It differs from `name` only
    // where WordPress rewrites the name: "사진 1.jpg" is kept as "사진-1.jpg".
    std::string file, name, type, stored;
    long width, height;  // as the reply gives an image's size
  } cases[] = {
      {"photo.png", "photo.png", "image/png", "photo.png", 4, 3},
      {"photo.jpg", "사진 1.jpg", "image/jpeg", "사진-1.jpg", 4, 3},
      {"photo.gif", "photo.gif", "image/gif", "photo.gif", 4, 3},
      {"clip.mp4", "clip.mp4", "video/mp4", "clip.mp4", 0, 0},
  };
  // Each upload belongs to no post until it is attached to one.
  const long post =
      std::stol(site.php("echo wp_insert_post(['post_title' => 'media', "
                         "'post_status' => 'publish'], true);"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = read_file(dir / c.file);
    // Rules out an empty or near-empty file, which would make the byte-for-byte comparison below
    // prove little.
    ASSERT_GT(bytes.size(), 30u);
    wordpress::Medium medium = wp.upload_medium(dir / c.file, c.name, c.type);
    EXPECT_GT(medium.id, 0);
    EXPECT_TRUE(medium.source_url.starts_with(site.origin() + "/wp-content/uploads/"))
        << medium.source_url;
    EXPECT_TRUE(medium.source_url.ends_with("/" + c.stored)) << medium.source_url;
    // The file is fetched back through its public URL with the same client, and the whole body is
    // compared with the file on disk.
    http::Response back = client.get(medium.source_url);
    EXPECT_EQ(back.status, 200);
    EXPECT_TRUE(back.body == bytes) << back.body.size() << " bytes came back of " << bytes.size();
    // Asks WordPress itself, through PHP, for the stored MIME type. It must equal the type the
    // upload declared.
    EXPECT_EQ(site.php("echo get_post_mime_type(" + std::to_string(medium.id) + ");"), c.type);
    EXPECT_EQ(medium.width, c.width);
    // For the video both width and height are expected to be 0.
    EXPECT_EQ(medium.height, c.height);
    const std::string parent = "echo wp_get_post_parent_id(" + std::to_string(medium.id) + ");";
    // A fresh upload has parent 0. After attach_medium, the parent is the post made above.
    EXPECT_EQ(site.php(parent), "0");
    wp.attach_medium(medium.id, post);
    EXPECT_EQ(site.php(parent), std::to_string(post));
  }
}

TEST(WordPress, ARefusedTypeATooLargeBodyAndAMissingFileFailWithTheirOwnWords) {
  ForgetSecrets forget;
  WordPressSite site;
  // A second site that turns away request bodies over 1000 bytes.
  WordPressSite small({.max_body_bytes = 1000});
  TempDir dir;
  dir.write("drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  // Text under a .png name and type. WordPress refuses it with the same message as the SVG.
  dir.write("notes.png", "only text, named as an image");
  // 1001 bytes of file alone already exceed the 1000-byte limit, whatever the request adds around
  // them.
  dir.write("big.png", std::string(1001, 'x'));
  make_images(site, dir);
  http::Client client;
  Site wp(client, site.origin(), credentials_of(site));
  Site limited(client, small.origin(), credentials_of(small));
  const std::string type_refused =
      "failed: status 500: rest_upload_sideload_error: Sorry, you are not allowed to upload this "
      "file type.";
  struct Case {
    // A reference to a Site, so each case can upload either to the normal site or to the limited
    // one.
    Site& site;
    std::string file, type, error;
  } cases[] = {
      {wp, "drawing.svg", "image/svg+xml",
       "refused: uploading \"drawing.svg\" to " + site.origin() + " " + type_refused},
      {wp, "notes.png", "image/png",
       "refused: uploading \"notes.png\" to " + site.origin() + " " + type_refused},
      {limited, "big.png", "image/png",
       "refused: uploading \"big.png\" to " + small.origin() +
           " failed: status 413: 413 Request Entity Too Large"},
      {wp, "missing.png", "image/png",
       "file: uploading \"missing.png\" to " + site.origin() + " failed: cannot open '" +
           (dir / "missing.png").string() + "' for upload: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The file name also serves as the upload's name. The missing file fails before anything is
    // sent, with a "file" kind.
    EXPECT_EQ(failure_of([&] { c.site.upload_medium(dir / c.file, c.file, c.type); }), c.error);
  }
  // A body within the limit passes.
  EXPECT_GT(limited.upload_medium(dir / "photo.gif", "photo.gif", "image/gif").id, 0);
  // Counts attachments of any status on `site`: none of the refused uploads left one behind there.
  EXPECT_EQ(site.php("echo count(get_posts(['post_type' => 'attachment', 'post_status' => "
                     "'any', 'numberposts' => -1]));"),
            "0");
}

TEST(WordPress, CategoriesAreFoundWhateverTheirCaseAndMadeOnce) {
  ForgetSecrets forget;
  WordPressSite site;
  http::Client client;
  Site wp(client, site.origin(), credentials_of(site));
  EXPECT_EQ(wp.find_category("Travel Notes"), std::nullopt);
  const wordpress::Category travel = wp.category("Travel Notes");
  // Id 1 is Uncategorized, as the listing at the end shows, so a new category gets a larger id.
  EXPECT_GT(travel.id, 1);
  EXPECT_EQ(travel.name, "Travel Notes");
  for (const char* name : {"Travel Notes", "travel notes", "TRAVEL NOTES"}) {
    SCOPED_TRACE(name);
    std::optional<wordpress::Category> found = wp.find_category(name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, travel.id);
    // category() finds the existing one under each casing rather than making another.
    EXPECT_EQ(wp.category(name).id, travel.id);
  }
  // WordPress keeps "&" as "&amp;" in a name: found, and never made twice.
  const wordpress::Category food = wp.category("Food & Drink");
  // Made as a new category, separate from Travel Notes.
  EXPECT_NE(food.id, travel.id);
  // The lowercase name matches the stored "Food &amp; Drink", so no second category is made.
  EXPECT_EQ(wp.category("food & drink").id, food.id);
  ASSERT_TRUE(wp.find_category("Food & Drink"));
  EXPECT_EQ(wp.find_category("Food & Drink")->id, food.id);
  // A name that WordPress keeps otherwise (blanks run together, markup taken out) is not found
  // by its search, but WordPress says it is taken (term_exists): that category.
  for (const char* name : {"Travel   Notes", "<b>Travel Notes</b>"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(wp.find_category(name), std::nullopt);
    EXPECT_EQ(wp.category(name).id, travel.id);
  }
  // A name that is part of another is not that one.
  EXPECT_EQ(wp.find_category("Travel"), std::nullopt);
  // Lists every category in id order. There are exactly three, so none of the calls above made a
  // duplicate.
  EXPECT_EQ(site.php("foreach (get_terms(['taxonomy' => 'category', 'hide_empty' => false, "
                     "'orderby' => 'term_id']) as $t) echo $t->term_id, '=', $t->name, ';';"),
            "1=Uncategorized;" + std::to_string(travel.id) + "=Travel Notes;" +
                std::to_string(food.id) + "=Food &amp; Drink;");
}

TEST(WordPress, ASlugIsFoundWhateverThePostsStatusButNotInTheTrash) {
  ForgetSecrets forget;
  WordPressSite site;
  http::Client client;
  Site wp(client, site.origin(), credentials_of(site));
  std::vector<std::pair<std::string, long>> made;
  // One post for each status, so the lookup is shown to work beyond published posts.
  for (const char* status : {"publish", "draft", "private"}) {
    wordpress::NewPost post;
    post.title = std::string("A ") + status + " post";
    post.content = "<p>text</p>";
    post.status = status;
    // Slugs become "clien-publish", "clien-draft" and "clien-private".
    post.slug = std::string("clien-") + status;
    post.date = std::chrono::sys_seconds(std::chrono::seconds(1600000000));
    // Each status is kept with the id WordPress gave, to compare against the lookups.
    made.emplace_back(status, wp.create_post(post).id);
  }
  for (const auto& [status, id] : made) {
    SCOPED_TRACE(status);
    std::optional<wordpress::Post> found = wp.find_post("clien-" + status);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, id);
    EXPECT_EQ(found->status, status);
    EXPECT_EQ(found->slug, "clien-" + status);
  }
  // "clien" is a prefix of all three slugs, yet matches none of them.
  EXPECT_EQ(wp.find_post("clien"), std::nullopt) << "a slug is matched whole";
  // made[1] is the draft. Once trashed, its slug is no longer found.
  site.php("wp_trash_post(" + std::to_string(made[1].second) + ");");
  EXPECT_EQ(wp.find_post("clien-draft"), std::nullopt);
}

TEST(WordPress, APostKeepsItsTimeTitleContentStatusAndCategories) {
  ForgetSecrets forget;
  WordPressSite site;
  http::Client client;
  Site wp(client, site.origin(), credentials_of(site));
  // The Korean name is made as a category, or found if it already exists, before the posts are
  // created.
  const long category = wp.category("여행").id;
  struct Case {
    std::string status, slug;
    std::int64_t seconds;
    std::string date_gmt;
    std::string link;  // after the origin
  } cases[] = {
      {"publish", "clien-18000001", 1614834367, "2021-03-04T05:06:07", "/clien-18000001/"},
      {"draft", "clien-18000002", 946684799, "1999-12-31T23:59:59", "/?p="},
      {"private", "clien-18000003", 1700000000, "2023-11-14T22:13:20", "/clien-18000003/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    wordpress::NewPost post;
    // The quotes, ampersand and tag in the title are expected back unchanged in post_title, as the
    // PHP check below shows.
    post.title = "제목 \"" + c.status + "\" & <b>";
    post.content = "<p>본문 " + c.status + "</p>\n<img src=\"http://x/a.png\">";
    post.status = c.status;
    post.slug = c.slug;
    // Worked example for the first case: 1614834367 seconds since the epoch is 2021-03-04T05:06:07
    // in GMT, the expected date_gmt.
    post.date = std::chrono::sys_seconds(std::chrono::seconds(c.seconds));
    post.categories = {category};
    const wordpress::Post made = wp.create_post(post);
    EXPECT_EQ(made.status, c.status);
    EXPECT_EQ(made.slug, c.slug);
    EXPECT_EQ(made.date_gmt, c.date_gmt);
    // A draft has no pretty link, so its link is "/?p=" followed by its id. The others end in
    // their slug.
    EXPECT_EQ(made.link, site.origin() + c.link +
                             (c.status == "draft" ? std::to_string(made.id) : std::string()));
    const std::string id = std::to_string(made.id);
    // The fields are joined by '|' and compared with the post as it was sent.
    EXPECT_EQ(site.php("$p = get_post(" + id +
                       ");\n"
                       "echo $p->post_date_gmt, '|', $p->post_status, '|', $p->post_name, '|', "
                       "$p->post_title, '|', $p->post_content, '|', "
                       "implode(',', wp_get_post_categories(" +
                       id + "));"),
              std::string(c.date_gmt).replace(10, 1, " ") + "|" + c.status + "|" + c.slug + "|" +
                  post.title + "|" + post.content + "|" + std::to_string(category));
  }
}

TEST(WordPress, NoPasswordInAnyMessageOrTraceLine) {
  ForgetSecrets forget;
  WordPressSite site;
  // A 100-byte limit, which the 200-byte big.png exceeds, to get a 413 reply into the trace.
  WordPressSite small({.max_body_bytes = 100});
  TempDir dir;
  dir.write("drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  dir.write("big.png", std::string(200, 'x'));
  std::vector<std::string> lines;
  http::Options options;
  // Every trace line lands in `lines`, next to the failure messages pushed below. Both kinds are
  // then searched for secrets.
  options.trace = [&lines](const std::string& line) { lines.push_back(line); };
  http::Client client(options);
  const std::string password = site.application_password();
  // A wrong 24-character password. It is checked too, since a refused sign-in could also echo what
  // was sent.
  const std::string wrong = "wxyzWXYZwxyzWXYZwxyzWXYZ";
  {
    Site wp(client, site.origin(), credentials_of(site));
    // An empty type, with an SVG the site refuses, produces a failure message from an upload that
    // carried credentials.
    lines.push_back(failure_of([&] { wp.upload_medium(dir / "drawing.svg", "drawing.svg", ""); }));
    wordpress::NewPost post;
    post.title = "A post";
    post.slug = "clien-1";
    // A successful create_post, so trace lines of a successful authenticated request are included.
    wp.create_post(post);
    Site limited(client, small.origin(), credentials_of(small));
    lines.push_back(failure_of([&] { limited.upload_medium(dir / "big.png", "big.png", ""); }));
  }
  lines.push_back(failure_of([&] { Site(client, site.origin(), {site.user(), wrong}); }));
  // A plain-http address on another machine, refused before sign-in, adds its usage message to the
  // lines.
  lines.push_back(failure_of([&] {
    Site(client, "http://wordpress.example", {site.user(), password});
  }));
  // Each form the password could leak in: raw, grouped in fours, and as the base64 of
  // "user:password" in a Basic header. The same forms are checked for the small site's password
  // and the wrong one.
  const std::vector<std::string> secrets = {
      password,
      grouped(password),
      wordpress::base64(site.user() + ":" + password),
      wordpress::base64(small.user() + ":" + small.application_password()),
      wrong,
      wordpress::base64(site.user() + ":" + wrong),
  };
  // More than ten lines means the trace really recorded requests, and not only the four failure
  // messages.
  ASSERT_GT(lines.size(), 10u);
  bool checked_the_password = false;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(line.empty());
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos);
    // Finding the users/me trace line proves the search covered a request that did carry the
    // password.
    if (line.starts_with("GET " + site.origin() + "/wp-json/wp/v2/users/me?context=edit -> ")) {
      checked_the_password = true;
    }
  }
  EXPECT_TRUE(checked_the_password);
}

// A stand-in with WordPress's index at /wp-json/, for what Debian's WordPress does not answer.
void serve_index(StandIn& site) {
  // The index names the wp/v2 namespace and offers application passwords, so sign-in goes on to
  // users/me. That is where each case below answers.
  site.on("GET", "/wp-json/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"name":"Stand-in","namespaces":["wp/v2"],"routes":{},)"
                    R"("authentication":{"application-passwords":{}}})",
                    "application/json");
  });
}

// Replies that no WordPress of ours gives, from a stand-in: a server's error page, PHP's
// warnings before the JSON, WordPress's critical error, a success without what it must hold.
TEST(WordPress, AReplyThatIsNotUsableFailsWithWhatTheSiteSaid) {
  ForgetSecrets forget;
  StandIn site;
  serve_index(site);
  http::Options options;
  options.ca_file = StandIn::ca_file();
  http::Client client(options);
  const Credentials writer = {"writer", "p4ssw0rdp4ssw0rdp4ssw0rd"};
  const std::string sign_in = "cannot sign in to " + site.origin() + " as \"writer\": ";
  struct Case {
    int status;
    // Each case is the status, content type and body of the users/me reply, and the full failure
    // text expected from it.
    std::string type, body, error;
  } cases[] = {
      {502, "text/html",
       "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body></body></html>",
       "reply: " + sign_in + "status 502: 502 Bad Gateway"},
      {200, "application/json",
       "Warning: Undefined variable $x in /srv/wp/x.php on line 3\n{\"id\":1}",
       "reply: " + sign_in +
           "the reply is not JSON (status 200: Warning: Undefined variable $x in /srv/wp/x.php "
           "on line 3)"},
      {500, "application/json",
       R"({"code":"internal_server_error","message":"<p>There has been a critical error.</p>"})",
       "reply: " + sign_in +
           "status 500: internal_server_error: <p>There has been a critical error.</p>"},
      {403, "application/json",
       R"({"code":"rest_forbidden","message":"Sorry, you are not allowed to do that."})",
       "refused: " + sign_in +
           "the site refused the application password (status 403: rest_forbidden: Sorry, you "
           "are not allowed to do that.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The handler reads its case through a reference into `cases`, which outlives the loop.
    site.on("GET", "/wp-json/wp/v2/users/me",
            [&c](const httplib::Request&, httplib::Response& res) {
              res.status = c.status;
              res.set_content(c.body, c.type);
            });
    // A 502 page is summed up by its title. Text before JSON is reported as not JSON, quoting the
    // warning. A 500 gives its code and message. A 403 counts as a refusal, like a 401.
    EXPECT_EQ(failure_of([&] { Site(client, site.origin(), writer); }), c.error);
  }

  // users/me now answers with a usable user, so the constructor succeeds and later calls reach
  // their own failures.
  site.on("GET", "/wp-json/wp/v2/users/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"id":1,"username":"writer","name":"W"})", "application/json");
  });
  // A plain-text 503. Its body's text shows up after the status in the message.
  site.on("POST", "/wp-json/wp/v2/posts", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("Service Unavailable\n", "text/plain");
  });
  site.on("POST", "/wp-json/wp/v2/media", [](const httplib::Request&, httplib::Response& res) {
    // A 201 with an empty JSON object: a success that lacks the "id" an upload needs.
    res.status = 201;
    res.set_content("{}", "application/json");
  });
  Site wp(client, site.origin(), writer);
  wordpress::NewPost post;
  post.title = "A post";
  post.slug = "clien-1";
  EXPECT_EQ(failure_of([&] { wp.create_post(post); }),
            "reply: creating the post \"clien-1\" on " + site.origin() +
                " failed: status 503: Service Unavailable");
  TempDir dir;
  dir.write("a.png", "png");
  EXPECT_EQ(failure_of([&] { wp.upload_medium(dir / "a.png", "a.png", "image/png"); }),
            "reply: uploading \"a.png\" to " + site.origin() +
                " failed: the reply has no numeric \"id\" (status 201: {})");
}

// What WordPress does not do, a stand-in does: an API whose users/me redirects to another
// origin. The password goes neither there nor to the index.
TEST(WordPress, ThePasswordNeverFollowsARedirectElsewhere) {
  ForgetSecrets forget;
  StandIn site, other;
  serve_index(site);
  site.redirect("GET", "/wp-json/wp/v2/users/me", 302, other.origin() + "/users/me");
  http::Options options;
  options.ca_file = StandIn::ca_file();
  http::Client client(options);
  EXPECT_EQ(failure_of([&] {
              Site(client, site.origin(), {"writer", "p4ssw0rdp4ssw0rdp4ssw0rd"});
            }),
            "network: GET " + site.origin() +
                "/wp-json/wp/v2/users/me?context=edit failed: the reply redirects to " +
                other.origin() +
                "/users/me in another origin, and a request that carries credentials follows "
                "redirects only within its own");
  // The redirect is refused rather than followed, so the other origin records no request.
  EXPECT_TRUE(other.requests().empty());
  const std::vector<Recorded> requests = site.requests();
  // Exactly two requests reached the site: the index probe without credentials, then users/me with
  // them.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  // The Basic header holds the base64 of "user:password". This shows the password was sent only to
  // the origin it was given for.
  EXPECT_EQ(requests[1].header("Authorization"),
            "Basic " + wordpress::base64("writer:p4ssw0rdp4ssw0rdp4ssw0rd"));
}

}  // namespace
}  // namespace ferry::testing
