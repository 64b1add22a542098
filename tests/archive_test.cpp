// The archive: the built binary against the stand-in site, writing a folder on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "archive/disk.hpp"
#include "archive/layout.hpp"
#include "archive/markdown.hpp"
#include "community/article_page.hpp"
#include "platform/html/html.hpp"
#include "platform/sys/clock.hpp"
#include "platform/text/sha256.hpp"
#include "settings/settings.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The password fed on standard input; tests search both output streams for it to show the binary
// never echoes it back.
const std::string kPassword = "pw-s3cret!";

// Small files of several formats: what is checked is that they come back byte for byte.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-png-bytes", 24);
// Each of these byte strings passes its length explicitly because the bytes include zeros, which
// would end a plain C-string constructor early; the count must match the literal's byte count.
const std::string kJpeg("\xff\xd8\xff\xe0\0\x10JFIF\0-jpeg-bytes", 21);
// The adjacent literals join into one array, and the count covers both halves.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01"
    "\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);
const std::string kWebp("RIFF\x10\0\0\0WEBPVP8 -webp", 22);
// Content is irrelevant here: the video is only compared byte for byte, and its 5000-byte size is
// checked against the manifest.
const std::string kVideo(5000, 'v');

// A whole directory tree as relative paths.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // A missing root gives an empty set instead of an iterator error, so a test can assert that
  // nothing at all was written.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Entries are relative to root, so nested ones read like "park-18000001/photo.png" and can be
    // compared as plain strings.
    out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

// Each test gets a fresh server, a site model registered on it, and a temporary folder used as the
// binary's working directory, so ferry-archive and ferry-staging are created inside it.
class Archive : public ::testing::Test {
 protected:
  // site is built from server, which works only because server is declared before site and members
  // are constructed in declaration order.
  Archive() : site(server) {
    // Only what the archive uses: no blog keys at all.
    dir.write("info.conf", "[common]\nagent = archive-test-agent\n[tistory_api]\ndelay = 0\n");
    // Media addresses are absolute on the server's origin, so the archive must treat them as the
    // site's own and fetch them.
    const std::string o = server.origin();
    site.add_media("/m/photo.png", kPng, 200, "image/png");
    site.add_media("/m/photo.jpg", kJpeg, 200, "image/jpeg");
    site.add_media("/m/anim.gif", kGif, 200, "image/gif");
    site.add_media("/m/pic.webp", kWebp, 200, "image/webp");
    site.add_media("/v/clip.mp4", kVideo, 200, "video/mp4");
    site.add_media("/v/clip-still.jpg", kJpeg, 200, "image/jpeg");
    // A medium answering 404, to exercise the list of missing media.
    site.add_media("/m/gone.png", "no such file", 404, "text/plain");
    // First article: a title with entities and quotes, a body with every block kind the converters
    // handle, five images (one with a query string, one answering 404) and a video block whose a
    // element's image_url becomes the poster.
    addresses.push_back(site.add_article(
        {"/service/board/park/18000001",
         {"[잡담]", "제목 &lt;b&gt; &amp; \"따옴표\" 'single'"},
         "2019-07-14 09:30:00",
         "\n<p>첫 문단 &lt;태그&gt; &amp; \"인용\" *별* _밑줄_ # 샵</p>\n"
         "<p>둘째 줄<br/>셋째 줄 <b>굵게</b> <i>기울임</i> <a "
         "href=\"https://example.com/x?a=1&amp;b=2\">링크</a></p>\n"
         "<h2>소제목</h2>\n"
         "<ul><li>하나</li><li>둘</li></ul>\n"
         "<ol><li>첫째</li><li>둘째</li></ol>\n"
         "<blockquote><p>인용문</p></blockquote>\n"
         "<table><tbody><tr><td>가</td><td>나</td></tr><tr><td>1</td><td>2</td></tr></tbody></"
         "table>\n"
         "<p><img src=\"" +
             o +
             "/m/photo.png\" alt=\"사진\"/></p>\n"
             "<p><img src=\"" +
             o + "/m/photo.jpg\"/><img src=\"" + o +
             "/m/anim.gif\"/></p>\n"
             "<p><img src=\"" +
             o +
             "/m/pic.webp?type=w800\"/></p>\n"
             "<span class=\"fr-video fr-dvb fr-draggable\" contenteditable=\"false\">"
             "<video controls=\"\"><source src=\"" +
             o +
             "/v/clip.mp4\" type=\"video/mp4\"/></video>"
             "<a image_url=\"" +
             o +
             "/v/clip-still.jpg\"></a></span>\n"
             "<p><img src=\"" +
             o + "/m/gone.png\"/></p>\n"}));
    // The time string carries a trailing modification stamp; the manifest keeps only the first
    // stamp.
    addresses.push_back(
        site.add_article({"/service/board/cm_key/18000002",
                          {"두 번째 글"},
                          "2021-11-02 21:05:41 수정일 : 2021-11-03 08:00:00",
                          "\n<p>짧은 글</p>\n<p><img src=\"" + o + "/m/photo.png\"/></p>\n"}));
    addresses.push_back(site.add_article(
        {"/service/board/park/18000003", {"세 번째 글"}, "2024-03-08 12:10:09", "<p>끝</p>"}));
    // Two list pages, so --all must follow paging; this order is also the run's [n/3] numbering.
    site.set_list_pages({{"/service/board/park/18000001", "/service/board/cm_key/18000002"},
                         {"/service/board/park/18000003"}});
  }

  // Clears hold before the members are destroyed, so a handler still blocking in hold_media can
  // return and the server can shut down.
  ~Archive() override { hold = false; }

  // Global options come before the "archive" subcommand; the extra arguments follow it.
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a{"--community-origin", server.origin(), "--ca-file",
                               StandIn::ca_file().string(), "archive"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  // --all with a user and --password-stdin makes the binary sign in and walk the list pages; the
  // password arrives through options().input.
  std::vector<std::string> all(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a{"--all", "--user", "myid", "--password-stdin"};
    a.insert(a.end(), extra.begin(), extra.end());
    return args(a);
  }

  ProcessOptions options() const {
    ProcessOptions o;
    o.cwd = dir.path();
    // The newline ends the password line that --password-stdin reads.
    o.input = kPassword + "\n";
    o.env["TZ"] = "America/New_York";  // the archive reads Korean time whatever the zone
    return o;
  }

  ProcessResult run(const std::vector<std::string>& a) { return run_ferry(a, options()); }

  // nlohmann throws a parse error if the text is not JSON, which fails the calling test.
  json manifest() const { return json::parse(read_file(dir / "ferry-archive/articles.json")); }

  // The article page's requests so far.
  size_t page_requests(size_t i) const {
    // addresses hold full URLs; removing the origin's length leaves the path, such as
    // "/service/board/park/18000001", that the server counts requests by.
    return server.requests_to(addresses[i].substr(server.origin().size())).size();
  }

  // Serves `path` but holds its reply while `hold` is set.
  void hold_media(const std::string& path, const std::string& bytes) {
    // hold is set before the handler is registered, so the very first request already blocks.
    hold = true;
    // bytes is captured by value; the handler marks held on arrival, then polls every 20 ms,
    // keeping the binary waiting on this one medium until a test clears hold.
    server.on("GET", path, [this, bytes](const httplib::Request&, httplib::Response& res) {
      held = true;
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      res.set_content(bytes, "image/png");
    });
  }
  void wait_until_held() {
    // Polls at most 500 times at 20 ms, about ten seconds, for the handler to be entered.
    for (int i = 0; i < 500 && !held; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // An ASSERT in a void helper returns only from the helper: the test is marked failed, but the
    // caller keeps running.
    ASSERT_TRUE(held);
  }

  // Declared first because site is constructed from it.
  StandIn server;
  CommunitySite site;
  TempDir dir;
  std::vector<std::string> addresses;
  // Atomic because the server's handler thread and the test thread both read and write these
  // flags.
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};
};

TEST_F(Archive, WritesEachArticleItsMediaTheIndexAndTheManifest) {
  ProcessResult r = run(all());
  ASSERT_EQ(r.status, 0) << r.err;
  // The summary counts all three articles as archived.
  EXPECT_NE(r.err.find("ferry: archived 3, failed 0, skipped 0"), std::string::npos) << r.err;
  // Progress lines number articles in list order and name the folder, built from the board and the
  // number.
  EXPECT_NE(r.err.find("[1/3] " + addresses[0] + " … archived as park-18000001/"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
  EXPECT_EQ(r.err.find(kPassword), std::string::npos);

  const fs::path out = dir / "ferry-archive";
  // Exactly these names: gone.png leaves no file, the third article has no media, and no staging
  // or temporary entries remain inside the archive.
  EXPECT_EQ(tree(out),
            (std::set<std::string>{
                "index.html", "articles.json", "park-18000001", "park-18000001/index.html",
                "park-18000001/article.json", "park-18000001/original.html",
                "park-18000001/photo.png", "park-18000001/photo.jpg", "park-18000001/anim.gif",
                "park-18000001/pic.webp", "park-18000001/clip.mp4", "park-18000001/clip-still.jpg",
                "cm_key-18000002", "cm_key-18000002/index.html", "cm_key-18000002/article.json",
                "cm_key-18000002/original.html", "cm_key-18000002/photo.png", "park-18000003",
                "park-18000003/index.html", "park-18000003/article.json",
                "park-18000003/original.html"}));
  // The body exactly as the page held it, before any media rewriting: what a later run
  // publishes from the archive.
  EXPECT_EQ(read_file(out / "park-18000003/original.html"),
            "<div class=\"post_article fr-view\"><p>끝</p></div>");
  EXPECT_EQ(read_file(out / "park-18000001/photo.png"), kPng);
  EXPECT_EQ(read_file(out / "park-18000001/clip.mp4"), kVideo);

  // The page: escaped title, Korean time with its offset, board, original address, local media.
  std::string page = read_file(out / "park-18000001/index.html");
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  // The source title's entities are decoded first, then re-escaped for HTML: "&lt;b&gt;" becomes
  // "<b>" and is written back as entities, while quotes become &quot; and &#39;.
  EXPECT_NE(page.find("<title>제목 &lt;b&gt; &amp; &quot;따옴표&quot; &#39;single&#39;</title>"),
            std::string::npos)
      << page;
  // 09:30 stays 09:30 with +09:00 even though TZ is set to New York.
  EXPECT_NE(page.find("<time datetime=\"2019-07-14T09:30:00+09:00\">2019-07-14 09:30:00 +09:00"),
            std::string::npos);
  EXPECT_NE(page.find(" · park · <a href=\"" + addresses[0] + "\">"), std::string::npos);
  EXPECT_NE(page.find("&lt;태그&gt; &amp; \"인용\""), std::string::npos);
  // The local file name replaces the remote src, and alt is kept.
  EXPECT_NE(page.find("<img src=\"photo.png\" alt=\"사진\"/>"), std::string::npos) << page;
  // The query "?type=w800" does not reach the file name.
  EXPECT_NE(page.find("<img src=\"pic.webp\"/>"), std::string::npos);
  // The a element's image_url became the video's poster, and the source points at the local
  // clip.mp4.
  EXPECT_NE(page.find("<video controls=\"\" poster=\"clip-still.jpg\"><source src=\"clip.mp4\""),
            std::string::npos)
      << page;
  // The link that is no medium keeps its address; the missing medium too, and is listed.
  EXPECT_NE(page.find("href=\"https://example.com/x?a=1&amp;b=2\""), std::string::npos);
  EXPECT_NE(page.find("<img src=\"" + server.origin() + "/m/gone.png\"/>"), std::string::npos);
  // The page marks media that could not be saved with this text.
  EXPECT_NE(page.find("Not saved"), std::string::npos);
  // photo.png and photo.jpg share the prefix "/m/photo", so one search covers both.
  EXPECT_EQ(page.find(server.origin() + "/m/photo"), std::string::npos) << "no remote image left";

  // The manifest, newest first, against the bytes the stand-in served.
  json m = manifest();
  ASSERT_EQ(m["articles"].size(), 3u);
  // Newest first: the 2024 article leads, the 2021 one is second with only its first stamp, and
  // the 2019 one comes last.
  EXPECT_EQ(m["articles"][0]["folder"], "park-18000003");
  EXPECT_EQ(m["articles"][1]["time"], "2021-11-02T21:05:41+09:00");
  const json& first = m["articles"][2];
  EXPECT_EQ(first["address"], addresses[0]);
  // The manifest stores the decoded title, unlike the HTML page.
  EXPECT_EQ(first["title"], "제목 <b> & \"따옴표\" 'single'");
  EXPECT_EQ(first["time"], "2019-07-14T09:30:00+09:00");
  // Keys are request paths; the webp key keeps its query because a medium's address is the exact
  // address fetched.
  std::map<std::string, std::string> served{
      {"/m/photo.png", kPng},           {"/m/photo.jpg", kJpeg}, {"/m/anim.gif", kGif},
      {"/m/pic.webp?type=w800", kWebp}, {"/v/clip.mp4", kVideo}, {"/v/clip-still.jpg", kJpeg}};
  // Six media: four saved images, the video and its still; the 404 image is listed under missing
  // instead.
  ASSERT_EQ(first["media"].size(), served.size()) << first.dump(2);
  for (const json& medium : first["media"]) {
    std::string path = medium["address"].get<std::string>().substr(server.origin().size());
    ASSERT_EQ(served.count(path), 1u) << path;
    EXPECT_EQ(medium["size"], served[path].size()) << path;
    EXPECT_EQ(medium["sha256"], text::sha256_hex(served[path])) << path;
    EXPECT_EQ(read_file(out / "park-18000001" / medium["file"].get<std::string>()), served[path]);
  }
  ASSERT_EQ(first["missing"].size(), 1u);
  EXPECT_EQ(first["missing"][0]["address"], server.origin() + "/m/gone.png");
  EXPECT_NE(first["missing"][0]["cause"].get<std::string>().find("404"), std::string::npos);
  // Each folder's article.json is the same record as its manifest entry.
  EXPECT_EQ(json::parse(read_file(out / "park-18000001/article.json")), first);
  // What publishing from the archive needs besides: the format, the number, the body's file.
  std::string original = read_file(out / "park-18000001/original.html");
  EXPECT_EQ(first["format"], 2);
  EXPECT_EQ(first["number"], "18000001");
  // Size and digest describe original.html exactly as stored.
  EXPECT_EQ(first["body"], (json{{"file", "original.html"},
                                 {"size", original.size()},
                                 {"sha256", text::sha256_hex(original)}}));

  // The index: every article, newest first, with its date, board and media count.
  std::string index = read_file(out / "index.html");
  size_t third = index.find("<a href=\"park-18000003/index.html\">세 번째 글</a>");
  size_t second = index.find("<a href=\"cm_key-18000002/index.html\">두 번째 글</a>");
  size_t oldest = index.find("<a href=\"park-18000001/index.html\">제목 &lt;b&gt;");
  ASSERT_NE(third, std::string::npos) << index;
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(oldest, std::string::npos);
  // Offsets in the index text prove the order: newest first.
  EXPECT_LT(third, second);
  EXPECT_LT(second, oldest);
  // "6 files" counts png, jpg, gif, webp, mp4 and the still; "1 missing" is the 404; the date is
  // shown to the minute.
  EXPECT_NE(index.find("2019-07-14 09:30</time></td><td>park</td><td>6 files, 1 missing"),
            std::string::npos)
      << index;

  // The SHA-256 itself, against a published test vector.
  EXPECT_EQ(text::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// What is missing is what the stage tried and could not fetch: a video outside a video block is
// no medium of the plan, so it is neither fetched nor listed, and keeps its address.
TEST_F(Archive, OnlyWhatWasTriedIsListedAsMissing) {
  const std::string o = server.origin();
  // Served, but referenced only by a video element outside any video block.
  site.add_media("/v/loose.mp4", kVideo, 200, "video/mp4");
  std::string address = site.add_article(
      {"/service/board/park/18000009",
       {"느슨한 영상"},
       "2020-01-02 03:04:05",
       "<p><video src=\"" + o + "/v/loose.mp4\"></video><img src=\"" + o + "/m/gone.png\"/></p>"});
  // Given a single address, so there is no sign-in and no list walk.
  ProcessResult r = run(args({address}));
  EXPECT_EQ(r.status, 0) << r.err;
  // All of stderr is compared exactly: the warning comes before the progress line, and a missing
  // medium does not fail its article, so the status is still 0.
  EXPECT_EQ(r.err, "ferry: warning: media left at their original address, not fetched: " + o +
                       "/m/gone.png (GET " + o +
                       "/m/gone.png failed: the server answered with status 404)\n[1/1] " +
                       address +
                       " … archived as park-18000009/\nferry: archived 1, failed 0, "
                       "skipped 0\n");
  // The loose video was never requested.
  EXPECT_TRUE(server.requests_to("/v/loose.mp4").empty());
  json record = json::parse(read_file(dir / "ferry-archive/park-18000009/article.json"));
  EXPECT_EQ(record["missing"],
            json::parse("[{\"address\": \"" + o + "/m/gone.png\", \"cause\": \"GET " + o +
                        "/m/gone.png failed: the server answered with "
                        "status 404\"}]"));
  std::string page = read_file(dir / "ferry-archive/park-18000009/index.html");
  // The loose video keeps its original address in the page.
  EXPECT_NE(page.find("<video src=\"" + o + "/v/loose.mp4\"></video>"), std::string::npos);
}

TEST_F(Archive, ARerunSkipsWhatIsArchivedAndFetchesNothingAgain) {
  ASSERT_EQ(run(all()).status, 0);
  // The photo's request count after the first run, to compare against the second.
  size_t photo_requests = server.requests_to("/m/photo.png").size();
  ProcessResult again = run(all());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("[1/3] " + addresses[0] + " … skipped: already archived"),
            std::string::npos)
      << again.err;
  EXPECT_NE(again.err.find("ferry: archived 0, failed 0, skipped 3"), std::string::npos);
  // Across both runs the article page was requested once, so the skip is decided without loading
  // the page again.
  EXPECT_EQ(page_requests(0), 1u);
  EXPECT_EQ(server.requests_to("/m/photo.png").size(), photo_requests);
  EXPECT_EQ(manifest()["articles"].size(), 3u);
}

TEST_F(Archive, AKilledRunLeavesNoHalfArticleAndTheRerunCompletesIt) {
  hold_media("/m/slow.png", kPng);
  // Gives the second article one fast and one held image, so the run blocks midway through it.
  addresses[1] =
      site.add_article({"/service/board/cm_key/18000002",
                        {"두 번째 글"},
                        "2021-11-02 21:05:41",
                        "<p><img src=\"" + server.origin() + "/m/photo.png\"/><img src=\"" +
                            server.origin() + "/m/slow.png\"/></p>"});
  {
    // Runs the binary in the background so the test can signal it while it waits on the held
    // medium.
    FerryProcess ferry(all(), options());
    wait_until_held();
    // SIGKILL cannot be handled, so only what was already complete on disk can survive.
    ferry.signal(SIGKILL);
    // 128 + 9 = 137, the usual status for a process killed by signal 9.
    EXPECT_EQ(ferry.finish().status, 128 + SIGKILL);
  }
  const fs::path out = dir / "ferry-archive";
  // The first article finished before the second one blocked.
  EXPECT_TRUE(fs::is_directory(out / "park-18000001"));
  EXPECT_FALSE(fs::exists(out / "cm_key-18000002")) << "no half article under its name";
  EXPECT_EQ(manifest()["articles"].size(), 1u) << "the manifest holds what is complete";
  // Releases the handler so the rerun can fetch slow.png.
  hold = false;

  ProcessResult rerun = run(all());
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_NE(rerun.err.find("[1/3] " + addresses[0] + " … skipped: already archived"),
            std::string::npos);
  EXPECT_NE(rerun.err.find("[2/3] " + addresses[1] + " … archived as cm_key-18000002/"),
            std::string::npos)
      << rerun.err;
  EXPECT_EQ(page_requests(0), 1u) << "the complete article is not fetched again";
  EXPECT_EQ(read_file(out / "cm_key-18000002/slow.png"), kPng);
  for (const std::string& name : tree(out)) {
    // rfind with position 0 is a starts-with test: a name beginning with ".tmp-" would be a
    // leftover.
    EXPECT_NE(name.rfind(".tmp-", 0), 0u) << name << " is left over";
  }
  json m = manifest();
  ASSERT_EQ(m["articles"].size(), 3u);
  // The middle entry is the 2021 article, holding photo.png and slow.png.
  EXPECT_EQ(m["articles"][1]["media"].size(), 2u);
}

TEST_F(Archive, CtrlCFinishesTheArticleInHandThenStops) {
  hold_media("/m/slow.png", kPng);
  // The first article now blocks on slow.png, so the interrupt arrives while the first of three
  // articles is in hand.
  addresses[0] = site.add_article({"/service/board/park/18000001",
                                   {"첫 글"},
                                   "2019-07-14 09:30:00",
                                   "<p><img src=\"" + server.origin() + "/m/slow.png\"/></p>"});
  FerryProcess ferry(all(), options());
  wait_until_held();
  ferry.signal(SIGINT);
  // Waits for the message that shows the binary took the request, before the medium is released.
  ASSERT_TRUE(ferry.wait_for("stopping after the current article"));
  hold = false;
  ProcessResult r = ferry.finish();
  // 130 = 128 + 2, the status for stopping on SIGINT.
  EXPECT_EQ(r.status, 130) << r.err;
  // Articles 2 and 3 were never started, hence "2 not reached".
  EXPECT_NE(r.err.find("archived 1, failed 0, skipped 0; stopped by request, 2 not reached"),
            std::string::npos)
      << r.err;
  // The index and manifest are still written, holding only the finished article.
  EXPECT_EQ(tree(dir / "ferry-archive"),
            (std::set<std::string>{"index.html", "articles.json", "park-18000001",
                                   "park-18000001/index.html", "park-18000001/article.json",
                                   "park-18000001/original.html", "park-18000001/slow.png"}));
}

TEST_F(Archive, DryRunListsWhatWouldBeArchivedAndWritesNothing) {
  // With --out never, no folder of that name may appear.
  ProcessResult r = run(all({"--dry-run", "--out", "never"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // "5 images" counts every img element, the 404 one included, while the still is not counted; the
  // title is shown decoded.
  EXPECT_NE(r.out.find("would archive " + addresses[0] +
                       " | 제목 <b> & \"따옴표\" 'single' | 2019-07-14T09:30:00+09:00 | 5 images, "
                       "1 video"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("ferry: dry run, nothing written: archived 0, failed 0, skipped 0"),
            std::string::npos)
      << r.err;
  // Only the settings file remains: no archive, no staging folder and no "never".
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"info.conf"}));
}

TEST_F(Archive, GivenAddressesAreArchivedWithoutSigningIn) {
  ProcessResult r = run(args({addresses[2], "--out", "picked"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "picked/park-18000003/index.html"));
  // Given addresses alone never trigger a login request.
  EXPECT_TRUE(server.requests_to("/service/login").empty());
}

// A medium that cannot be staged (a folder ferry did not make has its name) fails that article:
// no folder for it, nothing half-written left, and the progress line says it was not saved.
TEST_F(Archive, AMediumThatCannotBeSavedFailsItsArticleAndLeavesNothing) {
  // A directory at the staging path of photo.png blocks that file; the second article needs
  // photo.png, and the third has no media.
  fs::create_directories(dir / "ferry-staging/photo.png");
  ProcessResult r = run(args({addresses[1], addresses[2]}));
  // Exit status 1 once any article failed, even though another succeeded.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(addresses[1] + " … failed: a medium could not be saved (see above)"),
            std::string::npos)
      << r.err;
  // The detailed staging error goes to standard output, which the progress line's "see above"
  // points to.
  EXPECT_NE(r.out.find("오류 발생 cannot stage '"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir / "ferry-archive/cm_key-18000002"));
  // The failed article does not stop the run: the next one is still archived.
  EXPECT_TRUE(fs::is_regular_file(dir / "ferry-archive/park-18000003/index.html"));
  for (const auto& entry : fs::directory_iterator(dir / "ferry-archive")) {
    EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
  }
}

TEST_F(Archive, UnsafeMediaNamesStayInsideTheArticleFolder) {
  const std::string o = server.origin();
  // 300 bytes plus ".png", well beyond the 210-byte limit checked below.
  std::string long_name(300, 'n');
  site.add_media("/h/index.html", "page-like", 200, "text/html");
  site.add_media("/h/article.json", "record-like");
  site.add_media("/h/.hidden", "hidden");
  site.add_media("/h/" + long_name + ".png", "long");
  site.add_media("/h/we;ird$name!.png", "weird");
  site.add_media("/h/photo.png", "second photo.png");
  site.add_article({"/service/board/park/18000009",
                    {"위험한 이름"},
                    "2020-01-01 00:00:00",
                    "<p><img src=\"" + o + "/h/index.html\"/><img src=\"" + o +
                        "/h/article.json\"/><img src=\"" + o + "/h/.hidden\"/><img src=\"" + o +
                        "/h/" + long_name + ".png\"/><img src=\"" + o +
                        "/h/we;ird$name!.png\"/><img src=\"" + o + "/m/photo.png\"/><img src=\"" +
                        o + "/h/photo.png\"/></p>"});
  ProcessResult r = run(args({o + "/service/board/park/18000009"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const fs::path folder = dir / "ferry-archive/park-18000009";
  std::set<std::string> outside = tree(dir.path());
  // Every path must be one of these; ferry-staging itself may remain, but any entry inside it
  // would fail here, so staging must be left empty.
  for (const std::string& name : outside) {
    EXPECT_TRUE(name == "info.conf" || name == "ferry-staging" || name == "ferry-archive" ||
                name.rfind("ferry-archive/", 0) == 0)
        << name << " was written outside the archive";
  }
  json record = json::parse(read_file(folder / "article.json"));
  // All seven img elements were fetched, each under its own name.
  ASSERT_EQ(record["media"].size(), 7u) << record.dump(2);
  std::set<std::string> files;
  for (const json& medium : record["media"]) {
    std::string file = medium["file"];
    // insert returns false in .second for a name already present.
    EXPECT_TRUE(files.insert(file).second) << file << " twice";
    EXPECT_NE(file, "index.html");
    EXPECT_NE(file, "article.json");
    EXPECT_NE(file.front(), '.');
    EXPECT_LE(file.size(), 210u);
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  // The medium served as "page-like" did not overwrite the article page.
  EXPECT_EQ(read_file(folder / "index.html").find("page-like"), std::string::npos);
  // The first photo.png in document order keeps the plain name; the second one gets "-2" before
  // the extension.
  EXPECT_EQ(read_file(folder / "photo.png"), kPng);
  EXPECT_EQ(read_file(folder / "photo-2.png"), "second photo.png");
}

// The attribute `name` of every element `tag` under `element`, in document order.
void collect(const html::Element& element, const std::string& tag, const std::string& name,
             std::vector<std::string>& out) {
  // Checks the element before its children, giving document (pre-)order.
  if (element.tag() == tag) {
    if (auto value = element.attribute(name)) out.push_back(*value);
  }
  for (const html::Child& child : element.children()) {
    if (child.element) collect(*child.element, tag, name, out);
  }
}

// What a page shows: its text without any white space, and its media.
struct Shown {
  std::string text;
  std::vector<std::string> images, sources, posters;
};

Shown shown(const std::string& html_text) {
  // Wrapping in one div gives a single root to find, whatever the fragment holds.
  html::Document doc = html::Document::parse("<div class=\"shown\">" + html_text + "</div>");
  std::optional<html::Element> root = doc.first("div", "class", "shown");
  Shown s;
  // Only space, newline, tab and carriage return are dropped, so layout differences between cmark
  // and the page do not count.
  for (char c : root->text()) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') s.text += c;
  }
  collect(*root, "img", "src", s.images);
  collect(*root, "source", "src", s.sources);
  collect(*root, "video", "poster", s.posters);
  return s;
}

// `markdown` rendered by cmark (raw HTML kept).
std::string render_commonmark(const TempDir& dir, const std::string& markdown) {
  fs::path file = dir.write("render.md", markdown);
  // --unsafe keeps raw HTML such as video blocks and complex tables in cmark's output; the path is
  // single-quoted for the shell.
  std::string command = "cmark --unsafe '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // Returns an empty string if popen fails, so the comparisons fail instead of crashing.
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  // pclose's status is decoded with WIFEXITED and WEXITSTATUS; the message points to the script
  // that installs cmark.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cmark (scripts/install-deps)";
  return out;
}

TEST_F(Archive, MarkdownReadsBackAsTheHtmlPage) {
  // The HTML archive comes first: its pages are the reference for the Markdown.
  ASSERT_EQ(run(all()).status, 0);
  // The second run writes into md, leaving ferry-archive untouched; articles already there do not
  // stop md from being written.
  ProcessResult r = run(all({"--out", "md", "--format", "markdown"}));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& folder :
       std::vector<std::string>{"park-18000001", "cm_key-18000002", "park-18000003"}) {
    SCOPED_TRACE(folder);
    // The Markdown page replaces index.html rather than sitting beside it.
    EXPECT_FALSE(fs::exists(dir / "md" / folder / "index.html"));
    std::string md = read_file(dir / "md" / folder / "index.md");
    ASSERT_EQ(md.rfind("---\n", 0), 0u) << md;
    // For "---\ntitle: x\n---\nbody", the search from 4 finds the closing fence at 11, giving
    // front "title: x" and body "body".
    size_t end = md.find("\n---\n", 4);
    ASSERT_NE(end, std::string::npos);
    std::string front = md.substr(4, end - 4);
    std::string body = md.substr(end + 5);

    std::string page = read_file(dir / "ferry-archive" / folder / "index.html");
    // 6 is the length of "<main>", so main_start points just past the tag.
    size_t main_start = page.find("<main>") + 6;
    Shown want = shown(page.substr(main_start, page.find("</main>") - main_start));
    Shown got = shown(render_commonmark(dir, body));
    // The table's pipes and rule are Markdown's own (cmark renders no tables): not text.
    std::string text;
    // Since cmark renders no tables, the table's '|' and "---" stay as text; skipping them lets
    // the rest match the page.
    for (size_t i = 0; i < got.text.size(); ++i) {
      if (got.text[i] == '|') continue;
      if (got.text.compare(i, 3, "---") == 0) {
        // Plus the loop's own ++, this steps past all three dashes.
        i += 2;
        continue;
      }
      text += got.text[i];
    }
    EXPECT_EQ(text, want.text) << body;
    EXPECT_EQ(got.images, want.images) << body;
    EXPECT_EQ(got.sources, want.sources);
    EXPECT_EQ(got.posters, want.posters);
    if (folder == "park-18000001") {
      EXPECT_NE(front.find("title: \"제목 <b> & \\\"따옴표\\\" 'single'\"\n"), std::string::npos)
          << front;
      EXPECT_NE(front.find("date: 2019-07-14T09:30:00+09:00\n"), std::string::npos);
      EXPECT_NE(front.find("source: \"" + addresses[0] + "\"\n"), std::string::npos);
      EXPECT_NE(front.find("board: \"park\""), std::string::npos);
      // Five img elements, the unsaved 404 one included, which keeps its remote src.
      EXPECT_EQ(want.images.size(), 5u);
      EXPECT_NE(body.find("## 소제목"), std::string::npos);
      EXPECT_NE(body.find("| 가 | 나 |\n| --- | --- |\n| 1 | 2 |"), std::string::npos) << body;
      EXPECT_NE(body.find("- 하나\n- 둘"), std::string::npos);
      EXPECT_NE(body.find("1. 첫째\n2. 둘째"), std::string::npos);
      EXPECT_NE(body.find("> 인용문"), std::string::npos);
      EXPECT_NE(body.find("**굵게**"), std::string::npos);
      // The &amp; in the href is decoded to a bare & in the Markdown destination.
      EXPECT_NE(body.find("[링크](https://example.com/x?a=1&b=2)"), std::string::npos) << body;
    }
  }
}

// Paragraph text that begins like a list item or heading is escaped so it is not reparsed as
// markup, and a table with a merged cell stays HTML, with the tbody that the parse adds.
TEST(ArchiveMarkdown, ComplexTablesAndVideosStayHtml) {
  html::Document doc = html::Document::parse(
      "<div class=\"post_article\"><table><tr><td colspan=\"2\">merged</td></tr></table>"
      "<p>1. not a list</p><p>- nor this</p><p># nor a heading</p></div>");
  std::string md = archive::to_markdown(*doc.first("div", "class", "post_article"), {});
  EXPECT_NE(md.find("<table><tbody><tr><td colspan=\"2\">merged</td></tr></tbody></table>"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("1\\. not a list"), std::string::npos) << md;
  EXPECT_NE(md.find("\\- nor this"), std::string::npos);
  EXPECT_NE(md.find("\\# nor a heading"), std::string::npos);
}

// The text rules of the Markdown: what would read as markup is escaped, a destination that holds
// what ends one is bracketed, and the front matter's strings are YAML that reads back as the text.
TEST(ArchiveMarkdown, TextRules) {
  struct Escaped {
    std::string text, escaped;
  } texts[] = {
      {"*bold* _it_ `code` [link] <tag> a|b ~x~ &amp; \\",
       "\\*bold\\* \\_it\\_ \\`code\\` "
       "\\[link\\] \\<tag\\> a\\|b \\~x\\~ \\&amp; \\\\"},
      {"한글 # 1. plain", "한글 # 1. plain"},
  };
  for (const Escaped& c : texts) {
    std::string out;
    archive::append_markdown_escaped(out, c.text);
    EXPECT_EQ(out, c.escaped) << c.text;
  }
  struct Line {
    std::string line, escaped;
  } lines[] = {{"# h", "\\# h"},           {"- item", "\\- item"},
               {"+ item", "\\+ item"},     {"= rule", "\\= rule"},
               {"12. x", "12\\. x"},       {"3) x", "3\\) x"},
               {"2020 year", "2020 year"}, {"", ""},
               {"a # b", "a # b"}};
  // Only markers at the very start are escaped: "2020 year" has no "." or ")" after its digits,
  // and the "#" in "a # b" is not first.
  for (const Line& c : lines) EXPECT_EQ(archive::escape_line_start(c.line), c.escaped) << c.line;
  EXPECT_EQ(archive::link_destination("https://a.example/x?y=1"), "https://a.example/x?y=1");
  // The space becomes %20, and the whole destination goes in angle brackets because the
  // parentheses could otherwise end it.
  EXPECT_EQ(archive::link_destination("a b(c).png"), "<a%20b(c).png>");
  // An empty destination is still written, as "<>".
  EXPECT_EQ(archive::link_destination(""), "<>");
  // The backtick runs are 2 and 3 long, so the longest is 3.
  EXPECT_EQ(archive::longest_backticks("a `` b ``` c"), 3u);
  // Quote and backslash are escaped, newline and tab become \n and \t, byte 0x01 becomes \x01, and
  // the Korean text passes through unchanged.
  EXPECT_EQ(archive::yaml_quoted("제목 \"인용\" \\ \n\t\x01"),
            "\"제목 \\\"인용\\\" \\\\ \\n\\t\\x01\"");
}

bool on_another_device(const fs::path& a, const fs::path& b) {
  struct stat sa {
  }, sb{};
  // False when a is not a directory or either stat fails, which makes the cross-device case skip.
  return ::stat(a.c_str(), &sa) == 0 && S_ISDIR(sa.st_mode) && ::stat(b.c_str(), &sb) == 0 &&
         sa.st_dev != sb.st_dev;
}

// A staged medium enters the article folder as a second name of the same file, so its bytes are
// written once; from another file system it is copied. Either way the size and digest are the
// file's, and the archive's copy is readable by all.
TEST(ArchiveDisk, AStagedFileIsLinkedInOrCopiedFromAnotherFileSystem) {
  TempDir dir;
  // 200000 bytes plus "end": 200003 bytes, with a distinct tail that shows the copy is complete.
  std::string bytes(200000, 'x');
  bytes += "end";
  auto article = archive::Directory::open(dir / "article", true);
  ASSERT_TRUE(article);
  struct Case {
    const char* what;
    fs::path staged;
    bool same_file;
  } cases[] = {{"the same file system", dir / "staged.bin", true},
               {"another file system",
                fs::path("/dev/shm") / ("ferry-test-" + std::to_string(getpid())), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cross-device case runs only when /dev/shm is on another device than the temporary
    // folder.
    if (!c.same_file && !on_another_device("/dev/shm", dir.path())) {
      GTEST_SKIP() << "/dev/shm is not a file system of its own here";
    }
    {
      std::ofstream out(c.staged, std::ios::binary);
      out << bytes;
    }
    const std::string name = std::string(c.same_file ? "same" : "other") + ".bin";
    archive::CopiedFile saved = article->link_in(c.staged, name);
    EXPECT_EQ(saved.size, bytes.size());
    EXPECT_EQ(saved.sha256, text::sha256_hex(bytes));
    EXPECT_EQ(read_file(dir / "article" / name), bytes);
    // Only a hard link makes the two paths the same file.
    EXPECT_EQ(fs::equivalent(c.staged, dir / "article" / name), c.same_file);
    // Masked to permission bits, the saved file must be exactly 0644.
    EXPECT_EQ(fs::status(dir / "article" / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    fs::remove(c.staged);
    // After the staged file is removed, the archive's copy or link still holds the bytes.
    EXPECT_EQ(read_file(dir / "article" / name), bytes);
  }
}

TEST(ArchiveLayout, FoldersAndFileNamesAreSafe) {
  struct Case {
    std::string address, folder;
  };
  for (const Case& c : std::vector<Case>{
           {"https://www.clien.net/service/board/park/18000001", "park-18000001"},
           {"https://www.clien.net/service/board/cm_key/123?od=T31&po=0#c", "cm_key-123"},
           {"https://www.clien.net/service/board/../../etc/1", ""},
           {"https://www.clien.net/service/board/park/1/extra", ""},
           {"https://www.clien.net/service/board/pa%2Frk/1", ""},
           {"not an address", ""}}) {
    std::string folder = archive::folder_for(community::identify(c.address));
    if (c.folder.empty()) {
      EXPECT_EQ(folder.rfind("article-", 0), 0u) << c.address << " gave " << folder;
      // "article-" is 8 characters, so 16 more follow it.
      EXPECT_EQ(folder.size(), 24u);
    } else {
      EXPECT_EQ(folder, c.folder) << c.address;
    }
  }
  struct Name {
    std::string staged, saved;
  };
  for (const Name& n : std::vector<Name>{{"photo.png", "photo.png"},
                                         {"index.html", "media-index.html"},
                                         {"article.json", "media-article.json"},
                                         {".htaccess", "media-.htaccess"},
                                         {"..", "media-.."},
                                         {"a b#c?.png", "a_b_c_.png"},
                                         {"사진.jpg", "______.jpg"},
                                         {"\x01\xff\x7f.gif", "___.gif"}}) {
    EXPECT_EQ(archive::media_file_name(n.staged), n.saved) << n.staged;
  }
  // Space, '#' and '%' are percent-encoded, so the file name survives as a relative link.
  EXPECT_EQ(archive::relative_href("a b#c%.png"), "a%20b%23c%25.png");
}

TEST(ArchiveSettings, OnlyAgentAndDelayAreNeededAndMigrateStillNeedsEverything) {
  const std::string minimal = "[common]\nagent = a\n[tistory_api]\ndelay = 3\n";
  // community_only asks only for agent in [common] and delay in the second section.
  settings::Settings s =
      settings::parse_settings(minimal, "info.conf", settings::Needs::community_only);
  EXPECT_EQ(s.agent, "a");
  EXPECT_EQ(s.delay, 3);
  // The access token is left empty when it is not needed.
  EXPECT_EQ(s.access_token, "");
  auto message = [](const std::string& text, settings::Needs needs) {
    try {
      settings::parse_settings(text, "info.conf", needs);
    } catch (const settings::SettingsError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // Needs::everything demands a section the minimal text lacks.
  EXPECT_EQ(message(minimal, settings::Needs::everything),
            "info.conf: section [tistory] is missing");
  EXPECT_EQ(message("[common]\nagent = a\n", settings::Needs::community_only),
            "info.conf: section [tistory_api] is missing");
  EXPECT_EQ(message("[common]\n[tistory_api]\ndelay = 0\n", settings::Needs::community_only),
            "info.conf: key 'agent' is missing in section [common]");
  // A negative delay is rejected, with the offending value quoted.
  EXPECT_EQ(
      message("[common]\nagent = a\n[tistory_api]\ndelay = -1\n", settings::Needs::community_only),
      "info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, but it is "
      "'-1'");
}

TEST(ArchiveTime, KoreanTimeWhateverTheMachineZone) {
  ScopedTimeZone zone("America/New_York");
  ASSERT_TRUE(sys::parse_seoul_time("2019-07-14 09:30:00"));
  // 09:30 at +09:00 is 00:30 UTC that day, 1563064200 seconds.
  EXPECT_EQ(*sys::parse_seoul_time("2019-07-14 09:30:00"), 1563064200);
  EXPECT_EQ(sys::seoul_rfc3339(1563064200), "2019-07-14T09:30:00+09:00");
  EXPECT_EQ(sys::seoul_rfc3339(*sys::parse_seoul_time("1988-05-08 02:30:00")),
            "1988-05-08T02:30:00+09:00");
  // 08:59:59 at +09:00 is 23:59:59 UTC the day before, one second before zero, so a negative time
  // formats correctly.
  EXPECT_EQ(sys::seoul_rfc3339(*sys::parse_seoul_time("1970-01-01 08:59:59")),
            "1970-01-01T08:59:59+09:00");
  // 30 February is rejected rather than rolled over into March.
  EXPECT_FALSE(sys::parse_seoul_time("2019-02-30 09:30:00"));
}

}  // namespace
}  // namespace ferry::testing
