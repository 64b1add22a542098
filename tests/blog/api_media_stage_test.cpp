// The media stage from the community source to the blog's Open API destination, against a real
// HTTPS stand-in that serves both the blog API and the media files: what it fetches and uploads,
// in which order, what it prints, and how a medium fails. The stage apart from any destination is
// pipeline/media_stage_test's.
#include "support/media_stage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ferry::testing {
namespace {

// A video block and an image in one body. The video's source is fetched, then its preview, and one
// upload follows. After that the image gets its own fetch and upload. Replacer numbers 1 and 2
// follow the order of the uploads. Only the video prints the "clip.mp4 clip.gif" line and the
// "Contents 내용 수정" line after its replacer. Only the image pauses.
TEST_F(MediaStage, VideoAndImageAreRehostedInOrder) {
  // The source's "?w=1" query is requested as written. The preview address comes from the anchor's
  // image_url attribute, not from the video element.
  const std::string block = at(
      "<span class=\"fr-video fr-dvb fr-draggable\" contenteditable=\"false\"><video controls>\n"
      "<source src=\"{O}/media/clip.mp4?w=1\" type=\"video/mp4\">\n"
      "</video><a class=\"fr-file\" image_url=\"{O}/media/thumb.jpg\" href=\"#\">clip</a></span>");
  // The "?type=w_580" query stays in the request, but the name the image is uploaded under is the
  // bare "photo.png".
  const std::string tag = at(R"(<img src="{O}/media/photo.png?type=w_580" alt="사진" />)");
  // Only photo.png is served here. clip.mp4 and thumb.jpg are still fetched, and the attachment
  // check below shows that thumb.jpg comes back as kJpeg.
  serve("/media/photo.png", kPng);

  StageResult o = run("<p>앞</p>" + block + "<p>중간</p>" + tag + "<p>끝</p>");

  // The second medium's fetch starts only after the first medium's upload has been posted.
  EXPECT_EQ(received(),
            (Texts{"GET /media/clip.mp4?w=1", "GET /media/thumb.jpg", "POST /apis/post/attach",
                   "GET /media/photo.png?type=w_580", "POST /apis/post/attach"}));
  ASSERT_TRUE(o.body.has_value());
  // The whole span, from its opening tag to its closing tag, gives way to one replacer. The
  // paragraphs around it stay byte for byte.
  EXPECT_EQ(*o.body, "<p>앞</p>" + replacer(1, "clip.gif") + "<p>중간</p>" +
                         replacer(2, "photo.png") + "<p>끝</p>");
  EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", replacer(1, "clip.gif"),
                                    "Contents 내용 수정", replacer(2, "photo.png")}));
  // After a successful stage nothing is left staged. The no-replacer test below shows that staged
  // files do remain when an upload fails.
  EXPECT_EQ(staged(), Texts{});
  // One pause, of 7, and it belongs to the image. The video takes none.
  EXPECT_EQ(pauses, (std::vector<long long>{7}));

  // The preview and the image went up under their bare names with their bytes; the video never.
  auto attached = blog.attachments();
  ASSERT_EQ(attached.size(), 2u);
  // The preview goes up under the video's base name with a ".gif" extension, but it carries the
  // JPEG bytes fetched from image_url.
  EXPECT_EQ(attached[0].file_name, "clip.gif");
  EXPECT_EQ(attached[0].bytes, kJpeg);
  EXPECT_EQ(attached[1].file_name, "photo.png");
  EXPECT_EQ(attached[1].bytes, kPng);

  // Media requests carry neither the configured User-agent nor cookies.
  for (const auto& r : server.requests()) {
    // Only GETs are media fetches; the POSTs go to the blog and are not checked here.
    if (r.method != "GET") continue;
    EXPECT_NE(r.header("User-Agent"), sample_settings().agent) << r.target;
    EXPECT_FALSE(r.has_header("Cookie")) << r.target;
  }
}

// One body shape: "{O}" in the texts stands for the stand-in's origin.
struct Shape {
  // Used both by PrintTo and by the generated test name, so each must be a valid test name.
  const char* name;
  std::string body;
  // Expected requests in the order the server receives them, with the origin left out.
  Texts requests;
  // std::nullopt when the stage is expected to fail and return no body.
  std::optional<std::string> result;
  Texts lines;
  // Names of the files expected in the stage directory afterwards.
  Texts staged;
  // Only the number of pauses is compared, not their lengths.
  size_t pauses;
};

// A video with no source element: nothing is fetched and the body is returned unchanged.
const std::string kBareVideo =
    R"(<span class="fr-video"><video></video><a image_url="{O}/media/thumb.jpg">v</a></span>)";
// The source is fetched and staged, then the missing image_url fails the stage, so clip.mp4 stays
// behind.
const std::string kNoPreview =
    R"(<span class="fr-video"><video><source src="{O}/media/clip.mp4"></video></span>)";
// Each source takes its own turn and fetches the preview again. The first turn already replaced
// the whole span, so the second upload's replacer 2 finds nothing to replace, yet its lines are
// still printed.
const std::string kTwoSources =
    R"(<span class="fr-video"><video><source src="{O}/media/a.mp4"><source src="{O}/media/b.mp4">)"
    R"(</video><a image_url="{O}/media/thumb.jpg">v</a></span>)";
// The first turn swaps both identical tags for replacer 1. The second tag still gets downloaded,
// uploaded and paused for, and its replacer 2 matches nothing, which gives two pauses.
const std::string kSameTag = R"(<img src="{O}/media/p.png" />)";
// The image sits inside the preview anchor and disappears when the video's span is replaced. It is
// still fetched, uploaded and paused for afterwards.
const std::string kImageInVideo =
    R"(<span class="fr-video"><video><source src="{O}/media/clip.mp4"></video>)"
    R"(<a image_url="{O}/media/thumb.jpg"><img src="{O}/media/i.png" /></a></span>)";
// An img with no src, one with an empty src, and one whose attributes run over a line break: none
// is recognised, so nothing is requested.
const std::string kUntouched =
    "<img alt=\"no source\" /><img src=\"\" /><img alt=\"two\nlines\" src=\"{O}/media/p.png\" />";

// Each entry lists, in field order, the name, body, expected requests, result, printed lines,
// staged files and pause count.
const Shape kShapes[] = {
    {"VideoWithoutSources", "<p>a</p>" + kBareVideo, {}, "<p>a</p>" + kBareVideo, {}, {}, 0},
    {"VideoWithoutPreview",
     "<p>a</p>" + kNoPreview,
     {"GET /media/clip.mp4"},
     std::nullopt,
     {"clip.mp4 clip.gif",
      "오류 발생 the video block of 'clip.mp4' has no preview address (image_url)"},
     {"clip.mp4"},
     0},
    {"TwoSourcesSecondReplacesNothing",
     "x" + kTwoSources + "y",
     {"GET /media/a.mp4", "GET /media/thumb.jpg", "POST /apis/post/attach", "GET /media/b.mp4",
      "GET /media/thumb.jpg", "POST /apis/post/attach"},
     "x" + replacer(1, "a.gif") + "y",
     {"a.mp4 a.gif", replacer(1, "a.gif"), "Contents 내용 수정", "b.mp4 b.gif",
      replacer(2, "b.gif"), "Contents 내용 수정"},
     {},
     0},
    {"SameTagTwiceOneReplacementTwoTurns",
     kSameTag + "<br>" + kSameTag,
     {"GET /media/p.png", "POST /apis/post/attach", "GET /media/p.png", "POST /apis/post/attach"},
     replacer(1, "p.png") + "<br>" + replacer(1, "p.png"),
     {replacer(1, "p.png"), replacer(2, "p.png")},
     {},
     2},
    {"ImageInsideVideoStillTakesItsTurn",
     "<p>" + kImageInVideo + "</p>",
     {"GET /media/clip.mp4", "GET /media/thumb.jpg", "POST /apis/post/attach", "GET /media/i.png",
      "POST /apis/post/attach"},
     "<p>" + replacer(1, "clip.gif") + "</p>",
     {"clip.mp4 clip.gif", replacer(1, "clip.gif"), "Contents 내용 수정", replacer(2, "i.png")},
     {},
     1},
    {"ImgWithoutSrcOrOverTwoLinesIsLeftAlone", kUntouched, {}, kUntouched, {}, {}, 0},
};

// Lets gtest show a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class BodyShape : public MediaStage, public ::testing::WithParamInterface<Shape> {};

TEST_P(BodyShape, IsRehostedAsItsMediaDemand) {
  const Shape& c = GetParam();
  // a.mp4 and b.mp4 are needed by the two-sources shape. The other media paths are answered
  // without a serve call here.
  serve("/media/a.mp4", kMp4, "video/mp4");
  serve("/media/b.mp4", kMp4, "video/mp4");
  use(sample_settings());
  StageResult o = run(at(c.body));
  EXPECT_EQ(received(), c.requests);
  // The expected result also has its origin filled in; a nullopt expectation means the stage must
  // fail.
  EXPECT_EQ(o.body, c.result ? std::optional(at(*c.result)) : std::nullopt);
  EXPECT_TRUE(lines_match(o.lines, c.lines));
  EXPECT_EQ(staged(), c.staged);
  EXPECT_EQ(pauses.size(), c.pauses);
}

// The generator names each instance after Shape::name, for example
// Media/BodyShape.IsRehostedAsItsMediaDemand/VideoWithoutPreview.
INSTANTIATE_TEST_SUITE_P(Media, BodyShape, ::testing::ValuesIn(kShapes),
                         [](const auto& shape) { return std::string(shape.param.name); });

TEST_F(MediaStage, AnEncodedMediumGoesUpDecoded) {
  // The 4000 repeated bytes compress well, so the gzip body the server sends differs clearly from
  // the original. An upload of the raw reply would fail the byte comparison below.
  const std::string original = kPng + std::string(4000, 'z') + "tail";
  server.on("GET", "/media/packed.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(original), "image/png");
  });
  StageResult o = run(at(R"(<img src="{O}/media/packed.png" />)"));
  EXPECT_EQ(o.body, replacer(1, "packed.png"));
  auto attached = blog.attachments();
  ASSERT_EQ(attached.size(), 1u);
  // The attachment equals the uncompressed bytes, so the download honoured Content-Encoding before
  // uploading.
  EXPECT_EQ(attached[0].bytes, original);
  EXPECT_EQ(staged(), Texts{});
}

// An error page is no medium: whatever the status, without keeping nothing goes up and the stage
// ends at that medium, its staged file left empty. Keeping changes only 404 and 410.
TEST_F(MediaStage, AnErrorStatusFailsTheMediumAndNothingGoesUp) {
  // keep is passed to run as its option for leaving missing media in place.
  struct Case {
    int status;
    bool keep;
  } cases[] = {{404, false}, {410, false}, {403, false}, {500, false},
               {503, false}, {403, true},  {500, true},  {400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.keep ? " keeping missing media" : ""));
    // Clearing the stage and the server each round keeps staged() and received() about this status
    // only.
    fs::remove_all(stage());
    server.clear();
    serve("/media/gone.png", "<html><body>Not here</body></html>", "text/html", c.status);
    // The second image never gets requested, because the stage stops at the first failing medium.
    StageResult o =
        run(at(R"(<img src="{O}/media/gone.png?access_token=abc" /><img src="{O}/media/p.png" />)"),
            {c.keep});
    EXPECT_EQ(o.body, std::nullopt);
    // The access_token value is printed as "***". The request itself carried "abc", as received()
    // shows.
    EXPECT_EQ(o.lines,
              (Texts{at("오류 발생 GET {O}/media/gone.png?access_token=*** failed: the server "
                        "answered with status ") +
                     std::to_string(c.status)}));
    EXPECT_EQ(received(), Texts{"GET /media/gone.png?access_token=abc"});
    EXPECT_EQ(staged(), Texts{"gone.png"});
    // The staged file is created before the download and stays empty when the reply is an error.
    EXPECT_EQ(read_file(stage() / "gone.png"), "");
    EXPECT_TRUE(blog.attachments().empty());
    // No pause happens, since the failing image never reaches its pause.
    EXPECT_TRUE(pauses.empty());
    // No warning is printed, because nothing was kept, not even for 403, 500 or 400 with keeping
    // on.
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(MediaStage, MissingMediaCanBeLeftAtTheirAddress) {
  const std::string gone_image = at(R"(<img src="{O}/media/gone.png" />)");
  const std::string gone_video = at(R"(<span class="fr-video"><source src="{O}/media/lost.mp4">)"
                                    R"(<a image_url="{O}/media/thumb.jpg"></a></span>)");
  const std::string gone_preview = at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
                                      R"(<a image_url="{O}/media/lost.jpg"></a></span>)");
  // gone_image appears twice, and the video blocks come after both images in the body.
  const std::string body = "<p>a</p>" + gone_image + at(R"(<img src="{O}/media/p.png" />)") +
                           gone_video + gone_preview + gone_image;
  for (int status : {404, 410}) {
    SCOPED_TRACE(status);
    server.clear();
    pauses.clear();
    // Each missing path answers with the same status, 404 in the first round and 410 in the
    // second.
    for (const char* path : {"/media/gone.png", "/media/lost.mp4", "/media/lost.jpg"}) {
      serve(path, "<html>gone</html>", "text/html", status);
    }
    StageResult o = run(body, {true});
    // All video blocks are handled before any image, each in body order. lost.mp4 failing means
    // its thumb.jpg is never asked for. The second gone.png is fetched again although its address
    // already failed once.
    EXPECT_EQ(received(), (Texts{"GET /media/lost.mp4", "GET /media/clip.mp4",
                                 "GET /media/lost.jpg", "GET /media/gone.png", "GET /media/p.png",
                                 "POST /apis/post/attach", "GET /media/gone.png"}));
    // The blog keeps counting across both rounds. p.png is the only upload per round, so it gets
    // replacer 1 at 404 and replacer 2 at 410.
    const std::string attached = replacer(status == 404 ? 1 : 2, "p.png");
    EXPECT_EQ(o.body, "<p>a</p>" + gone_image + attached + gone_video + gone_preview + gone_image);
    // The block whose preview was kept prints its "clip.mp4 clip.gif" line but no replacer or
    // "Contents" line.
    EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", attached}));
    const std::string s = " (" + std::to_string(status) + ")";
    // There are three entries for four missing media: the twice-used gone.png address is listed
    // once, in the order the media were handled.
    ASSERT_EQ(o.kept.size(), 3u);
    EXPECT_EQ(o.kept[0].address, at("{O}/media/lost.mp4"));
    EXPECT_EQ(o.kept[1].address, at("{O}/media/lost.jpg"));
    EXPECT_EQ(o.kept[2].address, at("{O}/media/gone.png"));
    EXPECT_EQ(o.kept[2].status, status);
    // The warning joins the kept addresses with ", ", puts each one's status in parentheses, and
    // ends with a newline.
    EXPECT_EQ(o.err, at("ferry: warning: media left at their original address, gone from their "
                        "host: {O}/media/lost.mp4") +
                         s + at(", {O}/media/lost.jpg") + s + at(", {O}/media/gone.png") + s +
                         "\n");
    // Nothing stays staged, not even clip.mp4, which was downloaded for the block whose preview
    // was kept.
    EXPECT_EQ(staged(), Texts{});
    // The pauses are for gone.png, p.png and gone.png again; videos take none.
    EXPECT_EQ(pauses.size(), 3u) << "one per image source, kept or not";
  }
}

// The addresses stand in the body as the serialiser writes them, with "&" as "&amp;" and the
// like; they are requested, and their files named, by what they stand for, while the markup
// that is searched and replaced stays as written.
TEST_F(MediaStage, AddressesAreRequestedAsThePageMeansThem) {
  struct Case {
    std::string source;  // as in the markup
    std::string target;  // as the host receives it
    std::string name;    // the staged and uploaded name
  } cases[] = {
      {"/media/a.png?w=1&amp;h=2", "/media/a.png?w=1&h=2", "a.png"},
      {"/media/a.png?q=a&#38;b&#x3D;c&#X3d;d", "/media/a.png?q=a&b=c=d", "a.png"},
      {"/media/x&amp;y.png", "/media/x&y.png", "x&y.png"},
      {"/media/a.png?k=&amp;amp;", "/media/a.png?k=&amp;", "a.png"},
      {"/media/a.png?c=&copy;&amp&AMP;", "/media/a.png?c=&copy;&amp&AMP;", "a.png"},
      {"/media/a.png?lt=&lt;&gt;&quot;&#39;&apos;", "/media/a.png?lt=%3C%3E%22''", "a.png"},
      {"/media/&#xAC00;&nbsp;&#0;.png", "/media/%EA%B0%80%C2%A0%EF%BF%BD.png",
       "가\u00A0\uFFFD.png"},
  };
  // Follows the blog's replacer numbering, which runs on across cases because the blog is never
  // reset.
  int uploads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    server.clear();
    const std::string tag = "<img src=\"" + server.origin() + c.source + "\" />";
    StageResult o = run("<p>" + tag + "</p>");
    EXPECT_EQ(received(), (Texts{"GET " + c.target, "POST /apis/post/attach"}));
    EXPECT_EQ(o.body, "<p>" + replacer(++uploads, c.name) + "</p>");
    ASSERT_EQ(blog.attachments().size(), static_cast<size_t>(uploads));
    EXPECT_EQ(blog.attachments().back().file_name, c.name);
  }

  // Through the page's own serialiser: a video's source and preview and an image, each with "&".
  html::Document page = html::Document::parse(at(
      R"(<div class="post_article"><span class="fr-video"><video>)"
      R"(<source src="{O}/media/clip.mp4?a=1&b=2"></video><a image_url="{O}/media/thumb.jpg?s=1&t=2">)"
      R"(v</a></span><img src="{O}/media/p.png?x=1&y=2"></div>)"));
  std::string body = page.first("div", "class", "post_article")->outer_html();
  // Confirms that the serialiser really wrote "&amp;", so the run below goes through the decoding.
  ASSERT_NE(body.find("?x=1&amp;y=2"), std::string::npos) << body;
  server.clear();
  StageResult o = run(body);
  EXPECT_EQ(received(), (Texts{"GET /media/clip.mp4?a=1&b=2", "GET /media/thumb.jpg?s=1&t=2",
                               "POST /apis/post/attach", "GET /media/p.png?x=1&y=2",
                               "POST /apis/post/attach"}));
  // Replacer numbers carry on from the loop: with seven cases, the clip gets 8 and the image 9.
  EXPECT_EQ(o.body, "<div class=\"post_article\">" + replacer(uploads + 1, "clip.gif") +
                        replacer(uploads + 2, "p.png") + "</div>");
}

TEST_F(MediaStage, NoReplacerEndsTheStageAndLeavesTheFilesStaged) {
  // Every attach reply from here on lacks a replacer.
  blog.override_attach(kNoStatus);
  {
    SCOPED_TRACE("image");
    StageResult o = run(at(R"(<img src="{O}/media/p.png" /><img src="{O}/media/q.png" />)"));
    // The upload happened, but without a replacer the stage stops: q.png is never fetched and
    // p.png stays staged.
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_TRUE(
        lines_match(o.lines, {kNoStatusLine, "오류 발생 the blog gave no replacer for 'p.png'"}));
    EXPECT_EQ(o.failure, "reply: the blog gave no replacer for 'p.png'");
    EXPECT_EQ(received(), (Texts{"GET /media/p.png", "POST /apis/post/attach"}));
    EXPECT_EQ(staged(), Texts{"p.png"});
    // The failure comes before the image's pause.
    EXPECT_TRUE(pauses.empty());
  }
  fs::remove_all(stage());
  server.clear();
  {
    SCOPED_TRACE("video preview");
    StageResult o =
        run(at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
               R"(<a image_url="{O}/media/thumb.jpg"></a></span><img src="{O}/p.png" />)"));
    EXPECT_EQ(o.body, std::nullopt);
    // "Contents 내용 수정" is still printed after the reply that had no replacer, and the error line
    // follows it.
    EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", kNoStatusLine, "Contents 내용 수정",
                                      "오류 발생 the blog gave no replacer for 'clip.gif'"}));
    EXPECT_EQ(o.failure, "reply: the blog gave no replacer for 'clip.gif'");
    EXPECT_EQ(received(),
              (Texts{"GET /media/clip.mp4", "GET /media/thumb.jpg", "POST /apis/post/attach"}));
    // Both the downloaded video and its renamed preview stay staged, and the image after the block
    // is never requested.
    EXPECT_EQ(staged(), (Texts{"clip.gif", "clip.mp4"}));
  }
}

// The failure that ends the stage comes back with its kind, and its message is the cause that the
// "오류 발생" line showed.
TEST_F(MediaStage, TheFailureThatEndsTheStageKeepsItsKindAndCause) {
  serve("/media/gone.png", "Not here", "text/html", 404);
  // A directory in the stage under the name dir.png makes staging that image fail.
  fs::create_directories(stage() / "dir.png");
  struct Case {
    const char* what;
    std::string body;
    bool no_replacer;
    std::string failure;
  } cases[] = {
      {"an error status", at(R"(<img src="{O}/media/gone.png" />)"), false,
       at("reply: GET {O}/media/gone.png failed: the server answered with status 404")},
      {"a video block without a preview", at("<p>a</p>" + kNoPreview), false,
       "page: the video block of 'clip.mp4' has no preview address (image_url)"},
      {"an address that names no scheme", R"(<img src="media/x.png" />)", false,
       "network: GET media/x.png failed: not an absolute address (it names no scheme)"},
      {"a directory under the staged name", at(R"(<img src="{O}/media/dir.png" />)"), false,
       "file: cannot stage '" + (stage() / "dir.png").string() +
           "': a directory that ferry did not stage has that name; it is left alone (remove it and "
           "run again)"},
      {"no replacer", at(R"(<img src="{O}/media/p.png" />)"), true,
       "reply: the blog gave no replacer for 'p.png'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set only for the last case, since the override is never undone.
    if (c.no_replacer) blog.override_attach(kNoStatus);
    StageResult o = run(c.body);
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_EQ(o.failure, c.failure);
    ASSERT_FALSE(o.lines.empty());
    // The last printed line is "오류 발생 " followed by the failure message with its "kind: " prefix
    // removed.
    EXPECT_EQ("오류 발생 " + o.failure.substr(o.failure.find(": ") + 2), o.lines.back());
  }
}

TEST_F(MediaStage, EmptyReplacerRemovesTheMarkupAndTheStageGoesOn) {
  // A reply with status 200 but an empty replacer.
  blog.override_attach(Reply{200, R"({"tistory":{"replacer":"","url":"u","status":"200"}})"});
  StageResult o =
      run(at(R"(A<span class="fr-video"><source src="{O}/media/clip.mp4">)"
             R"(<a image_url="{O}/media/thumb.jpg"></a></span>B<img src="{O}/media/p.png" />C)"));
  // Replacing with the empty string drops both the video span and the img tag, leaving only the
  // text around them.
  EXPECT_EQ(o.body, "ABC");
  // The empty replacer is printed as an empty line where the replacer would stand.
  EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", "", "Contents 내용 수정", ""}));
  EXPECT_EQ(staged(), Texts{});
  EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(MediaStage, UnrequestableAddressesFailTheirDownload) {
  // A plain HTTP host that serves as a check that none of these addresses ever reaches it.
  PlainHost plain(context);
  const std::string no_scheme = " failed: not an absolute address (it names no scheme)";
  struct Case {
    std::string address;
    std::string name;     // the empty file left staged
    std::string failure;  // what the download's failure says after "GET <address>"
  } cases[] = {
      {"file:///etc/hostname", "hostname",
       " failed: Protocol \"file\" not supported or disabled in libcurl"},
      {"//127.0.0.1:" + std::to_string(server.port()) + "/media/x.png", "x.png", no_scheme},
      {"data:image/png;base64,AAAA", "png;base64,AAAA", no_scheme},
      {"x.png", "x.png", no_scheme},
      {"media/x.png", "x.png", no_scheme},
      // Relative as well (no scheme), though a client that guesses one would reach `plain`.
      {"127.0.0.1:" + std::to_string(plain.port()) + "/media/x.png", "x.png", no_scheme},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    fs::remove_all(stage());
    server.clear();
    StageResult o = run("<p>x</p><img src=\"" + c.address + "\" />");
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_EQ(o.lines, Texts{"오류 발생 GET " + c.address + c.failure});
    EXPECT_EQ(o.failure, "network: GET " + c.address + c.failure);
    EXPECT_EQ(staged(), Texts{c.name});
    EXPECT_EQ(read_file(stage() / c.name), "");
    // None of these addresses reaches the HTTPS server either.
    EXPECT_EQ(received(), Texts{});
    EXPECT_TRUE(pauses.empty());
  }
  EXPECT_EQ(plain.hits(), 0);
  EXPECT_TRUE(blog.attachments().empty());

  // A preview address that cannot be requested fails the same way, after the video came down.
  fs::remove_all(stage());
  // The video downloads first; only then does its preview address fail.
  StageResult o = run(at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
                         R"(<a image_url="data:image/gif;base64,R0lG"></a></span>)"));
  EXPECT_EQ(o.body, std::nullopt);
  EXPECT_EQ(o.lines,
            (Texts{"clip.mp4 clip.gif", "오류 발생 GET data:image/gif;base64,R0lG" + no_scheme}));
  EXPECT_EQ(o.failure, "network: GET data:image/gif;base64,R0lG" + no_scheme);
  EXPECT_EQ(staged(), (Texts{"clip.gif", "clip.mp4"}));
  // The preview's staged file stays empty while the video's file keeps its downloaded bytes.
  EXPECT_EQ(read_file(stage() / "clip.gif"), "");
  EXPECT_EQ(read_file(stage() / "clip.mp4"), kMp4);
}

TEST_F(MediaStage, RedirectToAFileAddressFailsCleanly) {
  server.on("GET", "/media/r.png", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // The redirect target uses the file scheme.
    res.set_header("Location", "file:///etc/hostname");
    res.set_content("moved", "text/plain");
  });
  StageResult o = run(at(R"(<img src="{O}/media/r.png" />)"));
  EXPECT_EQ(o.body, std::nullopt);
  const std::string failure =
      at("GET {O}/media/r.png failed: the reply redirects to file:///etc/hostname whose scheme "
         "\"file\" is not followed (only http and https are)");
  EXPECT_EQ(o.lines, Texts{"오류 발생 " + failure});
  EXPECT_EQ(o.failure, "network: " + failure);
  // The redirect is not followed, so the server sees only the first request.
  EXPECT_EQ(received(), Texts{"GET /media/r.png"});
  EXPECT_EQ(staged(), Texts{"r.png"});
  EXPECT_EQ(read_file(stage() / "r.png"), "");
  EXPECT_TRUE(blog.attachments().empty());
}

TEST_F(MediaStage, NegativeDelayFailsAtTheFirstImagePauseOnly) {
  // A negative delay fails only when a pause is actually taken.
  with_delay(-1);
  const std::string video = at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
                               R"(<a image_url="{O}/media/thumb.jpg"></a></span>)");
  StageResult videos = run(video + "<p>only videos</p>" + video);
  // Videos never pause, so both identical blocks go through. The first replacer covers both spans,
  // and the second upload used number 2 on nothing.
  EXPECT_EQ(videos.body, replacer(1, "clip.gif") + "<p>only videos</p>" + replacer(1, "clip.gif"));

  server.clear();
  StageResult images = run(at(R"(<img src="{O}/media/p.png" /><img src="{O}/media/q.png" />)"));
  EXPECT_EQ(images.body, std::nullopt);
  // p.png's number 3 follows the two uploads from the video run. The failing pause comes right
  // after p.png has been replaced, so q.png is never requested.
  EXPECT_EQ(images.lines, (Texts{replacer(3, "p.png"),
                                 "오류 발생 cannot pause for a negative time (delay = -1)"}));
  // The pause failure carries no kind, which shows as "(no kind)".
  EXPECT_EQ(images.failure, "(no kind) cannot pause for a negative time (delay = -1)");
  EXPECT_EQ(received(), (Texts{"GET /media/p.png", "POST /apis/post/attach"}));
  EXPECT_EQ(staged(), Texts{});
  EXPECT_TRUE(pauses.empty());
}

TEST_F(MediaStage, OnePausePerImageSourceNoneForVideos) {
  with_delay(3);
  const std::string video = at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
                               R"(<a image_url="{O}/media/thumb.jpg"></a></span>)");
  std::string body = video;
  for (int i = 0; i < 4; ++i) body += at("<img src=\"{O}/media/" + std::to_string(i) + ".png\" />");
  body += video + "<img alt=\"no source\" />";
  StageResult o = run(body);
  ASSERT_TRUE(o.body.has_value());
  // There are four image pauses of 3 each. The two videos take none, and neither does the img
  // without a source.
  EXPECT_EQ(pauses, (std::vector<long long>{3, 3, 3, 3}));
}

TEST_F(MediaStage, FailureLinesNeverHoldTheToken) {
  // Because the image download succeeds, only the blog's side can fail.
  PlainHost plain(context);  // serves the image over plain HTTP, so that only the blog's side fails
  const std::string image =
      "<img src=\"http://127.0.0.1:" + std::to_string(plain.port()) + "/p.png\" />";
  // A port where nothing listens, so any request there fails to connect.
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    const char* what;
    std::string blog_origin;
    bool trusted;
    std::string body;
    std::string line;
  } cases[] = {
      {"the blog is unreachable", closed, true, image,
       "오류 발생 POST " + closed +
           "/apis/post/attach?access_token=***&blogName=myblog&output=json*"},
      {"the blog's certificate is not trusted", server.origin(), false, image,
       "오류 발생 POST " + server.origin() + "/apis/post/attach?access_token=***&*"},
      {"a media address carrying the token", server.origin(), true,
       "<img src=\"" + closed + "/p.png?access_token=" + kToken + "\" />",
       "오류 발생 GET " + closed + "/p.png?access_token=****"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings::Settings s = sample_settings();
    s.access_token = kToken;
    settings::ContextConfig r = test_config(c.blog_origin, server.origin(), s, stage());
    // Without the test CA file, the server's certificate is not trusted for this case.
    if (!c.trusted) r.http.ca_file.reset();
    // Each case swaps in a configuration with its own blog origin and the token set.
    context.use(std::move(r));
    // run() checks every printed line for the token, raw and encoded.
    StageResult o = run(c.body);
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_TRUE(lines_match(o.lines, {c.line}));
  }
}

}  // namespace
}  // namespace ferry::testing
