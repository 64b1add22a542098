// Publishing from an archive folder through the real binary: the archive is written once from
// the site's stand-in, then read back as the source, with the site and its media host asked
// nothing; what the blog receives equals what a migration from the site sends. A tampered
// archive fails the article it touches, with one line naming the file, and the run goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPng = png_like();
const std::string kJpeg = jpeg_like();
const std::string kVideo(3000, 'v');

// What a blog holds, for comparing two runs: each post's title, content and time, each
// attachment's name and bytes, in order.
struct Held {
  std::vector<std::string> posts;
  std::vector<std::string> attachments;
};

// The stand-in numbers its replacers in upload order ("kage@stand3/…"): the number goes, the
// rest of the reference stays.
std::string unnumbered(std::string content) {
  for (size_t at = content.find("kage@stand"); at != std::string::npos;
       at = content.find("kage@stand", at + 1)) {
    size_t digits = at + 10, end = content.find('/', digits);
    content.replace(digits, end - digits, "#");
  }
  return content;
}

Held held(const BlogService& blog) {
  Held out;
  for (const auto& post : blog.posts()) {
    out.posts.push_back(post.title + " | " + post.published + " | " + unnumbered(post.content));
  }
  for (const auto& a : blog.attachments()) out.attachments.push_back(a.file_name + " | " + a.bytes);
  return out;
}

class FromArchive : public ::testing::Test {
 protected:
  FromArchive() : site(site_server), blog(blog_server) {
    dir.write("info.conf", conf_text(sample_settings()));
    const std::string o = site_server.origin();
    site.add_media("/m/photo.png", kPng, 200, "image/png");
    site.add_media("/m/photo.jpg", kJpeg, 200, "image/jpeg");
    site.add_media("/v/clip.mp4", kVideo, 200, "video/mp4");
    site.add_media("/v/still.jpg", kJpeg, 200, "image/jpeg");
    site.add_media("/m/gone.png", "no such file", 404, "text/plain");
    // Listed newest first, as the site lists them; the archive gives them oldest first.
    newest = site.add_article({"/service/board/park/18000003",
                               {"셋째"},
                               "2024-03-08 12:10:09",
                               "<p>끝</p><p><img src=\"" + o + "/m/photo.png\"/></p>"});
    middle = site.add_article({"/service/board/cm_key/18000002",
                               {"둘째"},
                               "2021-11-02 21:05:41",
                               "<p>영상</p>" + video_block(o + "/v/clip.mp4", o + "/v/still.jpg")});
    oldest = site.add_article({"/service/board/park/18000001",
                               {"[잡담]", "첫째 &amp; 사진"},
                               "2019-07-14 09:30:00",
                               "<p><img src=\"" + o + "/m/photo.png\" alt=\"a\"/><img src=\"" + o +
                                   "/m/photo.jpg\"/><img src=\"" + o + "/m/gone.png\"/></p>"});
    site.set_list_pages({{"/service/board/park/18000003", "/service/board/cm_key/18000002"},
                         {"/service/board/park/18000001"}});
  }

  std::vector<std::string> args(std::vector<std::string> extra) const {
    std::vector<std::string> a{"--blog-origin",      blog_server.origin(),
                               "--community-origin", site_server.origin(),
                               "--ca-file",          StandIn::ca_file().string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  ProcessResult run(std::vector<std::string> extra) const {
    ProcessOptions o;
    o.cwd = dir.path();
    o.input = "pw-s3cret!\n";
    o.env["TZ"] = "Asia/Seoul";
    return run_ferry(args(std::move(extra)), o);
  }

  // Archives the whole account into `archive`.
  void archive_all() {
    ProcessResult r =
        run({"archive", "--all", "--user", "myid", "--password-stdin", "--out", archive.string()});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::vector<std::string> from_archive(std::vector<std::string> extra) const {
    std::vector<std::string> a{"migrate", "--to", "tistory-api", "--from-archive",
                               archive.string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  StandIn site_server;
  StandIn blog_server;
  CommunitySite site;
  BlogService blog;
  TempDir dir;
  fs::path archive = dir / "archive";
  std::string oldest, middle, newest;
};

// Archived while the site has them, published later from the folder alone: the blog gets what a
// migration from the site gives it, in the same order, and the site and its media host are asked
// nothing. One journal serves both sources: a later run from the site skips them all.
TEST_F(FromArchive, PublishesWhatTheSiteWouldHaveGivenWithoutAskingIt) {
  archive_all();

  ProcessResult from_site =
      run({"migrate", "--to", "tistory-api", "--all", "--user", "myid", "--password-stdin",
           "--keep-missing-media", "--journal", "site.tsv"});
  ASSERT_EQ(from_site.status, 0) << from_site.err;
  Held expected = held(blog);
  ASSERT_EQ(expected.posts.size(), 3u);

  StandIn other_blog_server;
  BlogService other_blog(other_blog_server);
  site_server.clear();
  ProcessOptions o;
  o.cwd = dir.path();
  o.env["TZ"] = "Asia/Seoul";
  std::vector<std::string> a{"--blog-origin",
                             other_blog_server.origin(),
                             "--community-origin",
                             site_server.origin(),
                             "--ca-file",
                             StandIn::ca_file().string(),
                             "migrate",
                             "--to",
                             "tistory-api",
                             "--from-archive",
                             archive.string(),
                             "--all",
                             "--keep-missing-media"};
  ProcessResult published = run_ferry(a, o);
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_TRUE(site_server.requests().empty()) << site_server.requests().front().target;
  // The site lists newest first; the migration from the site takes them so, the archive oldest
  // first. Each post is the same.
  Held got = held(other_blog);
  std::reverse(got.posts.begin(), got.posts.end());
  Held want = expected;
  EXPECT_EQ(got.posts, want.posts);
  std::vector<std::string> got_files = got.attachments, want_files = want.attachments;
  std::sort(got_files.begin(), got_files.end());
  std::sort(want_files.begin(), want_files.end());
  EXPECT_EQ(got_files, want_files);
  // The video's preview under the name the media stage gives it, not the archive's.
  EXPECT_NE(std::find(got_files.begin(), got_files.end(), "clip.gif | " + kJpeg), got_files.end());
  EXPECT_EQ(published.err,
            "ferry: warning: media left at their original address, gone from their host: " +
                site_server.origin() + "/m/gone.png (404)\n[1/3] " + oldest + " … published as " +
                other_blog.posts()[0].url + "\n[2/3] " + middle + " … published as " +
                other_blog.posts()[1].url + "\n[3/3] " + newest + " … published as " +
                other_blog.posts()[2].url +
                "\nferry: published 3, refused 0, failed 0, skipped 0, pending 0\n");

  // The journal of the archive's run, read by a run from the site: nothing is posted again.
  ProcessResult again = run({"migrate", "--to", "tistory-api", "--all", "--user", "myid",
                             "--password-stdin", "--journal", "ferry-journal.tsv"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(blog.posts().size(), 3u);
  EXPECT_EQ(again.err, "[1/3] " + newest + " … skipped: already published\n[2/3] " + middle +
                           " … skipped: already published\n[3/3] " + oldest +
                           " … skipped: already published\nferry: published 0, refused 0, "
                           "failed 0, skipped 3, pending 0\n");
  // And the other way round: the site's journal, read by a run from the archive.
  ProcessResult back = run(from_archive({"--all", "--journal", "site.tsv"}));
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(blog.posts().size(), 3u);
}

// A medium the archive lists as missing is unfetchable: it fails its article, or with
// --keep-missing-media keeps its original address. Named articles go in the order given, by
// folder or by address.
TEST_F(FromArchive, NamedArticlesInTheOrderGivenAndAMissingMediumFails) {
  archive_all();
  site_server.clear();
  ProcessResult r = run(from_archive({"park-18000001", newest}));
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(blog.posts().size(), 1u);
  EXPECT_EQ(blog.posts()[0].title, "셋째");
  const std::string gone = site_server.origin() + "/m/gone.png";
  const std::string cause = gone + ": the archive holds no saved file for " + gone +
                            " (it could not be fetched when the article was archived)";
  EXPECT_EQ(r.err, "[1/2] " + oldest + " … failed: " + cause + "\n" + "[2/2] " + newest +
                       " … published as " + blog.posts()[0].url + "\nferry: " + oldest + ": " +
                       cause + "\nferry: published 1, refused 0, failed 1, skipped 0, pending 0\n");
  EXPECT_NE(r.out.find("오류 발생 the archive holds no saved file for " + site_server.origin() +
                       "/m/gone.png (it could not be fetched when the article was archived)\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(site_server.requests().empty());
}

// Oldest first, at most --limit a run; the summary says how many are left and the run exits 0.
TEST_F(FromArchive, OldestFirstAndAtMostTheLimit) {
  archive_all();
  ProcessResult first = run(from_archive({"--all", "--limit", "2", "--keep-missing-media"}));
  EXPECT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(blog.posts().size(), 2u);
  EXPECT_EQ(blog.posts()[0].title, "첫째 & 사진");
  EXPECT_EQ(blog.posts()[1].title, "둘째");
  // The oldest keeps its missing medium at its address; the third is left for the next run.
  EXPECT_EQ(first.err,
            "ferry: warning: media left at their original address, gone from their "
            "host: " +
                site_server.origin() + "/m/gone.png (404)\n[1/3] " + oldest + " … published as " +
                blog.posts()[0].url + "\n[2/3] " + middle + " … published as " +
                blog.posts()[1].url +
                "\nferry: published 2, refused 0, failed 0, skipped 0, pending 0, left "
                "1\n");
  ProcessResult second = run(from_archive({"--all", "--limit", "2", "--keep-missing-media"}));
  EXPECT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(blog.posts().size(), 3u);
  EXPECT_EQ(blog.posts()[2].title, "셋째");
  EXPECT_EQ(second.err, "[1/3] " + oldest + " … skipped: already published\n[2/3] " + middle +
                            " … skipped: already published\n[3/3] " + newest + " … published as " +
                            blog.posts()[2].url +
                            "\nferry: published 1, refused 0, failed 0, skipped 2, pending 0\n");
}

// The archive is input: each tampering fails the article it touches with one line naming the
// file; the other article is published and the run exits 1.
TEST_F(FromArchive, ATamperedArchiveFailsTheArticleItTouches) {
  archive_all();
  const fs::path folder = archive / "park-18000001";
  auto edit_record = [&](auto change) {
    json record = json::parse(read_file(folder / "article.json"));
    change(record);
    std::ofstream(folder / "article.json", std::ios::binary | std::ios::trunc) << record.dump(2);
  };
  const std::string where = folder.string();
  // What each failure says mends it.
  const std::string mend =
      "; archive it again with ferry archive --out " + archive.string() + " " + oldest;
  struct Case {
    std::string name;
    std::function<void()> tamper;
    std::string failure;  // the progress line's text after "failed: "
  };
  const std::vector<Case> cases = {
      {"a medium's file removed", [&] { fs::remove(folder / "photo.jpg"); },
       "file: the archive's file '" + where + "/photo.jpg' is missing" + mend},
      {"a medium replaced by a link out of the folder",
       [&] {
         dir.write("outside.jpg", kJpeg);
         fs::remove(folder / "photo.jpg");
         fs::create_symlink(dir / "outside.jpg", folder / "photo.jpg");
       },
       "file: the archive's file '" + where +
           "/photo.jpg' is not a regular file (a link or a folder)" + mend},
      {"a medium of another size",
       [&] { std::ofstream(folder / "photo.png", std::ios::binary | std::ios::app) << "x"; },
       "file: the archive's file '" + where + "/photo.png' holds 25 bytes, not the 24 its record " +
           "gives" + mend},
      {"a name with ..",
       [&] { edit_record([](json& r) { r["media"][0]["file"] = "../park-18000003/photo.png"; }); },
       "file: the record '" + where +
           "/article.json' names the file '../park-18000003/photo.png', which is not a plain name "
           "inside the article's folder" +
           mend},
      {"an absolute name",
       [&] { edit_record([](json& r) { r["media"][0]["file"] = "/etc/passwd"; }); },
       "file: the record '" + where +
           "/article.json' names the file '/etc/passwd', which is not a plain name inside the "
           "article's folder" +
           mend},
      {"article.json cut short",
       [&] {
         std::string text = read_file(folder / "article.json");
         std::ofstream(folder / "article.json", std::ios::binary | std::ios::trunc)
             << text.substr(0, 40);
       },
       ""},  // the parser's own words, checked below
      {"a folder written before the original body was kept",
       [&] {
         edit_record([](json& r) {
           r.erase("body");
           r.erase("format");
         });
         fs::remove(folder / "original.html");
       },
       "file: the archive folder '" + where +
           "' was written by an earlier ferry and holds no original body: to publish it from the "
           "archive, remove the folder and archive it again with ferry archive --out " +
           archive.string() + " " + oldest},
      {"the original body changed",
       [&] {
         std::string body = read_file(folder / "original.html");
         body[body.size() - 2] = 'X';
         std::ofstream(folder / "original.html", std::ios::binary | std::ios::trunc) << body;
       },
       "file: the archive's file '" + where +
           "/original.html' is not the one its record gives (its SHA-256 differs)" + mend},
  };
  const fs::path pristine = dir / "pristine";
  fs::copy(archive, pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(archive);
    fs::copy(pristine, archive, fs::copy_options::recursive);
    fs::remove(dir / "ferry-journal.tsv");
    blog_server.clear();
    c.tamper();
    ProcessResult r = run(from_archive({"park-18000001", "park-18000003", "--keep-missing-media"}));
    EXPECT_EQ(r.status, 1);
    std::string first_line = r.err.substr(0, r.err.find('\n'));
    if (c.failure.empty()) {
      // A record that cannot be read names no address: the folder stands for the article.
      EXPECT_EQ(first_line, "[1/2] " + where + " … failed: file: " + where +
                                "/article.json: not a record ferry can read: parse error at line "
                                "2, column 39: syntax error while parsing value - invalid string: "
                                "missing closing quote; last read: '\"" +
                                site_server.origin() +
                                "/'; archive it again with ferry archive --out " +
                                archive.string() + " and the article's address");
    } else {
      EXPECT_EQ(first_line, "[1/2] " + oldest + " … failed: " + c.failure);
    }
    EXPECT_TRUE(blog_server.requests_to("/apis/post/attach").size() <= 1u);
    EXPECT_EQ(r.err.substr(r.err.rfind("ferry: ")),
              "ferry: published 1, refused 0, failed 1, skipped 0, pending 0\n");
    // All of it: the failed article's line, the other's, the failure's cause again, the
    // summary.
    ASSERT_FALSE(blog.posts().empty());
    const std::string failed = " … failed: ";
    const std::string cause = first_line.substr(first_line.find(failed) + failed.size());
    EXPECT_EQ(r.err, first_line + "\n[2/2] " + newest + " … published as " +
                         blog.posts().back().url +
                         "\nferry: " + (c.failure.empty() ? where : oldest) + ": " + cause +
                         "\nferry: published 1, refused 0, failed 1, skipped 0, pending 0\n");
  }
  // A medium whose bytes changed but not its size is caught as it is copied out.
  fs::remove_all(archive);
  fs::copy(pristine, archive, fs::copy_options::recursive);
  fs::remove(dir / "ferry-journal.tsv");
  std::string png = read_file(folder / "photo.png");
  png.back() = 'X';
  std::ofstream(folder / "photo.png", std::ios::binary | std::ios::trunc) << png;
  ProcessResult r = run(from_archive({"park-18000001", "--keep-missing-media"}));
  EXPECT_EQ(r.status, 1);
  const std::string changed = site_server.origin() + "/m/photo.png: the archive's file '" + where +
                              "/photo.png' is not the one its record gives (its SHA-256 "
                              "differs)" +
                              mend;
  EXPECT_EQ(r.err, "[1/1] " + oldest + " … failed: " + changed + "\nferry: " + oldest + ": " +
                       changed +
                       "\nferry: published 0, refused 0, failed 1, skipped 0, pending 0\n");
  EXPECT_NE(
      r.out.find("오류 발생 the archive's file '" + where +
                 "/photo.png' is not the one its record gives (its SHA-256 differs)" + mend + "\n"),
      std::string::npos)
      << r.out;
}

// A folder that ferry archive did not make (a typo, the wrong folder) is one line naming it and
// exit status 1, for every command that reads an archive; an archive that ferry archive made
// with no article in it yet is one.
TEST_F(FromArchive, AFolderThatIsNoArchiveIsOneLineNamingIt) {
  fs::create_directory(dir / "empty");
  fs::create_directories(dir / "photos/2019");
  dir.write("photos/articles.json", "{\"articles\": []}");
  dir.write("photos/index.html", "<p>my photos</p>");
  fs::create_directory(dir / "linked");
  fs::create_symlink(dir / "photos/articles.json", dir / "linked/articles.json");
  struct Case {
    std::string folder;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"empty", "it holds no articles.json"},
      {"photos", "its articles.json is not ferry's manifest"},
      {"linked", "its articles.json is not ferry's manifest"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"migrate", "--to", "tistory-api", "--from-archive", c.folder,
                                   "--all"},
          std::vector<std::string>{"status", "--from-archive", c.folder},
          std::vector<std::string>{"schedule", "--from-archive", c.folder, "--to", "tistory-api",
                                   "--print"}}) {
      SCOPED_TRACE(::testing::PrintToString(command));
      ProcessResult r = run(command);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "ferry: error: the folder '" + c.folder +
                           "' is not an archive ferry archive made (" + c.why + ")\n");
    }
  }
  EXPECT_FALSE(fs::exists(dir / "ferry-journal.tsv"));
  EXPECT_EQ(read_file(dir / "photos/index.html"), "<p>my photos</p>");
  EXPECT_TRUE(blog_server.requests().empty());

  // An archive whose only article failed is an archive all the same, with nothing to publish.
  fs::create_directories(dir / "ferry-staging/photo.png");  // the medium cannot be staged
  ProcessResult failed = run({"archive", newest, "--out", "fresh"});
  EXPECT_EQ(failed.status, 1);
  fs::remove_all(dir / "ferry-staging");
  EXPECT_EQ(names_in(dir / "fresh"), (std::vector<std::string>{"articles.json", "index.html"}));
  ProcessResult status = run({"status", "--from-archive", "fresh"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("archive fresh: 0 articles\n"), std::string::npos) << status.out;
  ProcessResult none = run({"migrate", "--to", "tistory-api", "--from-archive", "fresh", "--all"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err, "ferry: published 0, refused 0, failed 0, skipped 0, pending 0\n");
}

// An article named that the archive does not hold is a mistake on the command line: exit status
// 2 before anything is published, and nothing in the journal for status to show.
TEST_F(FromArchive, AnArticleTheArchiveLacksIsAUsageError) {
  archive_all();
  for (const std::string& given :
       {std::string("park-99999999"), site_server.origin() + "/service/board/park/99999999"}) {
    SCOPED_TRACE(given);
    ProcessResult r = run(from_archive({"park-18000001", given}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ferry: error: the archive folder '" + archive.string() +
                         "' holds no article with the address or folder name '" + given + "'\n");
  }
  EXPECT_TRUE(blog_server.requests().empty());
  const fs::path journal = dir / "ferry-journal.tsv";
  EXPECT_TRUE(!fs::exists(journal) || split_lines(read_file(journal)).size() <= 1)
      << read_file(journal);
  ProcessResult status = run({"status"});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.out.find("failed"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace ferry::testing
