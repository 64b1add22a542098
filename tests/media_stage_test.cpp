// The media stage and the download it uses, against a real HTTPS stand-in that serves both the
// blog API and the media files.
#include "pipeline/media.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pipeline/blog_destination.hpp"
#include "pipeline/download.hpp"
#include "platform/html.hpp"
#include "support/blog_service.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using Reply = BlogService::Reply;
using Texts = std::vector<std::string>;

// A token with characters that the query encoding changes, so that neither form may leak.
const std::string kToken = "s3cr3t+tok/en=42";
// The encoded form of kToken as it appears in a query; run() rejects any printed line that holds
// either this or the raw token.
const std::string kTokenOnWire = "s3cr3t%2Btok%2Fen%3D42";

// These byte strings hold embedded NULs, so each is built from an explicit length; the
// char-pointer constructor alone would stop at the first NUL.
const std::string kPng("\x89PNG\r\n\x1a\n\0\x01\xff\xfe png bytes", 22);
const std::string kJpeg("\xff\xd8\xff\xe0\0\x10JFIF preview", 18);
const std::string kMp4(
    "\0\0\0\x18"
    "ftypmp42 video bytes",
    24);

// A reply to an attachment that lacks `status`, so upload_attachment yields no replacer.
const Reply kNoStatus{200, R"({"tistory":{"replacer":"[##_x_##]","url":"u"}})"};
// The same reply as printed text, which is the line the stage writes when the upload yields no
// replacer.
const std::string kNoStatusLine = R"({"tistory":{"replacer":"[##_x_##]","url":"u"}})";

// The replacer markup that BlogService hands out for its n-th upload. n counts every upload the
// service has taken in the test, across runs, not just within one run.
std::string replacer(int n, const std::string& name) { return BlogService::replacer_for(n, name); }

// `pattern` with "*" standing for any run of characters.
bool glob(std::string_view pattern, std::string_view text) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (text.substr(0, star) != pattern.substr(0, star)) return false;
  std::string_view rest = pattern.substr(star + 1);
  // Tries each split point for the star, with i running up to text.size() so the star may also
  // take the whole remainder. Example: glob("a*c", "abc") matches the prefix "a", then tries "bc"
  // (no) and "c" (yes). Further stars are handled by the recursive call on `rest`.
  for (size_t i = star; i <= text.size(); ++i) {
    if (glob(rest, text.substr(i))) return true;
  }
  return false;
}

::testing::AssertionResult lines_match(const Texts& actual, const Texts& patterns) {
  // Line counts must agree before any pattern is tried; pattern i is matched only against line i.
  bool ok = actual.size() == patterns.size();
  for (size_t i = 0; ok && i < actual.size(); ++i) ok = glob(patterns[i], actual[i]);
  if (ok) return ::testing::AssertionSuccess();
  // On failure both lists are printed, each line in brackets, so empty lines and leading or
  // trailing blanks stay visible.
  auto failure = ::testing::AssertionFailure() << "printed lines:";
  for (const auto& line : actual) failure << "\n  [" << line << "]";
  failure << "\nexpected:";
  for (const auto& line : patterns) failure << "\n  [" << line << "]";
  return failure;
}

// Compresses `data` in one call with cpp-httplib's gzip compressor, so a handler can send a body
// that the client must decode because of its Content-Encoding header.
std::string gzip(const std::string& data) {
  httplib::detail::gzip_compressor compressor;
  std::string out;
  // The `true` marks this chunk as the last, so the output is a complete stream; each output chunk
  // is appended to `out`.
  compressor.compress(data.data(), data.size(), true, [&](const char* bytes, size_t n) {
    out.append(bytes, n);
    return true;
  });
  return out;
}

// Waits until `server` accepts connections. A server stopped before its listening thread got
// going never notices the stop, and joining that thread would hang.
void wait_until_listening(const httplib::Server& server) {
  while (!server.is_running()) std::this_thread::yield();
}

// A plain-HTTP server counting what reaches it: a relative address that the client quietly
// completed with "http://" would land here.
class PlainHost {
 public:
  // `context` is released when the host stops: its connections would keep the server waiting.
  explicit PlainHost(TestContext& context) : context_(context) {
    // Any GET path answers with the image bytes and counts one hit, so a single stray request
    // shows up in hits().
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(kPng, "image/png");
    });
    // Binding first, on loopback and a free port, makes port() valid when the constructor returns,
    // before the listening thread has started.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    wait_until_listening(server_);
  }
  ~PlainHost() {
    context_.release();
    server_.stop();
    // Joining is safe only because the constructor waited for the server to run, so stop() is
    // noticed.
    thread_.join();
  }
  int port() const { return port_; }
  int hits() const { return hits_; }

 private:
  TestContext& context_;
  httplib::Server server_;
  int port_ = 0;
  // Atomic because the handler increments it on the server's thread while the test reads it on its
  // own.
  std::atomic<int> hits_{0};
  std::thread thread_;
};

// The outcome of one stage run: `body` is empty when rehost_media gave no result, `lines` are what
// went to standard output, and `kept` are the media left at their address.
struct StageResult {
  std::optional<std::string> body;
  Texts lines;
  std::vector<pipeline::KeptMedium> kept;
  std::string err;  // what went to standard error
};

// Collects what is written to std::cerr while it lives.
class StderrCapture {
 public:
  // Points std::cerr at the string stream's buffer and keeps the previous buffer for the
  // destructor to restore.
  StderrCapture() : previous_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(previous_); }
  // Not copyable, since restoring std::cerr is tied to exactly one object's lifetime.
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string str() const { return buffer_.str(); }

 private:
  // Declared before previous_ because members are built in declaration order, and previous_'s
  // initializer already uses this stream's buffer.
  std::ostringstream buffer_;
  std::streambuf* previous_;
};

class MediaStage : public ::testing::Test {
 protected:
  // `blog` is built from `server`, which is declared before it and so already exists at that
  // point.
  MediaStage() : blog(server, kToken) {
    wait_until_listening(server.server());
    settings::Settings s = sample_settings();
    s.access_token = kToken;
    // The fixture's delay of 7 is what VideoAndImageAreRehostedInOrder expects as its single
    // pause; use() and with_delay() start again from sample_settings() instead.
    s.delay = 7;
    use(s);
    // Media: every path under /media/ that a case does not serve itself is a PNG.
    server.fallback([](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPng, "image/png");
    });
    serve("/media/clip.mp4", kMp4, "video/mp4");
    serve("/media/thumb.jpg", kJpeg, "image/jpeg");
  }
  // Releasing the context first drops its connections before the members are destroyed, so the
  // server is not kept waiting.
  ~MediaStage() override { context.release(); }

  // Each call replaces the context's whole configuration. The token is forced to kToken, and both
  // origins passed to test_config are this server's. The staging directory defaults to stage().
  void use(settings::Settings s, const fs::path& staging = {}) {
    s.access_token = kToken;
    settings::ContextConfig r =
        test_config(server.origin(), server.origin(), s, staging.empty() ? stage() : staging);
    // The sleep is only recorded, so `pauses` lists every delay asked for and no test actually
    // waits.
    r.sleep = [this](long long seconds) { pauses.push_back(seconds); };
    context.use(std::move(r));
  }

  // Starts from sample_settings(), so the fixture's delay of 7 does not carry over.
  void with_delay(long long delay) {
    settings::Settings s = sample_settings();
    s.delay = delay;
    use(s);
  }

  // A later registration for the same path is how a test replaces these defaults, as BodyShape
  // does for the videos.
  void serve(const std::string& path, std::string bytes, std::string type = "image/png",
             int status = 200) {
    // Captures by value, since the handler runs long after this call returns.
    server.on("GET", path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(bytes, type.c_str());
    });
  }

  // The staging directory in use unless use() was given another one.
  fs::path stage() const { return root / "stage"; }

  // "{O}" in `text` stands for the stand-in's origin.
  std::string at(std::string text) const {
    // Each occurrence is replaced in turn and the search resumes where the replacement was placed.
    // For example, "x{O}/a" becomes "x" + origin + "/a".
    for (size_t i = text.find("{O}"); i != std::string::npos; i = text.find("{O}", i)) {
      text.replace(i, 3, server.origin());
    }
    return text;
  }

  // Captures stdout and stderr only for the stage itself. `body` and `kept` are filled only when
  // rehost_media returns a value, so a failed stage leaves body as nullopt.
  StageResult run(const std::string& body, const pipeline::MediaOptions& options = {}) {
    StdoutCapture out;
    StderrCapture err;
    StageResult outcome;
    pipeline::BlogDestination destination(context);
    if (auto rehosted = pipeline::rehost_media(context, destination, body, options)) {
      outcome.body = std::move(rehosted->body);
      outcome.kept = std::move(rehosted->kept);
    }
    outcome.lines = out.lines();
    outcome.err = err.str();
    // Every run checks all printed lines for the token, raw and encoded, so every test also
    // asserts that the token never leaks.
    for (const auto& line : outcome.lines) {
      EXPECT_EQ(line.find(kToken), std::string::npos) << line;
      EXPECT_EQ(line.find(kTokenOnWire), std::string::npos) << line;
    }
    return outcome;
  }

  // What the stand-in received, in order: "GET <target>" for media, "POST <path>" for the API.
  Texts received() const {
    Texts out;
    for (const auto& r : server.requests()) {
      // GET shows the full target, query included, because media queries matter. POST shows only
      // the path, leaving out the API call's query with its token.
      out.push_back(r.method + " " + (r.method == "GET" ? r.target : r.path));
    }
    return out;
  }

  // The names of the files in the staging directory, sorted; none when it does not exist.
  Texts staged() const { return names_in(stage()); }

  // Sorted because directory_iterator yields entries in no fixed order; a missing directory gives
  // an empty list instead of throwing.
  static Texts names_in(const fs::path& dir) {
    Texts names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  StandIn server;
  BlogService blog;
  TempDir root;
  // The seconds passed to the recorded sleep, one entry per pause, in order.
  std::vector<long long> pauses;
  // Declared last, so it is destroyed first, after the destructor body has released it.
  TestContext context;
};

TEST_F(MediaStage, VideoAndImageAreRehostedInOrder) {
  const std::string block = at(
      "<span class=\"fr-video fr-dvb fr-draggable\" contenteditable=\"false\"><video controls>\n"
      "<source src=\"{O}/media/clip.mp4?w=1\" type=\"video/mp4\">\n"
      "</video><a class=\"fr-file\" image_url=\"{O}/media/thumb.jpg\" href=\"#\">clip</a></span>");
  const std::string tag = at(R"(<img src="{O}/media/photo.png?type=w_580" alt="사진" />)");
  serve("/media/photo.png", kPng);

  StageResult o = run("<p>앞</p>" + block + "<p>중간</p>" + tag + "<p>끝</p>");

  // The video's source is fetched first, then its preview, then the preview is uploaded. Only
  // after that does the image come down and go up. The video file itself is never uploaded.
  EXPECT_EQ(received(),
            (Texts{"GET /media/clip.mp4?w=1", "GET /media/thumb.jpg", "POST /apis/post/attach",
                   "GET /media/photo.png?type=w_580", "POST /apis/post/attach"}));
  ASSERT_TRUE(o.body.has_value());
  EXPECT_EQ(*o.body, "<p>앞</p>" + replacer(1, "clip.gif") + "<p>중간</p>" +
                         replacer(2, "photo.png") + "<p>끝</p>");
  // A video turn prints "<local> <preview>" and then its replacer; the fixed third line follows
  // the video's replacement, and the image turn prints only its replacer.
  EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", replacer(1, "clip.gif"),
                                    "Contents 내용 수정", replacer(2, "photo.png")}));
  // Nothing stays staged once each upload has been replaced into the body.
  EXPECT_EQ(staged(), Texts{});
  // Exactly one pause, of the configured 7, for the one image source; the video takes none.
  EXPECT_EQ(pauses, (std::vector<long long>{7}));

  // The preview and the image went up under their bare names with their bytes; the video never.
  auto attached = blog.attachments();
  ASSERT_EQ(attached.size(), 2u);
  EXPECT_EQ(attached[0].file_name, "clip.gif");
  EXPECT_EQ(attached[0].bytes, kJpeg);
  EXPECT_EQ(attached[1].file_name, "photo.png");
  EXPECT_EQ(attached[1].bytes, kPng);

  // Media requests carry neither the configured User-agent nor cookies.
  for (const auto& r : server.requests()) {
    if (r.method != "GET") continue;
    // Media fetches must not present the configured User-agent.
    EXPECT_NE(r.header("User-Agent"), sample_settings().agent) << r.target;
    EXPECT_FALSE(r.has_header("Cookie")) << r.target;
  }
}

// One body shape: "{O}" in the texts stands for the stand-in's origin.
struct Shape {
  // The shape's name, used as the test name and by PrintTo.
  const char* name;
  std::string body;
  Texts requests;
  // nullopt when the stage is expected to fail.
  std::optional<std::string> result;
  Texts lines;
  Texts staged;
  // How many pauses are expected, one for each image source taken.
  size_t pauses;
};

const std::string kBareVideo =
    R"(<span class="fr-video"><video></video><a image_url="{O}/media/thumb.jpg">v</a></span>)";
const std::string kNoPreview =
    R"(<span class="fr-video"><video><source src="{O}/media/clip.mp4"></video></span>)";
const std::string kTwoSources =
    R"(<span class="fr-video"><video><source src="{O}/media/a.mp4"><source src="{O}/media/b.mp4">)"
    R"(</video><a image_url="{O}/media/thumb.jpg">v</a></span>)";
const std::string kSameTag = R"(<img src="{O}/media/p.png" />)";
const std::string kImageInVideo =
    R"(<span class="fr-video"><video><source src="{O}/media/clip.mp4"></video>)"
    R"(<a image_url="{O}/media/thumb.jpg"><img src="{O}/media/i.png" /></a></span>)";
const std::string kUntouched =
    "<img alt=\"no source\" /><img src=\"\" /><img alt=\"two\nlines\" src=\"{O}/media/p.png\" />";

// VideoWithoutSources asks for nothing and leaves the body alone. VideoWithoutPreview downloads
// the video, then fails for lack of an image_url and leaves it staged. In TwoSources each source
// takes a turn and uploads, but the second replacer finds no markup left. In SameTag the first
// upload replaces both identical tags and the second tag still uploads. An img inside a video
// still takes its own turn. Img tags with no src, an empty src or a line break inside are
// untouched.
const Shape kShapes[] = {
    {"VideoWithoutSources", "<p>a</p>" + kBareVideo, {}, "<p>a</p>" + kBareVideo, {}, {}, 0},
    {"VideoWithoutPreview",
     "<p>a</p>" + kNoPreview,
     {"GET /media/clip.mp4"},
     std::nullopt,
     {"clip.mp4 clip.gif", "오류 발생 *image_url*"},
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

// Lets googletest print a parameter as its name instead of dumping its bytes.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// A value-parameterised test that keeps all of MediaStage's helpers.
class BodyShape : public MediaStage, public ::testing::WithParamInterface<Shape> {};

TEST_P(BodyShape, IsRehostedAsItsMediaDemand) {
  const Shape& c = GetParam();
  // Serves the two sources of kTwoSources as video; other shapes never ask for them.
  serve("/media/a.mp4", kMp4, "video/mp4");
  serve("/media/b.mp4", kMp4, "video/mp4");
  // Resets the delay to sample_settings()' value, so the fixture's 7 does not apply here.
  use(sample_settings());
  StageResult o = run(at(c.body));
  EXPECT_EQ(received(), c.requests);
  // The expected body also goes through at(), because it may hold "{O}".
  EXPECT_EQ(o.body, c.result ? std::optional(at(*c.result)) : std::nullopt);
  EXPECT_TRUE(lines_match(o.lines, c.lines));
  EXPECT_EQ(staged(), c.staged);
  EXPECT_EQ(pauses.size(), c.pauses);
}

// Each instance is named after shape.name, which must therefore be a valid test name.
INSTANTIATE_TEST_SUITE_P(Media, BodyShape, ::testing::ValuesIn(kShapes),
                         [](const auto& shape) { return std::string(shape.param.name); });

TEST_F(MediaStage, UnsafeLocalNamesStayInsideTheStagingDirectory) {
  // The last segments here are empty, "." or "..", or hold a backslash or a colon; one has a "/"
  // only in its query and one is an encoded "..". None may lead to a file outside the staging
  // directory or named with a separator.
  const char* addresses[] = {
      "{O}/media/",        "{O}/media/..",           "{O}/media/.",      "{O}/media/a\\b.png",
      "{O}/media/c:x.png", "{O}/media/x.png?up=/..", "{O}/media/%2e%2e",
  };
  for (const char* address : addresses) {
    SCOPED_TRACE(address);
    TempDir parent;
    // A fresh parent per address, so names_in(parent) can show that nothing was written beside the
    // staging directory.
    use(sample_settings(), parent / "stage");
    // Without a replacer the staged file stays where it was written.
    blog.override_attach(kNoStatus);
    // Recorded requests start afresh, so requests_to sees only this address's upload.
    server.clear();
    StageResult o = run(at(std::string("<img src=\"") + address + "\" />"));
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_TRUE(lines_match(o.lines, {kNoStatusLine, "오류 발생 *"}));
    // Only the staging directory itself exists in the parent; no file escaped into it.
    EXPECT_EQ(names_in(parent.path()), Texts{"stage"});
    Texts names = names_in(parent / "stage");
    ASSERT_EQ(names.size(), 1u);
    const std::string& name = names[0];
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    // Whatever name the stage chose for this file, it holds no path separator or colon.
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    EXPECT_EQ(read_file(parent / "stage" / name), kPng);
    auto uploads = server.requests_to("/apis/post/attach");
    ASSERT_EQ(uploads.size(), 1u);
    ASSERT_EQ(uploads[0].parts.size(), 1u);
    // The uploaded part carries the same name as the staged file.
    EXPECT_EQ(uploads[0].parts[0].filename, name);
  }

  // A video's preview follows the name in use.
  for (const char* address : {"{O}/media/v/", "{O}/media/c:x.mp4", "{O}/media/..\\clip.mp4"}) {
    SCOPED_TRACE(address);
    TempDir parent;
    use(sample_settings(), parent / "stage");
    blog.override_attach(kNoStatus);
    StageResult o = run(at(std::string("<span class=\"fr-video\"><source src=\"") + address +
                           "\"><a image_url=\"{O}/media/thumb.jpg\"></a></span>"));
    EXPECT_EQ(o.body, std::nullopt);
    ASSERT_EQ(o.lines.size(), 4u);
    EXPECT_TRUE(lines_match({o.lines.begin() + 1, o.lines.end()},
                            {kNoStatusLine, "Contents 내용 수정", "오류 발생 *"}));
    EXPECT_EQ(names_in(parent.path()), Texts{"stage"});
    // The first line is "<local> <preview>", split at the first blank to learn both names.
    size_t blank = o.lines[0].find(' ');
    ASSERT_NE(blank, std::string::npos);
    std::string local = o.lines[0].substr(0, blank), preview = o.lines[0].substr(blank + 1);
    Texts expected{local, preview};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(parent / "stage"), expected);
    // The preview is saved under a ".gif" name even though the JPEG bytes were served.
    EXPECT_EQ(preview.substr(preview.size() - 4), ".gif");
    for (const std::string& name : {local, preview}) {
      EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    }
    EXPECT_EQ(read_file(parent / "stage" / preview), kJpeg);
  }
}

TEST_F(MediaStage, AnEncodedMediumGoesUpDecoded) {
  // Well over 4000 bytes, enough for compression to change the bytes on the wire.
  const std::string original = kPng + std::string(4000, 'z') + "tail";
  server.on("GET", "/media/packed.png", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(original), "image/png");
  });
  // The served body is gzip-compressed with a matching Content-Encoding header.
  StageResult o = run(at(R"(<img src="{O}/media/packed.png" />)"));
  EXPECT_EQ(o.body, replacer(1, "packed.png"));
  auto attached = blog.attachments();
  ASSERT_EQ(attached.size(), 1u);
  // The upload holds the decoded bytes, not the compressed ones.
  EXPECT_EQ(attached[0].bytes, original);
  EXPECT_EQ(staged(), Texts{});
}

// An error page is no medium: whatever the status, without keeping nothing goes up and the stage
// ends at that medium, its staged file left empty. Keeping changes only 404 and 410.
TEST_F(MediaStage, AnErrorStatusFailsTheMediumAndNothingGoesUp) {
  // keep corresponds to MediaOptions' first field, passed as {c.keep} below. Only 404 and 410 are
  // exempt when it is set, so 403, 500 and 400 with keep=true must still fail here.
  struct Case {
    int status;
    bool keep;
  } cases[] = {{404, false}, {410, false}, {403, false}, {500, false},
               {503, false}, {403, true},  {500, true},  {400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.keep ? " keeping missing media" : ""));
    // Each case starts without a staging directory, so staged() shows only what this case left.
    fs::remove_all(stage());
    server.clear();
    serve("/media/gone.png", "<html><body>Not here</body></html>", "text/html", c.status);
    StageResult o =
        run(at(R"(<img src="{O}/media/gone.png?access_token=abc" /><img src="{O}/media/p.png" />)"),
            {c.keep});
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_EQ(o.lines,
              (Texts{at("오류 발생 GET {O}/media/gone.png?access_token=*** failed: the server "
                        "answered with status ") +
                     std::to_string(c.status)}));
    // The second image is never requested: the stage stops at the first failing medium.
    EXPECT_EQ(received(), Texts{"GET /media/gone.png?access_token=abc"});
    EXPECT_EQ(staged(), Texts{"gone.png"});
    // The file is created before the reply is checked, and an error reply leaves it empty.
    EXPECT_EQ(read_file(stage() / "gone.png"), "");
    EXPECT_TRUE(blog.attachments().empty());
    // No pause, since the pause follows a successful image upload and none happened.
    EXPECT_TRUE(pauses.empty());
    // Nothing goes to stderr; the failure is reported only on stdout.
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(MediaStage, MissingMediaCanBeLeftAtTheirAddress) {
  const std::string gone_image = at(R"(<img src="{O}/media/gone.png" />)");
  const std::string gone_video = at(R"(<span class="fr-video"><source src="{O}/media/lost.mp4">)"
                                    R"(<a image_url="{O}/media/thumb.jpg"></a></span>)");
  const std::string gone_preview = at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
                                      R"(<a image_url="{O}/media/lost.jpg"></a></span>)");
  const std::string body = "<p>a</p>" + gone_image + at(R"(<img src="{O}/media/p.png" />)") +
                           gone_video + gone_preview + gone_image;
  // 404 and 410 are the two statuses that keeping treats as gone.
  for (int status : {404, 410}) {
    SCOPED_TRACE(status);
    server.clear();
    pauses.clear();
    for (const char* path : {"/media/gone.png", "/media/lost.mp4", "/media/lost.jpg"}) {
      serve(path, "<html>gone</html>", "text/html", status);
    }
    StageResult o = run(body, {true});
    // Videos are handled before images. lost.mp4 fails, so its preview is never fetched. clip.mp4
    // comes down, but its preview lost.jpg fails and nothing is uploaded. Then the images follow,
    // and gone.png is requested again for its second tag.
    EXPECT_EQ(received(), (Texts{"GET /media/lost.mp4", "GET /media/clip.mp4",
                                 "GET /media/lost.jpg", "GET /media/gone.png", "GET /media/p.png",
                                 "POST /apis/post/attach", "GET /media/gone.png"}));
    // The 410 pass uploads p.png as the service's second attachment, because the 404 pass already
    // made the first.
    const std::string attached = replacer(status == 404 ? 1 : 2, "p.png");
    // Kept media stay in the body as written; only the reachable image is replaced.
    EXPECT_EQ(o.body, "<p>a</p>" + gone_image + attached + gone_video + gone_preview + gone_image);
    EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", attached}));
    const std::string s = " (" + std::to_string(status) + ")";
    // Three entries for four failed fetches: the second gone.png adds none. They are listed in the
    // order they were first met.
    ASSERT_EQ(o.kept.size(), 3u);
    EXPECT_EQ(o.kept[0].address, at("{O}/media/lost.mp4"));
    EXPECT_EQ(o.kept[1].address, at("{O}/media/lost.jpg"));
    EXPECT_EQ(o.kept[2].address, at("{O}/media/gone.png"));
    EXPECT_EQ(o.kept[2].status, status);
    // One warning line on stderr names every kept address with its status.
    EXPECT_EQ(o.err, at("ferry: warning: media left at their original address, gone from their "
                        "host: {O}/media/lost.mp4") +
                         s + at(", {O}/media/lost.jpg") + s + at(", {O}/media/gone.png") + s +
                         "\n");
    EXPECT_EQ(staged(), Texts{});
    EXPECT_EQ(pauses.size(), 3u) << "one per image source, kept or not";
  }
}

// The addresses stand in the body as the serialiser writes them, with "&" as "&amp;" and the
// like; they are requested, and their files named, by what they stand for, while the markup
// that is searched and replaced stays as written.
TEST_F(MediaStage, AddressesAreRequestedAsThePageMeansThem) {
  struct Case {
    // Each case pairs markup with the request it must produce. Named references are decoded and
    // percent-encoded where a URL needs it, such as "&lt;" to "%3C"; "&amp;amp;" loses only one
    // level; "&#0;" becomes U+FFFD. Unknown names like "&copy;", and references without a
    // semicolon or in upper case, stay literal. Non-ASCII is sent as percent-encoded UTF-8.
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
  // Counts uploads across every case, because the service numbers its replacers over the whole
  // test.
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
  // Reserialising the parsed page writes each "&" in an attribute as "&amp;", which the next
  // assertion confirms.
  std::string body = page.first("div", "class", "post_article")->outer_html();
  ASSERT_NE(body.find("?x=1&amp;y=2"), std::string::npos) << body;
  server.clear();
  StageResult o = run(body);
  EXPECT_EQ(received(), (Texts{"GET /media/clip.mp4?a=1&b=2", "GET /media/thumb.jpg?s=1&t=2",
                               "POST /apis/post/attach", "GET /media/p.png?x=1&y=2",
                               "POST /apis/post/attach"}));
  // The two replacers continue the service's count after the cases above.
  EXPECT_EQ(o.body, "<div class=\"post_article\">" + replacer(uploads + 1, "clip.gif") +
                        replacer(uploads + 2, "p.png") + "</div>");
}

TEST_F(MediaStage, NoReplacerEndsTheStageAndLeavesTheFilesStaged) {
  // Every upload in both parts gets a reply with no status, so no replacer.
  blog.override_attach(kNoStatus);
  {
    SCOPED_TRACE("image");
    StageResult o = run(at(R"(<img src="{O}/media/p.png" /><img src="{O}/media/q.png" />)"));
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_TRUE(lines_match(o.lines, {kNoStatusLine, "오류 발생 *p.png*"}));
    EXPECT_EQ(received(), (Texts{"GET /media/p.png", "POST /apis/post/attach"}));
    // p.png stays staged and q.png is never requested; no pause happens because none follows a
    // failed upload.
    EXPECT_EQ(staged(), Texts{"p.png"});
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
    EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", kNoStatusLine, "Contents 내용 수정",
                                      "오류 발생 *clip.gif*"}));
    EXPECT_EQ(received(),
              (Texts{"GET /media/clip.mp4", "GET /media/thumb.jpg", "POST /apis/post/attach"}));
    // Both the video and its preview stay staged when the preview's upload gives no replacer.
    EXPECT_EQ(staged(), (Texts{"clip.gif", "clip.mp4"}));
  }
}

TEST_F(MediaStage, EmptyReplacerRemovesTheMarkupAndTheStageGoesOn) {
  // A reply with status but an empty replacer.
  blog.override_attach(Reply{200, R"({"tistory":{"replacer":"","url":"u","status":"200"}})"});
  StageResult o =
      run(at(R"(A<span class="fr-video"><source src="{O}/media/clip.mp4">)"
             R"(<a image_url="{O}/media/thumb.jpg"></a></span>B<img src="{O}/media/p.png" />C)"));
  // An empty replacer removes each medium's markup and the stage carries on to the end.
  EXPECT_EQ(o.body, "ABC");
  // Each replacer line is printed even when empty.
  EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", "", "Contents 내용 수정", ""}));
  EXPECT_EQ(staged(), Texts{});
  EXPECT_EQ(pauses.size(), 1u);
}

TEST_F(MediaStage, UnrequestableAddressesFailTheirDownload) {
  // A plain-HTTP host on loopback, to show that no address below is quietly given a scheme and
  // fetched.
  PlainHost plain(context);
  struct Case {
    std::string address;
    std::string name;  // the empty file left staged
  } cases[] = {
      {"file:///etc/hostname", "hostname"},
      {"//127.0.0.1:" + std::to_string(server.port()) + "/media/x.png", "x.png"},
      {"data:image/png;base64,AAAA", "png;base64,AAAA"},
      {"x.png", "x.png"},
      {"media/x.png", "x.png"},
      // Relative as well (no scheme), though a client that guesses one would reach `plain`.
      {"127.0.0.1:" + std::to_string(plain.port()) + "/media/x.png", "x.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    fs::remove_all(stage());
    server.clear();
    StageResult o = run("<p>x</p><img src=\"" + c.address + "\" />");
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_TRUE(lines_match(o.lines, {"오류 발생 *"}));
    // The empty local file is created before the address is refused, and it is left behind.
    EXPECT_EQ(staged(), Texts{c.name});
    EXPECT_EQ(read_file(stage() / c.name), "");
    EXPECT_EQ(received(), Texts{});
    EXPECT_TRUE(pauses.empty());
  }
  // Checked after all cases: not one guessed-scheme request reached the plain host.
  EXPECT_EQ(plain.hits(), 0);
  EXPECT_TRUE(blog.attachments().empty());

  // A preview address that cannot be requested fails the same way, after the video came down.
  fs::remove_all(stage());
  StageResult o = run(at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
                         R"(<a image_url="data:image/gif;base64,R0lG"></a></span>)"));
  EXPECT_EQ(o.body, std::nullopt);
  EXPECT_TRUE(lines_match(o.lines, {"clip.mp4 clip.gif", "오류 발생 *"}));
  // The video came down in full, while the preview's file stays empty.
  EXPECT_EQ(staged(), (Texts{"clip.gif", "clip.mp4"}));
  EXPECT_EQ(read_file(stage() / "clip.gif"), "");
  EXPECT_EQ(read_file(stage() / "clip.mp4"), kMp4);
}

TEST_F(MediaStage, RedirectToAFileAddressFailsCleanly) {
  // A redirect whose Location is a file: address; following it must fail, not read a local file.
  server.on("GET", "/media/r.png", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "file:///etc/hostname");
    res.set_content("moved", "text/plain");
  });
  StageResult o = run(at(R"(<img src="{O}/media/r.png" />)"));
  EXPECT_EQ(o.body, std::nullopt);
  EXPECT_TRUE(lines_match(o.lines, {"오류 발생 *"}));
  // Only the first request is made; the redirect is not followed to a file.
  EXPECT_EQ(received(), Texts{"GET /media/r.png"});
  EXPECT_EQ(staged(), Texts{"r.png"});
  EXPECT_EQ(read_file(stage() / "r.png"), "");
  EXPECT_TRUE(blog.attachments().empty());
}

TEST_F(MediaStage, NegativeDelayFailsAtTheFirstImagePauseOnly) {
  with_delay(-1);
  const std::string video = at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
                               R"(<a image_url="{O}/media/thumb.jpg"></a></span>)");
  StageResult videos = run(video + "<p>only videos</p>" + video);
  // Both identical video blocks are replaced by the first upload's replacer, and videos never
  // pause, so the negative delay does no harm here.
  EXPECT_EQ(videos.body, replacer(1, "clip.gif") + "<p>only videos</p>" + replacer(1, "clip.gif"));

  server.clear();
  StageResult images = run(at(R"(<img src="{O}/media/p.png" /><img src="{O}/media/q.png" />)"));
  EXPECT_EQ(images.body, std::nullopt);
  // The first image is uploaded as the third attachment, after the two video uploads. The pause
  // after it then fails and names the -1.
  EXPECT_TRUE(lines_match(images.lines, {replacer(3, "p.png"), "오류 발생 *-1*"}));
  EXPECT_EQ(received(), (Texts{"GET /media/p.png", "POST /apis/post/attach"}));
  // p.png was removed after its upload, and q.png never started.
  EXPECT_EQ(staged(), Texts{});
  // The negative delay is refused before the sleep, so the recorder sees nothing.
  EXPECT_TRUE(pauses.empty());
}

TEST_F(MediaStage, OnePausePerImageSourceNoneForVideos) {
  with_delay(3);
  const std::string video = at(R"(<span class="fr-video"><source src="{O}/media/clip.mp4">)"
                               R"(<a image_url="{O}/media/thumb.jpg"></a></span>)");
  std::string body = video;
  for (int i = 0; i < 4; ++i) body += at("<img src=\"{O}/media/" + std::to_string(i) + ".png\" />");
  // The second video and the img without a src add no pauses.
  body += video + "<img alt=\"no source\" />";
  StageResult o = run(body);
  ASSERT_TRUE(o.body.has_value());
  // Four pauses of 3 seconds, one per image source, for the four numbered images only.
  EXPECT_EQ(pauses, (std::vector<long long>{3, 3, 3, 3}));
}

TEST_F(MediaStage, MissingStagingDirectoryIsCreated) {
  // Three missing levels that the stage must create.
  fs::path nested = root / "a" / "b" / "stage";
  use(sample_settings(), nested);
  StageResult o = run(at(R"(<img src="{O}/media/p.png" />)"));
  EXPECT_EQ(o.body, replacer(1, "p.png"));
  EXPECT_TRUE(fs::is_directory(nested));
  // Only the owner may read, write or enter the created directory.
  EXPECT_EQ(fs::status(nested).permissions(), fs::perms::owner_all) << "private to the user";
  // Empty afterwards, since the one staged file was removed after its upload.
  EXPECT_EQ(names_in(nested), Texts{});
}

// What someone else put in the staging directory is never written through, clobbered or
// removed: the medium fails, naming what is in the way.
TEST_F(MediaStage, WhatIsPlantedInTheStagingDirectoryIsLeftAlone) {
  TempDir outside;
  const fs::path secret = outside.write("secret.txt", "keep me");
  const fs::path would_be = outside / "created.png";
  fs::create_directories(stage());
  // Four kinds of entry planted in the staging directory: a symlink to a file outside, a dangling
  // symlink, a second hard link to that file, and a directory, each under a medium's name.
  fs::create_symlink(secret, stage() / "link.png");
  fs::create_symlink(would_be, stage() / "dangling.png");
  fs::create_hard_link(secret, stage() / "hard.png");
  fs::create_directory(stage() / "dir.png");
  struct Case {
    const char* name;
    const char* kind;
  } cases[] = {{"link.png", "a symbolic link"},
               {"dangling.png", "a symbolic link"},
               {"hard.png", "a file with other links"},
               {"dir.png", "a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear();
    StageResult o = run(at("<img src=\"{O}/media/") + c.name + "\" />");
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_EQ(o.lines,
              Texts{"오류 발생 cannot stage '" + (stage() / c.name).string() + "': " + c.kind +
                    " that ferry did not stage has that name; it is left alone (remove "
                    "it and run again)"});
    // The planted name is refused before any request is sent.
    EXPECT_EQ(received(), Texts{});
  }
  EXPECT_EQ(read_file(secret), "keep me");
  // The dangling link's target was never created through it.
  EXPECT_FALSE(fs::exists(would_be));
  EXPECT_EQ(fs::read_symlink(stage() / "link.png"), secret);
  EXPECT_EQ(fs::read_symlink(stage() / "dangling.png"), would_be);
  // Two links to the secret: the original and the planted one, still in place.
  EXPECT_EQ(fs::hard_link_count(secret), 2u);
  EXPECT_TRUE(fs::is_directory(stage() / "dir.png"));
  EXPECT_TRUE(blog.attachments().empty());
}

TEST_F(MediaStage, ALeftoverOfAnEarlierFailureIsReplaced) {
  fs::create_directories(stage());
  // A regular file with a single link, like one left by a failed run. Unlike the planted entries,
  // it may be overwritten.
  std::FILE* leftover = std::fopen((stage() / "p.png").c_str(), "wb");
  ASSERT_NE(leftover, nullptr);
  std::fputs("half a file from a run that failed", leftover);
  std::fclose(leftover);
  StageResult o = run(at(R"(<img src="{O}/media/p.png" />)"));
  EXPECT_EQ(o.body, replacer(1, "p.png"));
  ASSERT_EQ(blog.attachments().size(), 1u);
  // The upload holds the fresh download, not the leftover text.
  EXPECT_EQ(blog.attachments()[0].bytes, kPng);
  EXPECT_EQ(staged(), Texts{});
}

TEST_F(MediaStage, AStagingDirectoryThatIsALinkIsRefused) {
  TempDir outside;
  // The staging path itself is a link to a directory outside.
  fs::create_directory_symlink(outside.path(), stage());
  StageResult o = run(at(R"(<img src="{O}/media/p.png" />)"));
  EXPECT_EQ(o.body, std::nullopt);
  EXPECT_EQ(o.lines, Texts{"오류 발생 the staging directory '" + stage().string() +
                           "' is a symbolic link; media are staged only in a real directory "
                           "(remove the link, and ferry creates the directory)"});
  EXPECT_EQ(received(), Texts{});
  EXPECT_TRUE(fs::is_symlink(stage()));
  // Nothing was written through the link into the directory it points to.
  EXPECT_EQ(names_in(outside.path()), Texts{});
}

// While the image goes up, something else takes its staged file's name: that is not removed.
TEST_F(MediaStage, OnlyTheFileTheStageCreatedIsRemoved) {
  TempDir outside;
  const fs::path secret = outside.write("secret.txt", "keep me");
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "another file");
    fs::remove_all(stage());
    // The upload handler swaps the staged file for a link or another file while the upload is in
    // flight.
    server.on("POST", "/apis/post/attach", [&](const httplib::Request&, httplib::Response& res) {
      fs::remove(stage() / "p.png");
      if (link) {
        fs::create_symlink(secret, stage() / "p.png");
      } else {
        std::FILE* other = std::fopen((stage() / "p.png").c_str(), "wb");
        std::fputs("someone else's", other);
        std::fclose(other);
      }
      res.set_content(R"({"tistory":{"status":"200","replacer":"[##_r_##]","url":"u"}})",
                      "application/json");
    });
    StageResult o = run(at(R"(<img src="{O}/media/p.png" />)"));
    EXPECT_EQ(o.body, std::nullopt);
    // The replacer is printed first; the stage fails only when it goes to remove the staged file.
    EXPECT_EQ(o.lines, (Texts{"[##_r_##]", "오류 발생 cannot remove the staged file '" +
                                               (stage() / "p.png").string() +
                                               "': something else has taken its name; it is "
                                               "left alone"}));
    // What took the name is still there, unchanged.
    EXPECT_EQ(fs::is_symlink(stage() / "p.png"), link);
    if (!link) {
      EXPECT_EQ(read_file(stage() / "p.png"), "someone else's");
    }
  }
  EXPECT_EQ(read_file(secret), "keep me");
}

TEST_F(MediaStage, FailureLinesNeverHoldTheToken) {
  PlainHost plain(context);  // serves the image over plain HTTP, so that only the blog's side fails
  const std::string image =
      "<img src=\"http://127.0.0.1:" + std::to_string(plain.port()) + "/p.png\" />";
  // A port with nothing listening on it, as the unreachable case uses it.
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    const char* what;
    std::string blog_origin;
    bool trusted;
    std::string body;
    // The expected line is a glob: a trailing "*" covers the rest of the message, so "****" is the
    // masked "***" followed by anything.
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
    // Dropping the CA file leaves the client unable to trust the server's certificate, so the POST
    // fails at the TLS layer.
    if (!c.trusted) r.http.ca_file.reset();
    context.use(std::move(r));
    // run() checks every printed line for the token, raw and encoded.
    StageResult o = run(c.body);
    EXPECT_EQ(o.body, std::nullopt);
    EXPECT_TRUE(lines_match(o.lines, {c.line}));
  }
}

// The download function tested with MediaStage's server and context.
class Download : public MediaStage {};

TEST_F(Download, WritesTheWholeBody) {
  std::string big;
  // 300000 bytes covering every byte value, NUL included.
  for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>((i * 7919u) % 256u);
  serve("/d/ok.bin", big, "application/octet-stream");
  serve("/d/empty", "", "application/octet-stream", 204);
  server.on("GET", "/d/moved",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/d/ok.bin"); });
  const std::string packed_original = "decoded bytes " + std::string(3000, 'q');
  server.on("GET", "/d/packed", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip(packed_original), "application/octet-stream");
  });
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/d/ok.bin", big},
      {"/d/empty", ""},
      {"/d/moved", big},
      {"/d/packed", packed_original},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir folder;
    // The existing file is longer than any expected body, so a partial overwrite would show as
    // leftover bytes.
    fs::path file = folder.write("out.bin", std::string(400000, 'o'));  // replaced
    // An unusual mode that the rewritten file must keep.
    fs::permissions(file, fs::perms(0640));
    pipeline::download(context.get().http(), server.origin() + c.path, file.string());
    std::string written = read_file(file);
    EXPECT_EQ(written.size(), c.expected.size());
    // Size is compared first so a mismatch gets a readable report.
    EXPECT_TRUE(written == c.expected);  // (not EXPECT_EQ: a diff of binary bytes is unreadable)
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640)) << "the file keeps its mode";
    // Whatever temporary file the download used is gone afterwards.
    EXPECT_EQ(names_in(folder.path()), Texts{"out.bin"}) << "no temporary file is left";
  }

  // A new file, and a file reached through a link: the link stays, its target is replaced.
  TempDir folder;
  pipeline::download(context.get().http(), server.origin() + "/d/packed",
                     (folder / "new.bin").string());
  EXPECT_EQ(read_file(folder / "new.bin"), packed_original);
  fs::path target = folder.write("target.bin", "old");
  // Downloading to the link replaces the target's content and leaves the link a link.
  fs::create_symlink(target, folder / "link.bin");
  pipeline::download(context.get().http(), server.origin() + "/d/packed",
                     (folder / "link.bin").string());
  EXPECT_TRUE(fs::is_symlink(folder / "link.bin"));
  EXPECT_EQ(read_file(target), packed_original);
  EXPECT_EQ(names_in(folder.path()), (Texts{"link.bin", "new.bin", "target.bin"}));
}

// Whatever goes wrong, an existing file is left exactly as it was and nothing else stays behind.
TEST_F(Download, AFailedDownloadLeavesTheFileAsItWas) {
  server.on("GET", "/media/cut.png", [](const httplib::Request&, httplib::Response& res) {
    // The provider promises 10000 bytes, writes only the image bytes and then returns false, which
    // breaks the reply off midway.
    res.set_content_provider(10000, "image/png", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write(kPng.data(), kPng.size());
      return false;
    });
  });
  serve("/d/missing", "<html>missing</html>", "text/html", 404);
  serve("/d/broken", "{\"error\":true}", "application/json", 500);
  // An address on a port with nothing listening.
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port()) + "/x.png";
  struct Case {
    std::string address;
    std::string message;  // the failure names the address and what was wrong
  } cases[] = {
      {at("{O}/d/missing"), at("GET {O}/d/missing failed: the server answered with status 404")},
      {at("{O}/d/broken"), at("GET {O}/d/broken failed: the server answered with status 500")},
      {at("{O}/media/cut.png"), at("GET {O}/media/cut.png failed: ")},
      {closed, "GET " + closed + " failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TempDir folder;
    fs::path file = folder.write("out.bin", "old content");
    try {
      pipeline::download(context.get().http(), c.address, file.string());
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      // rfind at 0 tests that the message starts with the expected text; the rest of it varies.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
    EXPECT_EQ(read_file(file), "old content");
    EXPECT_EQ(names_in(folder.path()), Texts{"out.bin"});
    // Without an earlier file there is none afterwards either.
    fs::path fresh = folder / "fresh.bin";
    // Failing without an earlier file creates none.
    EXPECT_THROW(pipeline::download(context.get().http(), c.address, fresh.string()),
                 std::runtime_error);
    EXPECT_EQ(names_in(folder.path()), Texts{"out.bin"});
  }
}

TEST_F(Download, WhatCannotBeWrittenIsRefusedBeforeAnythingIsSent) {
  TempDir folder;
  fs::create_directory(folder / "dir");
  // A symlink whose target does not exist.
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  struct Case {
    fs::path file;
    std::string message;
  } cases[] = {
      {folder / "no-such-dir" / "x.png",
       "cannot create '" + (folder / "no-such-dir" / "x.png").string() + "': "},
      {folder / "dir",
       "cannot write '" + (folder / "dir").string() + "': it exists and is not a regular file"},
      {"/dev/full", "cannot write '/dev/full': it exists and is not a regular file"},
      {folder / "dangling", "cannot write '" + (folder / "dangling").string() +
                                "': it is a symbolic link that leads to no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      pipeline::download(context.get().http(), server.origin() + "/media/x.png", c.file.string());
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
  // All four cases are refused before any request reaches the server.
  EXPECT_EQ(received(), Texts{});
  EXPECT_EQ(names_in(folder.path()), (Texts{"dangling", "dir"}));
  // The device is still there, untouched.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace ferry::testing
