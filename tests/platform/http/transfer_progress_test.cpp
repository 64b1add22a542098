// What the HTTP layer tells of its transfers: the progress of a file downloaded or uploaded (and
// of nothing else), its end with a drip that fails the rate check, and the request trace's line
// per exchange and per redirect.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/secrets/redaction.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

http::Options trusting() {
  http::Options o;
  o.ca_file = StandIn::ca_file();
  return o;
}

// What a progress sink was told.
struct ProgressLog {
  std::vector<http::Progress> calls;
  http::ProgressSink sink() {
    return [this](const http::Progress& p) { calls.push_back(p); };
  }
};

// Only a medium written to a file and a file uploaded (multipart or raw) report progress, each
// ending with one `finished` call; the API requests and pages report nothing.
TEST(TransferProgress, OnlyFileDownloadsAndUploadsReportAndEachEndsOnce) {
  StandIn server;
  std::string body(300000, 'm');
  server.on("GET", "/media/big.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.on("POST", "/upload", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  server.on("GET", "/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'p'), "text/html");
  });
  ProgressLog log;
  http::Options options = trusting();
  options.progress = log.sink();
  http::Client client(options);

  client.get(server.origin() + "/page");
  client.post_form(server.origin() + "/upload", {{"a", std::string(100000, 'b')}});
  EXPECT_TRUE(log.calls.empty()) << "pages and forms report no progress";

  TempDir dir;
  std::FILE* sink = std::fopen((dir / "big.bin").c_str(), "wb");
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(client.get_to_file(server.origin() + "/media/big.bin", sink), 200);
  std::fclose(sink);
  ASSERT_GE(log.calls.size(), 2u);
  for (size_t i = 0; i + 1 < log.calls.size(); ++i) {
    EXPECT_FALSE(log.calls[i].finished);
    EXPECT_FALSE(log.calls[i].upload);
    if (i > 0) {
      EXPECT_GE(log.calls[i].bytes, log.calls[i - 1].bytes);
    }
  }
  EXPECT_TRUE(log.calls.back().finished);
  EXPECT_EQ(log.calls.back().bytes, body.size());
  EXPECT_EQ(log.calls[log.calls.size() - 2].total, body.size());

  log.calls.clear();
  fs::path file = dir.write("photo.jpg", std::string(200000, 'j'));
  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  client.post_file(server.origin() + "/upload", {}, {"uploadedfile", "photo.jpg", in});
  std::fclose(in);
  ASSERT_GE(log.calls.size(), 2u);
  EXPECT_TRUE(log.calls.front().upload);
  EXPECT_TRUE(log.calls.back().finished);
  EXPECT_EQ(log.calls.back().bytes, log.calls[log.calls.size() - 2].total.value_or(0));
  EXPECT_GT(log.calls.back().bytes, 200000u) << "the multipart body, file and framing";

  log.calls.clear();
  in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  client.post_raw(server.origin() + "/upload", in, {{"Content-Type", "image/jpeg"}});
  std::fclose(in);
  ASSERT_GE(log.calls.size(), 2u);
  EXPECT_TRUE(log.calls.front().upload);
  EXPECT_EQ(log.calls[log.calls.size() - 2].total, 200000u) << "the file's bytes alone";
  EXPECT_TRUE(log.calls.back().finished);
  EXPECT_EQ(log.calls.back().bytes, 200000u);
}

// The progress sink rides on the same libcurl callback as the rate check: a medium that drips
// still fails as too slow, and its progress still ends.
TEST(TransferProgress, TheRateCheckStillFailsADripAndTheProgressEnds) {
  StandIn server;
  server.drip("/media/drip.bin", std::string(1000, 'd'), milliseconds(50));
  ProgressLog log;
  http::Options options = trusting();
  options.min_rate_window = std::chrono::seconds(1);
  options.min_rate_bytes = 100;
  options.progress = log.sink();
  http::Client client(options);
  TempDir dir;
  std::FILE* sink = std::fopen((dir / "drip.bin").c_str(), "wb");
  ASSERT_NE(sink, nullptr);
  // How many bytes came in the last second is the drip's timing: {*}.
  EXPECT_TRUE(whole_text_matches("network: GET " + server.origin() +
                                     "/media/drip.bin failed: too slow ({*} bytes in the last 1 s)",
                                 failure_of<http::Error>([&] {
                                   client.get_to_file(server.origin() + "/media/drip.bin", sink);
                                 })));
  std::fclose(sink);
  ASSERT_FALSE(log.calls.empty());
  EXPECT_TRUE(log.calls.back().finished);
  EXPECT_EQ(std::count_if(log.calls.begin(), log.calls.end(),
                          [](const http::Progress& p) { return p.finished; }),
            1);
}

// A line per exchange, in the order they ended, and one per redirect followed: method (as
// sent after a 303), redacted address, status or failure, body bytes, time, connection.
TEST(Trace, ALinePerExchangeAndPerRedirect) {
  StandIn server;
  server.redirect("POST", "/form", 303, "/done?code=code-789");
  server.on("GET", "/done", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  std::vector<std::string> lines;
  http::Options options = trusting();
  options.trace = [&lines](const std::string& line) { lines.push_back(line); };
  http::Client client(options);
  secrets::register_secret("pw-s3cret!");
  client.post_form(server.origin() + "/form?access_token=token-abc",
                   {{"password", "pw-s3cret!"}, {"x", "1"}});
  int port = closed_port();
  EXPECT_TRUE(
      whole_text_matches("network: GET https://127.0.0.1:" + std::to_string(port) +
                             "/gone failed: Failed to connect to 127.0.0.1 port " +
                             std::to_string(port) + " after {*} ms: Couldn't connect to server",
                         failure_of<http::Error>([&] {
                           client.get("https://127.0.0.1:" + std::to_string(port) + "/gone");
                         })));
  secrets::forget_secrets();

  std::string o = server.origin();
  std::string escaped = std::regex_replace(o, std::regex(R"([.])"), R"(\.)");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex("POST " + escaped +
                           R"(/form\?access_token=\*\*\* -> 303, sent 25 B, received [1-9]\d* B, )"
                           R"(\d+ ms, new connection)")))
      << lines[0];
  EXPECT_EQ(lines[1], "redirect 303, followed as GET, to " + o + "/done?code=***");
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("GET " + escaped +
                           R"(/done\?code=\*\*\* -> 200, sent 0 B, received [1-9]\d* B, \d+ ms, )"
                           R"(reused connection)")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(
      lines[3], std::regex(R"(GET https://127\.0\.0\.1:\d+/gone -> failed \(.+\), sent 0 B, )"
                           R"(received 0 B, \d+ ms, no connection)")))
      << lines[3];
}

}  // namespace
}  // namespace ferry::testing
