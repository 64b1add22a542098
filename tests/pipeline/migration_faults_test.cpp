// Faults on the wire and on the disk: broken, stalled, truncated and misdirected replies from
// the stand-in, a staging directory that cannot be made and a disk that fills up. Every one ends
// the way the system says: a media failure is one "오류 발생 …" line with nothing posted and the
// staged files left as they are; other failures pass on as errors naming the address, with
// secrets redacted. Never a crash, never a hang.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "blog/posting.hpp"
#include "blog/queries.hpp"
#include "pipeline/migrate_article.hpp"
#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/failure.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using Reply = BlogService::Reply;
using Texts = std::vector<std::string>;

// Holds stalling handlers back until a time limit passes or the fixture opens it, so that the
// server's threads can always be joined at teardown.
class Gate {
 public:
  void wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, limit, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// `data` compressed by zlib: window bits 15 + 16 make a gzip stream, 15 a zlib stream, -15 bare
// deflate data.
std::string packed(const std::string& data, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

std::string gzip(const std::string& data) { return packed(data, 15 + 16); }

// Bytes that do not compress away, so that half of the gzip stream is half of the data.
std::string noise(size_t size) {
  std::string out(size, '\0');
  unsigned state = 12345;
  for (char& c : out) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return out;
}

size_t count_prefixed(const Texts& lines, const std::string& prefix) {
  size_t n = 0;
  for (const auto& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

class Faults : public ::testing::Test {
 protected:
  Faults() : site(server), blog(server) { use_context(); }
  ~Faults() override {
    gate.open();
    context.release();
  }

  void use_context(std::chrono::seconds stall_timeout = std::chrono::seconds(60)) {
    settings::ContextConfig r =
        test_config(server.origin(), server.origin(), sample_settings(), staging());
    r.http.stall_timeout = stall_timeout;
    r.sleep = [](long long) {};
    context.use(std::move(r));
  }

  fs::path staging() const { return dir / "staging"; }

  // An article page holding `body`; returns its address.
  std::string article(const std::string& body) {
    return site.add_article({"/service/board/park/" + std::to_string(++count),
                             {"[잡담]", "고장 난 글"},
                             "2023-05-01 12:34:56",
                             body});
  }

  std::string image(const std::string& path) const {
    return "<p><img src=\"" + server.origin() + path + "\" alt=\"\"/></p>";
  }

  // Migrates `url` and checks what every media failure ends in: the title line, then exactly
  // one failure line "오류 발생 <message>", nothing after it, nothing posted; the failure comes
  // back with its kind. Returns "kind: <message>" as the line shows it.
  std::string expect_media_failure(const std::string& url) {
    StdoutCapture out;
    pipeline::ArticleResult outcome = migrate(url);
    Texts lines = out.lines();
    EXPECT_TRUE(outcome.media_failed);
    EXPECT_FALSE(outcome.publication);
    EXPECT_TRUE(blog.posts().empty());
    EXPECT_EQ(count_prefixed(lines, "오류 발생 "), 1u) << out.str();
    EXPECT_EQ(count_prefixed(lines, "파싱완료!"), 0u) << out.str();
    if (lines.empty() || lines.back().rfind("오류 발생 ", 0) != 0) {
      ADD_FAILURE() << "the failure line is not the last line:\n" << out.str();
      return {};
    }
    // The failure comes back with a kind, and it is the one the line showed.
    const std::string failure = failure_of(outcome.media_failure);
    const size_t colon = failure.find(": ");
    EXPECT_NE(colon, std::string::npos) << failure;
    EXPECT_NE(failure.rfind("(no kind)", 0), 0u) << failure;
    if (colon != std::string::npos) {
      EXPECT_EQ(secrets::redact("오류 발생 " + failure.substr(colon + 2)), lines.back());
    }
    EXPECT_EQ(lines.back().find("token-abc"), std::string::npos);
    return failure.substr(0, colon + 2) + lines.back().substr(std::string("오류 발생 ").size());
  }

  std::string staged(const std::string& name) const { return read_file(staging() / name); }

  Gate gate;  // declared before the server: it must outlive the server's threads
  ScopedTimeZone seoul{"Asia/Seoul"};  // the site shows Korean time
  StandIn server;
  CommunitySite site;
  BlogService blog;
  TempDir dir;
  int count = 0;
  TestContext context;

  // Migrates `url` to the blog, as `ferry migrate URL` does.
  pipeline::ArticleResult migrate(const std::string& url) { return migrate_to_blog(context, url); }
};

TEST_F(Faults, AConnectionResetInTheMiddleOfAMediaBody) {
  server.on("GET", "/media/reset.jpg", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(100000, "image/jpeg",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // the connection drops here
                               std::string part(30000, 'J');
                               sink.write(part.data(), part.size());
                               return true;
                             });
  });
  EXPECT_EQ(expect_media_failure(article(image("/media/reset.jpg"))),
            "network: GET " + server.origin() +
                "/media/reset.jpg failed: transfer closed with 70000 bytes remaining to read");
  // The staged file stays, empty: a body cut off is no medium.
  EXPECT_TRUE(fs::exists(staging() / "reset.jpg"));
  EXPECT_EQ(staged("reset.jpg"), "");
  EXPECT_TRUE(blog.attachments().empty());
}

TEST_F(Faults, AResetPreviewLeavesTheVideoAndThePreviewStaged) {
  std::string o = server.origin();
  site.add_media("/media/clip.mp4", "MP4DATA");
  server.on("GET", "/media/clip.gif", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(5000, "image/gif", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("GIF8", 4);
      return false;
    });
  });
  EXPECT_EQ(
      expect_media_failure(article(video_block(o + "/media/clip.mp4", o + "/media/clip.gif"))),
      "network: GET " + o +
          "/media/clip.gif failed: transfer closed with 4996 bytes remaining to read");
  EXPECT_EQ(staged("clip.mp4"), "MP4DATA");
  EXPECT_TRUE(fs::exists(staging() / "clip.gif"));
  EXPECT_TRUE(blog.attachments().empty());
}

TEST_F(Faults, AStalledMediaReplyTimesOut) {
  use_context(std::chrono::seconds(1));
  server.on("GET", "/media/slow.png", [this](const httplib::Request&, httplib::Response& res) {
    gate.wait_for(std::chrono::seconds(3));
    res.set_content("PNG", "image/png");
  });
  EXPECT_EQ(expect_media_failure(article(image("/media/slow.png"))),
            "network: GET " + server.origin() +
                "/media/slow.png failed: timed out (nothing came or went for 1 s)");
  EXPECT_TRUE(fs::exists(staging() / "slow.png"));
}

TEST_F(Faults, AStalledAttachmentReplyNamesTheAddressWithItsTokenRedacted) {
  use_context(std::chrono::seconds(1));
  site.add_media("/media/a.png", "PNGDATA");
  server.on("POST", "/apis/post/attach", [this](const httplib::Request&, httplib::Response& res) {
    gate.wait_for(std::chrono::seconds(3));
    res.set_content("{}", "application/json");
  });
  std::string failure = expect_media_failure(article(image("/media/a.png")));
  EXPECT_EQ(failure, "network: POST " + server.origin() +
                         "/apis/post/attach?access_token=***&blogName=myblog&output=json failed: "
                         "timed out (nothing came or went for 1 s)");
  EXPECT_EQ(failure.find("token-abc"), std::string::npos);
  // The attachment request did carry the token; the message does not.
  ASSERT_EQ(server.requests_to("/apis/post/attach").size(), 1u);
  EXPECT_NE(server.requests_to("/apis/post/attach")[0].target.find("access_token=token-abc"),
            std::string::npos);
  EXPECT_EQ(staged("a.png"), "PNGDATA");
}

TEST_F(Faults, AStalledArticlePageFailsTheCall) {
  use_context(std::chrono::seconds(1));
  server.on("GET", "/service/board/park/slow",
            [this](const httplib::Request&, httplib::Response& res) {
              gate.wait_for(std::chrono::seconds(3));
              res.set_content("<html></html>", "text/html");
            });
  StdoutCapture out;
  EXPECT_EQ(failure_of<http::Error>(
                [&] { migrate(server.origin() + "/service/board/park/slow?token=abc"); }),
            "network: GET " + server.origin() +
                "/service/board/park/slow?token=*** failed: timed out (nothing came or went for "
                "1 s)");
  EXPECT_TRUE(blog.posts().empty());
}

TEST_F(Faults, ATruncatedGzipBody) {
  const std::string original = noise(200000);
  std::string packed = gzip(original);
  std::string half = packed.substr(0, packed.size() / 2);
  ASSERT_GT(half.size(), 50000u);
  server.on("GET", "/media/half.jpg", [half](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(half, "image/jpeg");
  });
  EXPECT_EQ(expect_media_failure(article(image("/media/half.jpg"))),
            "network: GET " + server.origin() +
                "/media/half.jpg failed: the reply's gzip data breaks off before its end (the "
                "body is cut off)");
  EXPECT_EQ(staged("half.jpg"), "");
  EXPECT_TRUE(blog.attachments().empty());
}

TEST_F(Faults, AWholeGzipBodyIsUnpacked) {
  // The counterpart of the truncated body: the same stream whole arrives decoded.
  const std::string original = noise(200000);
  std::string packed = gzip(original);
  server.on("GET", "/media/whole.jpg", [packed](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "image/jpeg");
  });
  StdoutCapture out;
  migrate(article(image("/media/whole.jpg")));
  ASSERT_EQ(blog.attachments().size(), 1u);
  EXPECT_EQ(blog.attachments()[0].bytes, original);
  EXPECT_EQ(blog.posts().size(), 1u);
}

TEST_F(Faults, ATruncatedGzipArticlePageFailsTheCall) {
  std::string page = CommunitySite::article_page(
      {"/x", {"제목"}, "2023-05-01 12:34:56", "<p>" + noise(100000) + "</p>"});
  std::string packed = gzip(page);
  std::string half = packed.substr(0, packed.size() / 2);
  server.on("GET", "/service/board/park/half",
            [half](const httplib::Request&, httplib::Response& res) {
              res.set_header("Content-Encoding", "gzip");
              res.set_content(half, "text/html;charset=UTF-8");
            });
  StdoutCapture out;
  EXPECT_EQ(failure_of<http::Error>([&] { migrate(server.origin() + "/service/board/park/half"); }),
            "network: GET " + server.origin() +
                "/service/board/park/half failed: the reply's gzip data breaks off before its end "
                "(the body is cut off)");
  EXPECT_EQ(out.lines(), (Texts{"", server.origin() + "/service/board/park/half 파싱중.."}));
  EXPECT_TRUE(blog.posts().empty());
}

// The HTTP layer undoes the encodings it asks for and tells a whole stream from a cut-off one.
TEST_F(Faults, ContentEncodings) {
  const std::string original = noise(150000) + std::string(3 << 20, 'z');  // several MB decoded
  const std::string gz = gzip(original), zl = packed(original, 15), raw = packed(original, -15);
  struct Case {
    std::string encoding;  // the Content-Encoding header; empty: none
    std::string body;
    std::string decoded;  // what the client returns
    std::string error;    // or what its failure says after the address
  } cases[] = {
      {"", "plain", "plain", ""},
      {"identity", "plain", "plain", ""},
      {"gzip", gz, original, ""},
      {"X-GZIP", gz, original, ""},
      {"deflate", zl, original, ""},
      {"deflate", raw, original, ""},
      {"gzip", "", "", ""},
      {"gzip", gz.substr(0, gz.size() - 4), "",
       "the reply's gzip data breaks off before its end (the body is cut off)"},
      {"gzip", gz.substr(0, 10), "",
       "the reply's gzip data breaks off before its end (the body is cut off)"},
      {"deflate", zl.substr(0, zl.size() / 2), "",
       "the reply's deflate data breaks off before its end (the body is cut off)"},
      {"gzip", "\x1f\x8b this is not gzip data at all", "",
       "the reply's gzip data is corrupt (unknown compression method)"},
      {"br", "\x0b\x02\x80plain\x03", "",
       "the reply's content encoding 'br' is not one that ferry undoes (it asks for gzip, "
       "deflate)"},
      {"gzip, br", gz, "",
       "the reply's content encoding 'gzip, br' is not one that ferry undoes (it asks for gzip, "
       "deflate)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding + " " + std::to_string(c.body.size()) + " bytes");
    std::string path = "/encoded/" + std::to_string(++n);
    server.on("GET", path, [&c](const httplib::Request&, httplib::Response& res) {
      if (!c.encoding.empty()) res.set_header("Content-Encoding", c.encoding);
      res.set_content(c.body, "application/octet-stream");
    });
    const std::string address = server.origin() + path + "?access_token=t0k";
    if (c.error.empty()) {
      http::Response reply = context.get().http().get(address);
      EXPECT_EQ(reply.body.size(), c.decoded.size());
      EXPECT_TRUE(reply.body == c.decoded);
    } else {
      EXPECT_EQ(failure_of<http::Error>([&] { context.get().http().get(address); }),
                "network: GET " + server.origin() + path + "?access_token=*** failed: " + c.error);
    }
  }
  EXPECT_EQ(server.requests().back().header("Accept-Encoding"), "gzip, deflate");
}

TEST_F(Faults, ARedirectToAFileAddressIsNotFollowed) {
  const std::string secret = "do not read me\n";
  fs::path local = dir.write("secret.txt", secret);
  server.on("GET", "/media/moved.png", [local](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file://" + local.string());
  });
  EXPECT_EQ(expect_media_failure(article(image("/media/moved.png"))),
            "network: GET " + server.origin() +
                "/media/moved.png failed: the reply redirects to file://" + local.string() +
                " whose scheme \"file\" is not followed (only http and https are)");
  EXPECT_EQ(staged("moved.png"), "");
  EXPECT_TRUE(blog.attachments().empty());
}

TEST_F(Faults, HtmlErrorPagesWhereJsonIsExpected) {
  const Reply html_502{502, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"};
  site.add_media("/media/a.png", "PNGDATA");

  // The attachment reply: a media failure, the staged image left with its bytes.
  blog.override_attach(html_502);
  EXPECT_EQ(expect_media_failure(article(image("/media/a.png"))),
            "reply: the attachment reply for 'a.png' is not JSON (status 502)");
  EXPECT_EQ(staged("a.png"), "PNGDATA");
  blog.override_attach(std::nullopt);

  // The post: a 5xx is an outcome like any refusal, a 406 must be JSON.
  blog.override_write(Reply{503, "<html>Service Unavailable</html>", "text/html"});
  {
    StdoutCapture out;
    const std::string url = article("<p>x</p>");
    auto outcome = migrate(url);
    ASSERT_TRUE(outcome.publication);
    EXPECT_EQ(outcome.publication->status, 503);
    // The status is printed where the post's result goes, then the pause.
    EXPECT_EQ(out.lines(),
              (Texts{"", url + " 파싱중..", "고장 난 글 1682912096.0",
                     "파싱완료! 티스토리 포스팅 시작합니다.", "티스토리에 포스팅 중입니다...",
                     "503", "0초 후에 파싱 시작합니다."}));
  }
  blog.override_write(Reply{406, "<html>Not Acceptable</html>", "text/html"});
  {
    StdoutCapture out;
    EXPECT_EQ(failure_of([&] { migrate(article("<p>x</p>")); }),
              "refused: the blog refused the post (status 406) with a reply that is not JSON");
    EXPECT_EQ(out.lines().back(), "티스토리에 포스팅 중입니다...");
  }
  EXPECT_TRUE(blog.posts().empty());

  // The category list.
  blog.override_category(html_502);
  StdoutCapture out;
  EXPECT_EQ(failure_of([&] { blog::print_categories(context); }),
            "reply: the category list reply is not JSON");
  EXPECT_EQ(out.str(), "");
}

TEST_F(Faults, AStagingDirectoryThatCannotBeCreated) {
  dir.write("staging", "a regular file where the directory should be");
  site.add_media("/media/a.png", "PNGDATA");
  EXPECT_EQ(expect_media_failure(article(image("/media/a.png"))),
            "file: cannot create the staging directory '" + staging().string() +
                "': something that is not a directory has its name");
  EXPECT_TRUE(server.requests_to("/media/a.png").empty()) << "nothing is fetched";
  EXPECT_EQ(read_file(staging()), "a regular file where the directory should be");
}

TEST_F(Faults, TheDiskFillsUpMidDownload) {
  // The built binary under a file-size limit of 64 KiB, downloading a 4 MB image.
  const std::string big = noise(4 << 20);
  server.on("GET", "/media/big.png", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "image/png");
  });
  dir.write("info.conf", conf_text(sample_settings()));
  std::string url = article(image("/media/big.png"));
  ProcessOptions options;
  options.cwd = dir.path();
  options.env["TZ"] = "Asia/Seoul";
  options.wrapper = {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\""};
  ProcessResult r =
      run_ferry({"--blog-origin", server.origin(), "--community-origin", server.origin(),
                 "--ca-file", StandIn::ca_file().string(), "migrate", "--to", "tistory-api", url},
                options);
  Texts lines = split_lines(r.out);
  EXPECT_EQ(r.status, 1) << "a media failure leaves the article unpublished\n" << r.err;
  EXPECT_EQ(r.err, "ferry: " + url + ": " + server.origin() +
                       "/media/big.png: cannot write the reply to the file: File too large\n"
                       "ferry: error: 1 of 1 article was not published: " +
                       url + "\n");
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[3],
            "오류 발생 GET " + server.origin() +
                "/media/big.png failed: cannot write the reply to the file: File too large");
  EXPECT_TRUE(blog.posts().empty());
  EXPECT_TRUE(blog.attachments().empty());
  EXPECT_TRUE(fs::exists(dir / "ferry-staging" / "big.png"));
  EXPECT_EQ(fs::file_size(dir / "ferry-staging" / "big.png"), 0u);
}

}  // namespace
}  // namespace ferry::testing
