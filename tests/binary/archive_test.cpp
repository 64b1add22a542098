// The archive: the built binary against the stand-in site, writing a folder on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/html/html.hpp"
#include "platform/text/sha256.hpp"
#include "support/end_to_end.hpp"
#include "support/fixtures.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The password goes to the process on standard input, and the first test checks that neither
// output stream ever contains it.
const std::string kPassword = "pw-s3cret!";

// Small files of several formats: what is checked is that they come back byte for byte.
const std::string kPng = png_like();
const std::string kJpeg = jpeg_like();
// The length is passed explicitly because the literal holds NUL bytes; the `const char*`
// constructor would stop at the first one and drop the rest.
const std::string kGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01"
    "\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);
// The explicit length is needed for the same reason: the literal has embedded NULs, and without a
// count the string would end after the fifth byte.
const std::string kWebp("RIFF\x10\0\0\0WEBPVP8 -webp", 22);
// The video is 5000 identical bytes, so a byte-for-byte comparison shows that the whole body was
// fetched and none of it was cut off.
const std::string kVideo(5000, 'v');

// A whole directory tree as relative paths.
std::set<std::string> tree(const fs::path& root) {
  // The set holds directories as their own entries as well as files, so an expected tree lists
  // each article folder next to its contents.
  std::set<std::string> out;
  // A missing root gives an empty set instead of throwing, so tests can compare the tree of a
  // folder that was never written.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    out.insert(fs::relative(entry.path(), root).string());
  }
  return out;
}

// Each test starts with the same server content: seven media (one answering 404), three articles
// over two list pages, and `addresses` holding the articles' full URLs in list order.
class Archive : public EndToEnd {
 protected:
  Archive() {
    // Only what the archive uses: no blog keys at all.
    write_conf("[common]\nagent = archive-test-agent\n[tistory_api]\ndelay = 0\n");
    // Media URLs inside article bodies are built from the server's origin, so every fetch the
    // archive makes lands on this test server and is logged.
    const std::string o = server.origin();
    site.add_media("/m/photo.png", kPng, 200, "image/png");
    site.add_media("/m/photo.jpg", kJpeg, 200, "image/jpeg");
    site.add_media("/m/anim.gif", kGif, 200, "image/gif");
    site.add_media("/m/pic.webp", kWebp, 200, "image/webp");
    site.add_media("/v/clip.mp4", kVideo, 200, "video/mp4");
    site.add_media("/v/clip-still.jpg", kJpeg, 200, "image/jpeg");
    // This is the one medium that cannot be fetched. It is why a full run prints one warning and
    // why the first article records one `missing` entry.
    site.add_media("/m/gone.png", "no such file", 404, "text/plain");
    // The first article's title and body test HTML escaping, characters that mean something in
    // Markdown, headings, lists, a table, one image of each format, a video block with its poster,
    // and the 404 image.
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
             o + "/m/pic.webp?type=w800\"/></p>\n" +
             draggable_video_block(o + "/v/clip.mp4", o + "/v/clip-still.jpg") +
             "\n<p><img src=\"" + o + "/m/gone.png\"/></p>\n"}));
    // This article's time string has a second, modified timestamp after it. The manifest keeps
    // only the first, 21:05:41, as the test below checks.
    addresses.push_back(
        site.add_article({"/service/board/cm_key/18000002",
                          {"두 번째 글"},
                          "2021-11-02 21:05:41 수정일 : 2021-11-03 08:00:00",
                          "\n<p>짧은 글</p>\n<p><img src=\"" + o + "/m/photo.png\"/></p>\n"}));
    // The third article has no media, so its folder holds only the three files every article gets.
    addresses.push_back(site.add_article(
        {"/service/board/park/18000003", {"세 번째 글"}, "2024-03-08 12:10:09", "<p>끝</p>"}));
    // The first list page holds articles 1 and 2, the second holds article 3. Progress numbering
    // follows this order, not the order of the dates.
    site.set_list_pages({{"/service/board/park/18000001", "/service/board/cm_key/18000002"},
                         {"/service/board/park/18000003"}});
  }

  // `ferry archive` with `extra`: the archive needs no blog, and is given none.
  std::vector<std::string> args(std::vector<std::string> extra = {}) const {
    // The global options come before the `archive` subcommand, and `extra` is appended after it,
    // so addresses and `--out` go to the subcommand.
    std::vector<std::string> a{"--community-origin", server.origin(), "--ca-file",
                               StandIn::ca_file().string(), "archive"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  std::vector<std::string> all(std::vector<std::string> extra = {}) const {
    // `--all` makes the run sign in as `myid`, reading the password from standard input, and walk
    // the list pages. Without it, only the addresses given are archived.
    std::vector<std::string> a{"--all", "--user", "myid", "--password-stdin"};
    a.insert(a.end(), extra.begin(), extra.end());
    return args(a);
  }

  // The password on standard input; the archive reads Korean time whatever the zone.
  ProcessOptions options() const { return EndToEnd::options(kPassword + "\n", "America/New_York"); }

  ProcessResult run(const std::vector<std::string>& a) { return run_ferry(a, options()); }

  // The manifest is read from `ferry-archive`, the default output folder under the test directory.
  // Runs given `--out` write elsewhere and do not show up here.
  json manifest() const { return json::parse(read_file(dir / "ferry-archive/articles.json")); }

  // The article page's requests so far.
  size_t page_requests(size_t i) const {
    // The origin prefix is cut off each full address to get the path the server logs. For example,
    // `origin + "/service/board/park/18000001"` becomes `/service/board/park/18000001`.
    return server.requests_to(addresses[i].substr(server.origin().size())).size();
  }

  // The progress line of article `n` of `of`.
  std::string progress_line(size_t n, const std::string& what, size_t of = 3) const {
    // `n` counts from 1 as the progress lines do, so article `n` is `addresses[n - 1]`.
    return progress(n, of, addresses[n - 1], what);
  }

  // The warning about the medium that could not be fetched, kept at its address.
  std::string gone_warning() const {
    const std::string gone = server.origin() + "/m/gone.png";
    // The warning is matched in full, including the HTTP cause, so any change to its wording
    // breaks every test that expects it.
    return "ferry: warning: media left at their original address, not fetched: " + gone + " (GET " +
           gone + " failed: the server answered with status 404)\n";
  }

  // Serves `path`, holding its reply until release().
  void hold_media(const std::string& path, const std::string& bytes) {
    // The reply blocks until `release()`. Together with `wait_until_held()`, this lets a test act
    // while the process is partway through an article.
    hold("GET", path, [bytes](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes, "image/png");
    });
  }

  // Tests that replace an article with `add_article` store the returned address back here, so
  // `progress_line` and `page_requests` refer to the replaced article.
  std::vector<std::string> addresses;
};

TEST_F(Archive, WritesEachArticleItsMediaTheIndexAndTheManifest) {
  ProcessResult r = run(all());
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning about the 404 medium comes before the first article's progress line, and the
  // summary counts all three articles as archived even though one medium is missing.
  EXPECT_EQ(r.err, gone_warning() + progress_line(1, "archived as park-18000001/") +
                       progress_line(2, "archived as cm_key-18000002/") +
                       progress_line(3, "archived as park-18000003/") +
                       "ferry: archived 3, failed 0, skipped 0, pending 0\n");
  EXPECT_EQ(r.out.find(kPassword), std::string::npos);
  EXPECT_EQ(r.err.find(kPassword), std::string::npos);

  const fs::path out = dir / "ferry-archive";
  // Every article folder gets `index.html`, `article.json` and `original.html`. Fetched media sit
  // beside them under their file names, and `gone.png` has no file anywhere.
  EXPECT_EQ(tree(out), (std::set<std::string>{"index.html",
                                              "articles.json",
                                              "park-18000001",
                                              "park-18000001/index.html",
                                              "park-18000001/article.json",
                                              "park-18000001/original.html",
                                              "park-18000001/photo.png",
                                              "park-18000001/photo.jpg",
                                              "park-18000001/anim.gif",
                                              "park-18000001/pic.webp",
                                              "park-18000001/clip.mp4",
                                              "park-18000001/clip-still.jpg",
                                              "cm_key-18000002",
                                              "cm_key-18000002/index.html",
                                              "cm_key-18000002/article.json",
                                              "cm_key-18000002/original.html",
                                              "cm_key-18000002/photo.png",
                                              "park-18000003",
                                              "park-18000003/index.html",
                                              "park-18000003/article.json",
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
  EXPECT_NE(page.find("<title>제목 &lt;b&gt; &amp; &quot;따옴표&quot; &#39;single&#39;</title>"),
            std::string::npos)
      << page;
  // The time carries `+09:00` even though the process runs in the New York zone.
  EXPECT_NE(page.find("<time datetime=\"2019-07-14T09:30:00+09:00\">2019-07-14 09:30:00 +09:00"),
            std::string::npos);
  // The board shown on the page is the path segment before the article number, here `park`.
  EXPECT_NE(page.find(" · park · <a href=\"" + addresses[0] + "\">"), std::string::npos);
  EXPECT_NE(page.find("&lt;태그&gt; &amp; \"인용\""), std::string::npos);
  EXPECT_NE(page.find("<img src=\"photo.png\" alt=\"사진\"/>"), std::string::npos) << page;
  // The `?type=w800` query is dropped from the local file name, so the page refers to `pic.webp`.
  EXPECT_NE(page.find("<img src=\"pic.webp\"/>"), std::string::npos);
  EXPECT_NE(page.find("<video controls=\"\" poster=\"clip-still.jpg\"><source src=\"clip.mp4\""),
            std::string::npos)
      << page;
  // The link that is no medium keeps its address; the missing medium too, and is listed.
  EXPECT_NE(page.find("href=\"https://example.com/x?a=1&amp;b=2\""), std::string::npos);
  // A medium that could not be fetched keeps its remote address, and the page also says it was not
  // saved. The check after this one confirms no fetched image still points at the server.
  EXPECT_NE(page.find("<img src=\"" + server.origin() + "/m/gone.png\"/>"), std::string::npos);
  EXPECT_NE(page.find("Not saved"), std::string::npos);
  EXPECT_EQ(page.find(server.origin() + "/m/photo"), std::string::npos) << "no remote image left";

  // The manifest, newest first, against the bytes the stand-in served.
  json m = manifest();
  ASSERT_EQ(m["articles"].size(), 3u);
  // The manifest is ordered newest first: index 0 is the 2024 article and index 2 is the 2019 one,
  // the reverse of list order.
  EXPECT_EQ(m["articles"][0]["folder"], "park-18000003");
  EXPECT_EQ(m["articles"][1]["time"], "2021-11-02T21:05:41+09:00");
  const json& first = m["articles"][2];
  EXPECT_EQ(first["address"], addresses[0]);
  // The record holds the title decoded from its entities, while the HTML page holds it escaped
  // again.
  EXPECT_EQ(first["title"], "제목 <b> & \"따옴표\" 'single'");
  EXPECT_EQ(first["time"], "2019-07-14T09:30:00+09:00");
  // The keys are the paths each medium's address has after the origin. The WebP key keeps its
  // query because the recorded address keeps it, even though the file name does not.
  std::map<std::string, std::string> served{
      {"/m/photo.png", kPng},           {"/m/photo.jpg", kJpeg}, {"/m/anim.gif", kGif},
      {"/m/pic.webp?type=w800", kWebp}, {"/v/clip.mp4", kVideo}, {"/v/clip-still.jpg", kJpeg}};
  // Six media were fetched: png, jpg, gif, webp, the video and its poster. The 404 image is listed
  // only under `missing`.
  ASSERT_EQ(first["media"].size(), served.size()) << first.dump(2);
  for (const json& medium : first["media"]) {
    std::string path = medium["address"].get<std::string>().substr(server.origin().size());
    ASSERT_EQ(served.count(path), 1u) << path;
    EXPECT_EQ(medium["size"], served[path].size()) << path;
    EXPECT_EQ(medium["sha256"], text::sha256_hex(served[path])) << path;
    // Each recorded file name is checked against the file on disk, so the record, the folder and
    // the served bytes must all agree.
    EXPECT_EQ(read_file(out / "park-18000001" / medium["file"].get<std::string>()), served[path]);
  }
  ASSERT_EQ(first["missing"].size(), 1u);
  EXPECT_EQ(first["missing"][0]["address"], server.origin() + "/m/gone.png");
  EXPECT_EQ(first["missing"][0]["cause"],
            "GET " + server.origin() + "/m/gone.png failed: the server answered with status 404");
  // Each folder's `article.json` holds the same record as that article's entry in `articles.json`.
  EXPECT_EQ(json::parse(read_file(out / "park-18000001/article.json")), first);
  // What publishing from the archive needs besides: the format, the number, the body's file.
  std::string original = read_file(out / "park-18000001/original.html");
  EXPECT_EQ(first["format"], 2);
  EXPECT_EQ(first["number"], "18000001");
  // The body descriptor covers `original.html` with its size and hash, just as media records do,
  // so a later run can check the body before publishing from it.
  EXPECT_EQ(first["body"], (json{{"file", "original.html"},
                                 {"size", original.size()},
                                 {"sha256", text::sha256_hex(original)}}));

  // The index: every article, newest first, with its date, board and media count.
  std::string index = read_file(out / "index.html");
  // The positions of the three links show their order in the index. Each link text is the title
  // escaped for HTML.
  size_t third = index.find("<a href=\"park-18000003/index.html\">세 번째 글</a>");
  size_t second = index.find("<a href=\"cm_key-18000002/index.html\">두 번째 글</a>");
  size_t oldest = index.find("<a href=\"park-18000001/index.html\">제목 &lt;b&gt;");
  ASSERT_NE(third, std::string::npos) << index;
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(oldest, std::string::npos);
  EXPECT_LT(third, second);
  EXPECT_LT(second, oldest);
  // The index shows the date to the minute, then the board, then a count of six fetched files and
  // one missing.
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
  // Only media that the archive tries to fetch, and fails, are recorded as missing. A plain
  // `<video src>` outside a video block is neither fetched nor recorded.
  const std::string o = server.origin();
  site.add_media("/v/loose.mp4", kVideo, 200, "video/mp4");
  std::string address = site.add_article(
      {"/service/board/park/18000009",
       {"느슨한 영상"},
       "2020-01-02 03:04:05",
       "<p><video src=\"" + o + "/v/loose.mp4\"></video><img src=\"" + o + "/m/gone.png\"/></p>"});
  // A single address given directly is archived without signing in. The progress line then reads
  // `[1/1]`.
  ProcessResult r = run(args({address}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "ferry: warning: media left at their original address, not fetched: " + o +
                       "/m/gone.png (GET " + o +
                       "/m/gone.png failed: the server answered with status 404)\n[1/1] " +
                       address +
                       " … archived as park-18000009/\nferry: archived 1, failed 0, "
                       "skipped 0, pending 0\n");
  // The server logged no request for the loose video, so it was never fetched, not fetched and
  // then dropped.
  EXPECT_TRUE(server.requests_to("/v/loose.mp4").empty());
  json record = json::parse(read_file(dir / "ferry-archive/park-18000009/article.json"));
  EXPECT_EQ(record["missing"],
            json::parse("[{\"address\": \"" + o + "/m/gone.png\", \"cause\": \"GET " + o +
                        "/m/gone.png failed: the server answered with "
                        "status 404\"}]"));
  std::string page = read_file(dir / "ferry-archive/park-18000009/index.html");
  EXPECT_NE(page.find("<video src=\"" + o + "/v/loose.mp4\"></video>"), std::string::npos);
}

TEST_F(Archive, ARerunSkipsWhatIsArchivedAndFetchesNothingAgain) {
  // The first run fetches everything once. Its request counts are the baseline the rerun must not
  // raise.
  ASSERT_EQ(run(all()).status, 0);
  size_t photo_requests = server.requests_to("/m/photo.png").size();
  ProcessResult again = run(all());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, progress_line(1, "skipped: already archived") +
                           progress_line(2, "skipped: already archived") +
                           progress_line(3, "skipped: already archived") +
                           "ferry: archived 0, failed 0, skipped 3, pending 0\n");
  // Standard output holds only the sign-in lines, because `--all` still signs in and lists the
  // pages even when every article is then skipped.
  EXPECT_EQ(again.out, signed_in());
  // The first article's page was requested only once across both runs, so skipping happens before
  // the page is fetched.
  EXPECT_EQ(page_requests(0), 1u);
  EXPECT_EQ(server.requests_to("/m/photo.png").size(), photo_requests);
  // The manifest still has three entries after the rerun: skipped articles are neither dropped nor
  // added twice.
  EXPECT_EQ(manifest()["articles"].size(), 3u);
}

TEST_F(Archive, AKilledRunLeavesNoHalfArticleAndTheRerunCompletesIt) {
  // The second article is replaced by one whose second image is held, so the run stalls partway
  // through article 2 after article 1 is complete.
  hold_media("/m/slow.png", kPng);
  addresses[1] =
      site.add_article({"/service/board/cm_key/18000002",
                        {"두 번째 글"},
                        "2021-11-02 21:05:41",
                        "<p><img src=\"" + server.origin() + "/m/photo.png\"/><img src=\"" +
                            server.origin() + "/m/slow.png\"/></p>"});
  {
    FerryProcess ferry(all(), options());
    ASSERT_TRUE(wait_until_held());
    ferry.signal(SIGKILL);
    // A process killed by a signal reports 128 plus the signal number, as shells do.
    EXPECT_EQ(ferry.finish().status, 128 + SIGKILL);
  }
  const fs::path out = dir / "ferry-archive";
  EXPECT_TRUE(fs::is_directory(out / "park-18000001"));
  // The half-fetched article has no folder under its final name.
  EXPECT_FALSE(fs::exists(out / "cm_key-18000002")) << "no half article under its name";
  // Article 1 is already in the manifest, so the manifest is rewritten as each article completes,
  // not once at the end.
  EXPECT_EQ(manifest()["articles"].size(), 1u) << "the manifest holds what is complete";
  // Releasing the held reply before the rerun lets the rerun's own request for `slow.png` be
  // answered.
  release();

  ProcessResult rerun = run(all());
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.err, progress_line(1, "skipped: already archived") +
                           progress_line(2, "archived as cm_key-18000002/") +
                           progress_line(3, "archived as park-18000003/") +
                           "ferry: archived 2, failed 0, skipped 1, pending 0\n");
  EXPECT_EQ(page_requests(0), 1u) << "the complete article is not fetched again";
  EXPECT_EQ(read_file(out / "cm_key-18000002/slow.png"), kPng);
  for (const std::string& name : tree(out)) {
    // Staged work lives under names starting with `.tmp-`. None may be left after the rerun,
    // including anything staged by the killed run.
    EXPECT_NE(name.rfind(".tmp-", 0), 0u) << name << " is left over";
  }
  json m = manifest();
  ASSERT_EQ(m["articles"].size(), 3u);
  // Index 1 is article 2 because it falls between the other two by date. Both of its images are
  // recorded.
  EXPECT_EQ(m["articles"][1]["media"].size(), 2u);
}

TEST_F(Archive, CtrlCFinishesTheArticleInHandThenStops) {
  hold_media("/m/slow.png", kPng);
  addresses[0] = site.add_article({"/service/board/park/18000001",
                                   {"첫 글"},
                                   "2019-07-14 09:30:00",
                                   "<p><img src=\"" + server.origin() + "/m/slow.png\"/></p>"});
  FerryProcess ferry(all(), options());
  ASSERT_TRUE(wait_until_held());
  // SIGINT comes while the first article's image is held. The test waits for the stop message
  // before releasing, so the message is printed before the article finishes.
  ferry.signal(SIGINT);
  ASSERT_TRUE(ferry.wait_for("stopping after the current article"));
  release();
  ProcessResult r = ferry.finish();
  // A stop by request exits with 130, which is 128 plus SIGINT, even though the article in hand
  // was archived.
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(r.err,
            kStopping + progress_line(1, "archived as park-18000001/") +
                "ferry: archived 1, failed 0, skipped 0, pending 0; stopped by request, 2 not "
                "reached\n");
  // Only the article in hand is written. The index and manifest are still produced for it, and the
  // other two articles are counted as not reached.
  EXPECT_EQ(tree(dir / "ferry-archive"),
            (std::set<std::string>{"index.html", "articles.json", "park-18000001",
                                   "park-18000001/index.html", "park-18000001/article.json",
                                   "park-18000001/original.html", "park-18000001/slow.png"}));
}

TEST_F(Archive, DryRunListsWhatWouldBeArchivedAndWritesNothing) {
  // `--out never` names a folder that must not appear, so the tree check below shows that a dry
  // run creates nothing.
  ProcessResult r = run(all({"--dry-run", "--out", "never"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Each article is read (its title line shows the time as the machine's zone reads it), then
  // listed.
  const std::string title = "제목 <b> & \"따옴표\" 'single'";
  // The counts come from the plan. Article 1 has five images, counting the 404 image and not the
  // video's poster, and one video.
  EXPECT_EQ(r.out,
            signed_in() + reading(addresses[0], title, "1563111000.0") + "would archive " +
                addresses[0] + " | " + title +
                " | 2019-07-14T09:30:00+09:00 | 5 images, 1 video\n" +
                reading(addresses[1], "두 번째 글", "1635901541.0") + "would archive " +
                addresses[1] + " | 두 번째 글 | 2021-11-02T21:05:41+09:00 | 1 image, 0 videos\n" +
                reading(addresses[2], "세 번째 글", "1709917809.0") + "would archive " +
                addresses[2] + " | 세 번째 글 | 2024-03-08T12:10:09+09:00 | 0 images, 0 videos\n");
  EXPECT_EQ(r.err,
            progress_line(1, "would be archived") + progress_line(2, "would be archived") +
                progress_line(3, "would be archived") +
                "ferry: dry run, nothing written: archived 0, failed 0, skipped 0, pending 0\n");
  // Only `info.conf`, written by the fixture, remains in the test directory.
  EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"info.conf"}));
}

TEST_F(Archive, GivenAddressesAreArchivedWithoutSigningIn) {
  // `--out picked` writes under `picked` instead of the default folder.
  ProcessResult r = run(args({addresses[2], "--out", "picked"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "picked/park-18000003/index.html"));
  // No request reached the login path, so archiving given addresses never signs in.
  EXPECT_TRUE(server.requests_to("/service/login").empty());
}

// A medium that cannot be staged (a folder ferry did not make has its name) fails that article:
// no folder for it, nothing half-written left, and the progress line names the medium and why it
// was not saved, as the line before the summary does again.
TEST_F(Archive, AMediumThatCannotBeSavedFailsItsArticleAndLeavesNothing) {
  // A directory named like the staging file for `photo.png` makes staging fail for article 2,
  // which has that image. Article 3 has no media and still archives.
  fs::create_directories(dir / "ferry-staging/photo.png");
  ProcessResult r = run(args({addresses[1], addresses[2]}));
  // The exit status is 1 when any article fails, even though the other one was archived.
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string cause = server.origin() +
                            "/m/photo.png: cannot stage 'ferry-staging/photo.png': a directory "
                            "that ferry did not stage has that name; it is left alone (remove it "
                            "and run again)";
  // The cause appears twice: in the failed article's progress line, and again in the list of
  // failures printed before the summary.
  EXPECT_EQ(r.err, progress(1, 2, addresses[1], "failed: " + cause) +
                       progress(2, 2, addresses[2], "archived as park-18000003/") +
                       "ferry: " + addresses[1] + ": " + cause +
                       "\nferry: archived 1, failed 1, skipped 0, pending 0\n");
  // The title line shows the time as the machine's zone reads it (13 hours later).
  EXPECT_EQ(r.out, "\n" + addresses[1] +
                       " 파싱중..\n두 번째 글 1635901541.0\n오류 발생 cannot stage "
                       "'ferry-staging/photo.png': a directory that ferry did not stage has that "
                       "name; it is left alone (remove it and run again)\n\n" +
                       addresses[2] +
                       " 파싱중..\n세 번째 글 1709917809.0\nWriting the article into "
                       "ferry-archive\n0초 후에 파싱 시작합니다.\n");
  EXPECT_FALSE(fs::exists(dir / "ferry-archive/cm_key-18000002"));
  EXPECT_TRUE(fs::is_regular_file(dir / "ferry-archive/park-18000003/index.html"));
  // Only the archive's top level is checked for `.tmp-` names, and the staging directory itself is
  // left alone.
  for (const auto& entry : fs::directory_iterator(dir / "ferry-archive")) {
    EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
  }
}

TEST_F(Archive, UnsafeMediaNamesStayInsideTheArticleFolder) {
  const std::string o = server.origin();
  std::string long_name(300, 'n');
  // These media use names that clash with the files an article folder holds (`index.html`,
  // `article.json`), a hidden name, a 300-character name, shell characters, and a second
  // `photo.png` from another path.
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
  // Every path written anywhere in the test directory must be the config, the staging folder, or
  // something under `ferry-archive`.
  std::set<std::string> outside = tree(dir.path());
  for (const std::string& name : outside) {
    EXPECT_TRUE(name == "info.conf" || name == "ferry-staging" || name == "ferry-archive" ||
                name.rfind("ferry-archive/", 0) == 0)
        << name << " was written outside the archive";
  }
  json record = json::parse(read_file(folder / "article.json"));
  // All seven media were fetched. None was dropped because of its name.
  ASSERT_EQ(record["media"].size(), 7u) << record.dump(2);
  std::set<std::string> files;
  for (const json& medium : record["media"]) {
    std::string file = medium["file"];
    // `insert(...).second` is false for a name already seen, so two media saved under one name
    // would be reported here.
    EXPECT_TRUE(files.insert(file).second) << file << " twice";
    EXPECT_NE(file, "index.html");
    EXPECT_NE(file, "article.json");
    EXPECT_NE(file.front(), '.');
    // Saved names are at most 210 characters, so the 300-character name must have been shortened.
    EXPECT_LE(file.size(), 210u);
    EXPECT_EQ(file.find('/'), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  // The article's own `index.html` does not hold the `page-like` bytes, so the medium named
  // `index.html` did not overwrite it.
  EXPECT_EQ(read_file(folder / "index.html").find("page-like"), std::string::npos);
  EXPECT_EQ(read_file(folder / "photo.png"), kPng);
  // The first `photo.png` in document order keeps its name. The second gets a `-2` suffix before
  // the extension.
  EXPECT_EQ(read_file(folder / "photo-2.png"), "second photo.png");
}

// The attribute `name` of every element `tag` under `element`, in document order.
void collect(const html::Element& element, const std::string& tag, const std::string& name,
             std::vector<std::string>& out) {
  // The element is checked before its children, so the recursion visits elements in document
  // order.
  if (element.tag() == tag) {
    // Elements of the tag without the attribute add nothing, so the list can be shorter than the
    // number of matching elements.
    if (auto value = element.attribute(name)) out.push_back(*value);
  }
  for (const html::Child& child : element.children()) {
    // Text children have no `element` and are skipped.
    if (child.element) collect(*child.element, tag, name, out);
  }
}

// What a page shows: its text without any white space, and its media.
struct Shown {
  std::string text;
  // The three lists hold `img` sources, `source` sources and `video` posters, each in document
  // order.
  std::vector<std::string> images, sources, posters;
};

Shown shown(const std::string& html_text) {
  // Wrapping the fragment in a marked `div` gives one root to search from, even when the fragment
  // has several top-level nodes or only text.
  html::Document doc = html::Document::parse("<div class=\"shown\">" + html_text + "</div>");
  std::optional<html::Element> root = doc.first("div", "class", "shown");
  Shown s;
  // Spaces, tabs and line breaks are all removed, so layout differences between the archive's HTML
  // and cmark's output do not count as differences in text.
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
  // `--unsafe` makes cmark keep raw HTML, such as the video block, instead of dropping it. The
  // path is in single quotes so the shell passes it as one argument.
  fs::path file = dir.write("render.md", markdown);
  std::string command = "cmark --unsafe '" + file.string() + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  // If the pipe cannot be opened, the result is empty, and the comparisons below then fail on
  // text.
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  // The status from `pclose` must show a normal exit with code 0. The failure message points to
  // the install script that provides cmark.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cmark (scripts/install-deps)";
  return out;
}

TEST_F(Archive, MarkdownReadsBackAsTheHtmlPage) {
  // The HTML archive from the first run is the reference that each Markdown file is compared
  // against.
  ASSERT_EQ(run(all()).status, 0);
  ProcessResult r = run(all({"--out", "md", "--format", "markdown"}));
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& folder :
       std::vector<std::string>{"park-18000001", "cm_key-18000002", "park-18000003"}) {
    SCOPED_TRACE(folder);
    // With `--format markdown`, each folder gets `index.md` in place of `index.html`.
    EXPECT_FALSE(fs::exists(dir / "md" / folder / "index.html"));
    std::string md = read_file(dir / "md" / folder / "index.md");
    ASSERT_EQ(md.rfind("---\n", 0), 0u) << md;
    // The search starts at 4, after the opening `---\n`. For `"---\na: 1\n---\nbody"`, `end` is 8,
    // `front` is `"a: 1"`, and `body` starts at 13, which is `end` plus the 5 characters of
    // `"\n---\n"`.
    size_t end = md.find("\n---\n", 4);
    ASSERT_NE(end, std::string::npos);
    std::string front = md.substr(4, end - 4);
    std::string body = md.substr(end + 5);

    std::string page = read_file(dir / "ferry-archive" / folder / "index.html");
    // The 6 added is the length of `<main>`, so the slice holds only what is between the main
    // tags.
    size_t main_start = page.find("<main>") + 6;
    Shown want = shown(page.substr(main_start, page.find("</main>") - main_start));
    Shown got = shown(render_commonmark(dir, body));
    // The table's pipes and rule are Markdown's own (cmark renders no tables): not text.
    std::string text;
    // Pipes are skipped, and each `---` is skipped whole: `i += 2` plus the loop's `++i` moves
    // past all three dashes.
    for (size_t i = 0; i < got.text.size(); ++i) {
      if (got.text[i] == '|') continue;
      if (got.text.compare(i, 3, "---") == 0) {
        i += 2;
        continue;
      }
      text += got.text[i];
    }
    // Text, image sources, video sources and posters must all match the HTML page in the same
    // order.
    EXPECT_EQ(text, want.text) << body;
    EXPECT_EQ(got.images, want.images) << body;
    EXPECT_EQ(got.sources, want.sources);
    EXPECT_EQ(got.posters, want.posters);
    if (folder == "park-18000001") {
      // Inside the quoted `title`, double quotes are escaped with a backslash, while `<`, `&` and
      // single quotes stay as they are.
      EXPECT_NE(front.find("title: \"제목 <b> & \\\"따옴표\\\" 'single'\"\n"), std::string::npos)
          << front;
      EXPECT_NE(front.find("date: 2019-07-14T09:30:00+09:00\n"), std::string::npos);
      EXPECT_NE(front.find("source: \"" + addresses[0] + "\"\n"), std::string::npos);
      EXPECT_NE(front.find("board: \"park\""), std::string::npos);
      EXPECT_EQ(want.images.size(), 5u);
      EXPECT_NE(body.find("## 소제목"), std::string::npos);
      EXPECT_NE(body.find("| 가 | 나 |\n| --- | --- |\n| 1 | 2 |"), std::string::npos) << body;
      EXPECT_NE(body.find("- 하나\n- 둘"), std::string::npos);
      EXPECT_NE(body.find("1. 첫째\n2. 둘째"), std::string::npos);
      EXPECT_NE(body.find("> 인용문"), std::string::npos);
      EXPECT_NE(body.find("**굵게**"), std::string::npos);
      // The link's `&amp;` becomes a plain `&` in the Markdown link target.
      EXPECT_NE(body.find("[링크](https://example.com/x?a=1&b=2)"), std::string::npos) << body;
    }
  }
}

// A page the site answers 404 or 410 for (the article deleted, or another member's): the
// failure gives the site's status, not the landmarks missing from its page.
TEST_F(Archive, AnArticleTheSiteAnswers404Or410ForFailsWithTheSitesStatus) {
  const std::string page =
      "<!DOCTYPE html><html><head><title>클리앙</title></head><body><p>삭제된 게시물입니다."
      "</p></body></html>";
  // `add_media` serves the HTML page with a 404 status at an article path and returns its full
  // address, so it can be given to the run like any article.
  const std::string deleted =
      site.add_media("/service/board/park/18000404", page, 404, "text/html; charset=utf-8");
  const std::string gone =
      site.add_media("/service/board/park/18000410", page, 410, "text/html; charset=utf-8");
  // The third, valid article is archived after the two failures, so one failed page does not stop
  // the run.
  ProcessResult r = run(args({deleted, gone, addresses[2]}));
  EXPECT_EQ(r.status, 1);
  auto cause = [](const std::string& address, int status) {
    return "reply: the article page " + address + ": the site answered " + std::to_string(status) +
           ": deleted, or not an article of yours?";
  };
  EXPECT_EQ(r.err, progress(1, 3, deleted, "failed: " + cause(deleted, 404)) +
                       progress(2, 3, gone, "failed: " + cause(gone, 410)) +
                       progress(3, 3, addresses[2], "archived as park-18000003/") + "ferry: " +
                       deleted + ": " + cause(deleted, 404) + "\nferry: " + gone + ": " +
                       cause(gone, 410) + "\nferry: archived 1, failed 2, skipped 0, pending 0\n");
  // A failed page prints only its header line on standard output, with no title line.
  EXPECT_EQ(r.out, "\n" + deleted + " 파싱중..\n\n" + gone + " 파싱중..\n" +
                       reading(addresses[2], "세 번째 글", "1709917809.0") +
                       "Writing the article into ferry-archive\n0초 후에 파싱 시작합니다.\n");
  EXPECT_FALSE(fs::exists(dir / "ferry-archive/park-18000404"));
  EXPECT_FALSE(fs::exists(dir / "ferry-archive/park-18000410"));
}

// An archived article whose files fail their check is archived again by the next run, which
// says so: the new folder takes the old one's place only once it is complete. When the article
// can no longer be fetched, the old folder is kept as it was, and named.
TEST_F(Archive, AFolderThatFailsItsCheckIsArchivedAgain) {
  // The first run archives all three. Each case then damages article 2's folder and expects the
  // next run to rebuild it from the site.
  ASSERT_EQ(run(all()).status, 0);
  const fs::path out = dir / "ferry-archive";
  const fs::path folder = out / "cm_key-18000002";
  const std::string record = read_file(folder / "article.json");
  // The whole tree is compared after each case, so a folder left under a temporary name or a
  // leftover file would show up.
  const std::set<std::string> whole = tree(out);
  // The run names the archive as it was given: relative.
  const std::string shown = "ferry-archive/cm_key-18000002";
  struct Case {
    std::string name;
    std::function<void()> tamper;
    // `fault` is the check's exact wording, which is matched inside the warning.
    std::string fault;  // the check's words
  };
  const std::vector<Case> cases = {
      {"an image's bytes changed, its size kept",
       [&] {
         // Only the last byte changes, so the size still matches and only the hash can find the
         // change.
         std::string png = read_file(folder / "photo.png");
         png.back() = 'X';
         std::ofstream(folder / "photo.png", std::ios::binary | std::ios::trunc) << png;
       },
       "the archive's file '" + shown +
           "/photo.png' is not the one its record gives (its SHA-256 differs)"},
      {"an image removed", [&] { fs::remove(folder / "photo.png"); },
       "the archive's file '" + shown + "/photo.png' is missing"},
      {"the record cut short",
       [&] {
         // Keeping only the record's first character leaves JSON that cannot be parsed. The
         // parser's error text becomes part of the expected fault.
         std::ofstream(folder / "article.json", std::ios::binary | std::ios::trunc)
             << record.substr(0, 1);
       },
       shown +
           "/article.json: not a record ferry can read: parse error at line 1, column 2: syntax "
           "error while parsing object key - unexpected end of input; expected string literal"},
  };
  // The cases run in order on the same folder. Each one relies on the previous rerun having
  // restored the folder fully.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.tamper();
    const size_t page_before = page_requests(1);
    ProcessResult r = run(args({addresses[1], addresses[2]}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ferry: warning: " + c.fault +
                         ": the article is archived again; its folder '" + shown +
                         "' stays as it is until the new one is complete\n" +
                         progress(1, 2, addresses[1],
                                  "archived as cm_key-18000002/; in place of the folder that "
                                  "failed its check") +
                         progress(2, 2, addresses[2], "skipped: already archived") +
                         "ferry: archived 1, failed 0, skipped 1, pending 0\n");
    // Exactly one more request for the page shows the damaged article was fetched again, while the
    // intact article 3 was skipped without a fetch.
    EXPECT_EQ(page_requests(1), page_before + 1);
    EXPECT_EQ(read_file(folder / "photo.png"), kPng);
    // The rebuilt record is byte-identical to the first one, so nothing in it depends on when it
    // was archived.
    EXPECT_EQ(read_file(folder / "article.json"), record);
    EXPECT_EQ(tree(out), whole) << "nothing left under a temporary name";
    EXPECT_EQ(manifest()["articles"].size(), 3u);
    // Whole again: the next run skips it.
    ProcessResult again = run(args({addresses[1]}));
    EXPECT_EQ(again.err, progress(1, 1, addresses[1], "skipped: already archived") +
                             "ferry: archived 0, failed 0, skipped 1, pending 0\n");
  }

  // Deleted from the site since: the damaged folder stays as it was, named.
  fs::remove(folder / "photo.png");
  const std::set<std::string> damaged = tree(out);
  // The article path now answers 404, so rebuilding fails after the damage has been found.
  site.add_media("/service/board/cm_key/18000002", "<html><body>없음</body></html>", 404,
                 "text/html");
  ProcessResult r = run(args({addresses[1]}));
  EXPECT_EQ(r.status, 1);
  const std::string cause = "reply: the article page " + addresses[1] +
                            ": the site answered 404: deleted, or not an article of yours?";
  // Two warnings come before the failure: one that the folder failed its check and will be
  // replaced, and one that it is kept because the article could not be archived again.
  EXPECT_EQ(r.err, "ferry: warning: the archive's file '" + shown +
                       "/photo.png' is missing: the article is archived again; its folder '" +
                       shown +
                       "' stays as it is until the new one is complete\n"
                       "ferry: warning: the archived folder '" +
                       shown + "' is kept as it was: its article could not be archived again\n" +
                       progress(1, 1, addresses[1], "failed: " + cause) + "ferry: " + addresses[1] +
                       ": " + cause + "\nferry: archived 0, failed 1, skipped 0, pending 0\n");
  // The damaged folder is left exactly as it was, still missing its image, and nothing else is
  // added.
  EXPECT_EQ(tree(out), damaged);
  EXPECT_EQ(read_file(folder / "article.json"), record);
}

}  // namespace
}  // namespace ferry::testing
