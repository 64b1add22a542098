#pragma once
// The media stage's fixture, shared by its tests: a real HTTPS stand-in serving both the blog API
// and the media files, the stage run with its console lines captured, and what reached the
// stand-in and the staging directory.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "blog/destination.hpp"
#include "community/markup.hpp"
#include "community/source.hpp"
#include "pipeline/download.hpp"
#include "pipeline/media.hpp"
#include "pipeline/media_plan.hpp"
#include "pipeline/replacements.hpp"
#include "platform/html/html.hpp"
#include "support/blog_service.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {

namespace fs = std::filesystem;
using Reply = BlogService::Reply;
using Texts = std::vector<std::string>;

// A token with characters that the query encoding changes, so that neither form may leak.
inline const std::string kToken = "s3cr3t+tok/en=42";
inline const std::string kTokenOnWire = "s3cr3t%2Btok%2Fen%3D42";

inline const std::string kPng("\x89PNG\r\n\x1a\n\0\x01\xff\xfe png bytes", 22);
inline const std::string kJpeg("\xff\xd8\xff\xe0\0\x10JFIF preview", 18);
inline const std::string kMp4(
    "\0\0\0\x18"
    "ftypmp42 video bytes",
    24);

// A reply to an attachment that lacks `status`, so upload_attachment yields no replacer.
inline const Reply kNoStatus{200, R"({"tistory":{"replacer":"[##_x_##]","url":"u"}})"};
inline const std::string kNoStatusLine = R"({"tistory":{"replacer":"[##_x_##]","url":"u"}})";

inline std::string replacer(int n, const std::string& name) {
  return BlogService::replacer_for(n, name);
}

// `pattern` with "*" standing for any run of characters.
inline bool glob(std::string_view pattern, std::string_view text) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (text.substr(0, star) != pattern.substr(0, star)) return false;
  std::string_view rest = pattern.substr(star + 1);
  for (size_t i = star; i <= text.size(); ++i) {
    if (glob(rest, text.substr(i))) return true;
  }
  return false;
}

inline ::testing::AssertionResult lines_match(const Texts& actual, const Texts& patterns) {
  bool ok = actual.size() == patterns.size();
  for (size_t i = 0; ok && i < actual.size(); ++i) ok = glob(patterns[i], actual[i]);
  if (ok) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "printed lines:";
  for (const auto& line : actual) failure << "\n  [" << line << "]";
  failure << "\nexpected:";
  for (const auto& line : patterns) failure << "\n  [" << line << "]";
  return failure;
}

inline std::string gzip(const std::string& data) {
  httplib::detail::gzip_compressor compressor;
  std::string out;
  compressor.compress(data.data(), data.size(), true, [&](const char* bytes, size_t n) {
    out.append(bytes, n);
    return true;
  });
  return out;
}

// Waits until `server` accepts connections. A server stopped before its listening thread got
// going never notices the stop, and joining that thread would hang.
inline void wait_until_listening(const httplib::Server& server) {
  while (!server.is_running()) std::this_thread::yield();
}

// A plain-HTTP server counting what reaches it: a relative address that the client quietly
// completed with "http://" would land here.
class PlainHost {
 public:
  // `context` is released when the host stops: its connections would keep the server waiting.
  explicit PlainHost(TestContext& context) : context_(context) {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(kPng, "image/png");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    wait_until_listening(server_);
  }
  ~PlainHost() {
    context_.release();
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  int hits() const { return hits_; }

 private:
  TestContext& context_;
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::thread thread_;
};

struct StageResult {
  std::optional<std::string> body;
  Texts lines;
  std::vector<pipeline::KeptMedium> kept;
  std::string err;      // what went to standard error
  std::string failure;  // "kind: message" of what ended the stage, "" when it did not fail
};

class MediaStage : public ::testing::Test {
 protected:
  MediaStage() : blog(server, kToken) {
    wait_until_listening(server.server());
    settings::Settings s = sample_settings();
    s.access_token = kToken;
    s.delay = 7;
    use(s);
    // Media: every path under /media/ that a case does not serve itself is a PNG.
    server.fallback([](const httplib::Request&, httplib::Response& res) {
      res.set_content(kPng, "image/png");
    });
    serve("/media/clip.mp4", kMp4, "video/mp4");
    serve("/media/thumb.jpg", kJpeg, "image/jpeg");
  }
  ~MediaStage() override { context.release(); }

  void use(settings::Settings s, const fs::path& staging = {}) {
    s.access_token = kToken;
    settings::ContextConfig r =
        test_config(server.origin(), server.origin(), s, staging.empty() ? stage() : staging);
    r.sleep = [this](long long seconds) { pauses.push_back(seconds); };
    context.use(std::move(r));
  }

  void with_delay(long long delay) {
    settings::Settings s = sample_settings();
    s.delay = delay;
    use(s);
  }

  void serve(const std::string& path, std::string bytes, std::string type = "image/png",
             int status = 200) {
    server.on("GET", path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(bytes, type.c_str());
    });
  }

  fs::path stage() const { return root / "stage"; }

  // "{O}" in `text` stands for the stand-in's origin.
  std::string at(std::string text) const {
    for (size_t i = text.find("{O}"); i != std::string::npos; i = text.find("{O}", i)) {
      text.replace(i, 3, server.origin());
    }
    return text;
  }

  StageResult run(const std::string& body, const pipeline::MediaOptions& options = {}) {
    StdoutCapture out;
    StderrCapture err;
    StageResult outcome;
    community::Source source(context);
    blog::ApiDestination destination(context);
    const pipeline::MediaPlan plan = pipeline::plan_media(body, community::body_markup());
    pipeline::MediaOutcome stage =
        pipeline::run_media_stage(context.run_context(), source, destination, plan, options);
    if (stage.placed) {
      outcome.body = pipeline::place_references(body, *stage.placed);
      outcome.kept = std::move(stage.placed->kept);
    }
    outcome.failure = failure_of(stage.failure);
    outcome.lines = out.lines();
    outcome.err = err.str();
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
      out.push_back(r.method + " " + (r.method == "GET" ? r.target : r.path));
    }
    return out;
  }

  // The names of the files in the staging directory, sorted; none when it does not exist.
  Texts staged() const { return names_in(stage()); }

  StandIn server;
  BlogService blog;
  TempDir root;
  std::vector<long long> pauses;
  TestContext context;
};

}  // namespace ferry::testing
