// What a run shows of its transfers: the progress line of a long download or upload (its text,
// its timing, the HTTP layer's calls, and the built binary on a pseudo-terminal and on a pipe),
// and the --verbose request trace, with every secret masked.
#include "app/transfer_feedback.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/http/http.hpp"
#include "support/end_to_end.hpp"
#include "support/failure.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

TEST(ProgressText, BytesTotalRateAndTimeLeft) {
  struct Case {
    std::uint64_t bytes;
    std::optional<std::uint64_t> total;
    milliseconds elapsed;
    std::string text;
  } cases[] = {
      {0, std::nullopt, milliseconds(0), "0 B"},
      {0, 1000, milliseconds(2500), "0 B of 1000 B (0%)"},
      {512, std::nullopt, milliseconds(2000), "512 B, 256 B/s"},
      {3 << 20, std::nullopt, milliseconds(2000), "3.0 MiB, 1.5 MiB/s"},
      {1536, 3072, milliseconds(3000), "1.5 KiB of 3.0 KiB (50%), 512 B/s, 3 s left"},
      {std::uint64_t{12} << 20, std::uint64_t{300} << 20, milliseconds(6000),
       "12.0 MiB of 300.0 MiB (4%), 2.0 MiB/s, 2 min 24 s left"},
      {std::uint64_t{1} << 30, std::uint64_t{4} << 30, milliseconds(1000000),
       "1.0 GiB of 4.0 GiB (25%), 1.0 MiB/s, 50 min 0 s left"},
      {1000, 391000, milliseconds(10000), "1000 B of 381.8 KiB (0%), 100 B/s, 1 h 05 min left"},
      {std::uint64_t{1} << 20, std::uint64_t{4} << 30, milliseconds(10000),
       "1.0 MiB of 4.0 GiB (0%), 102.4 KiB/s, 11 h 22 min left"},
      {2048, 2048, milliseconds(4000), "2.0 KiB of 2.0 KiB (100%), 512 B/s"},
      // More on the wire than declared (a body longer than its length) shows no time left.
      {4096, 2048, milliseconds(4000), "4.0 KiB of 2.0 KiB (100%), 1.0 KiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(app::progress_text(c.bytes, c.total, c.elapsed), c.text);
  }
}

http::Progress tick(milliseconds elapsed, std::uint64_t bytes, bool finished = false) {
  http::Progress p;
  p.bytes = bytes;
  p.total = 10240;
  p.elapsed = elapsed;
  p.finished = finished;
  return p;
}

// Nothing for the first 2 s, then a line redrawn in place at most 4 times a second, cleared at
// the end; a short transfer leaves nothing at all.
TEST(ProgressLine, WaitsTwoSecondsRedrawsInPlaceAndClearsAtTheEnd) {
  std::ostringstream out;
  app::ProgressLine line(out);
  line(tick(milliseconds(100), 10));
  line(tick(milliseconds(1999), 100));
  EXPECT_EQ(out.str(), "");
  line(tick(milliseconds(2000), 1024));
  EXPECT_EQ(out.str(), "\rdownloading 1.0 KiB of 10.0 KiB (10%), 512 B/s, 18 s left\033[K");
  out.str("");
  line(tick(milliseconds(2100), 2048));
  line(tick(milliseconds(2249), 2048));
  EXPECT_EQ(out.str(), "") << "redrawn at most every 250 ms";
  line(tick(milliseconds(2250), 4096));
  EXPECT_EQ(out.str(), "\rdownloading 4.0 KiB of 10.0 KiB (40%), 1.8 KiB/s, 3 s left\033[K");
  out.str("");
  line(tick(milliseconds(3000), 10240, true));
  EXPECT_EQ(out.str(), "\r\033[K");
  out.str("");
  // The next transfer starts afresh: short, it shows nothing, not even a clearing.
  line(tick(milliseconds(500), 10));
  line(tick(milliseconds(600), 10240, true));
  EXPECT_EQ(out.str(), "");
  http::Progress up = tick(milliseconds(5000), 5120);
  up.upload = true;
  line(up);
  EXPECT_EQ(out.str(), "\ruploading 5.0 KiB of 10.0 KiB (50%), 1.0 KiB/s, 5 s left\033[K");
}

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

// Only a medium written to a file and a file uploaded (multipart or raw) report progress, each ending with one
// `finished` call; the API requests and pages report nothing.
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

// The built binary's commands, against the stand-in site and blog.
class Feedback : public EndToEnd {
 protected:
  // A medium of `chunks` chunks of 16 KiB, one every 60 ms, its length declared: about three
  // seconds of downloading.
  std::string serve_slow_medium(const std::string& path, size_t chunks) {
    server.on("GET", path, [chunks](const httplib::Request&, httplib::Response& res) {
      constexpr size_t kChunk = 16 << 10;
      res.set_content_provider(chunks * kChunk, "video/mp4",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(milliseconds(60));
                                 static const std::string chunk(kChunk, 'v');
                                 return sink.write(chunk.data(), chunk.size());
                               });
    });
    return server.origin() + path;
  }
};

std::vector<std::string> trace_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (const std::string& line : split_lines(err)) {
    if (line.rfind("ferry: http: ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// Every command with --verbose: a line per request the stand-in received, and a line for the
// redirect; neither the access token, the client secret, the code nor the password appears,
// whether it stood in the query, in a form body or in a redirect's target.
TEST_F(Feedback, VerboseTracesEveryRequestAndNoSecret) {
  const std::vector<std::string> secrets{"token-abc", "secret-456", "code-789", "pw-s3cret!"};
  // The blog info has moved, and the redirect's target carries the token.
  server.redirect("GET", "/apis/blog/info", 302,
                  "/apis/blog/info-moved?access_token=token-abc&output=json");
  server.on("GET", "/apis/blog/info-moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"tistory":{"status":"200"}})", "application/json");
  });
  site.set_list_pages({{"/service/board/park/1"}});
  dir.write("post.html", "<p>본문</p>");
  settings::Settings no_token = sample_settings();
  no_token.access_token.clear();
  const std::string o = server.origin();

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::optional<std::string> conf;
    std::string trace;  // all of standard error, {*} for each exchange's time
  } cases[] = {
      {"the token exchange: client secret and code in the query",
       {},
       "",
       conf_text(no_token),
       "ferry: http: GET " + o +
           "/oauth/access_token?client_id=client-123&client_secret=***&redirect_uri=https://"
           "myblog.tistory.com/callback&code=***&grant_type=authorization_code -> 200, sent 0 B, "
           "received 38 B, {*} ms, new connection\n"},
      {"blog info: the token in the query, redirected",
       {"info"},
       "",
       std::nullopt,
       "ferry: http: GET " + o +
           "/apis/blog/info?access_token=***&output=json -> 302, sent 0 B, received 25 B, {*} ms, "
           "new connection\n"
           "ferry: http: redirect 302, followed as GET, to " +
           o +
           "/apis/blog/info-moved?access_token=***&output=json\n"
           "ferry: http: GET " +
           o +
           "/apis/blog/info-moved?access_token=***&output=json -> 200, sent 0 B, received 48 B, "
           "{*} ms, reused connection\n"},
      {"the sign-in: the password in a form",
       {"articles", "--user", "myid", "--password-stdin"},
       "pw-s3cret!\n",
       std::nullopt,
       "ferry: http: GET " + o +
           "/service -> 200, sent 0 B, received 261 B, {*} ms, new connection\n"
           "ferry: http: POST " +
           o +
           "/service/login -> 200, sent 80 B, received 150 B, {*} ms, new connection\n"
           "ferry: http: GET " +
           o +
           "/service/popup/userInfo/basic/myid -> 200, sent 0 B, received 273 B, {*} ms, reused "
           "connection\n"
           "ferry: http: GET " +
           o +
           "/service/mypage/myArticle -> 200, sent 0 B, received 184 B, {*} ms, reused "
           "connection\n"
           "ferry: http: GET " +
           o +
           "/service/mypage/myArticle?&type=articles&sk=title&sv=&po=0 -> 200, sent 0 B, received "
           "251 B, {*} ms, reused connection\n"},
      {"a post: the token in the form body",
       {"write", "제목", "1700000000", "post.html"},
       "",
       std::nullopt,
       "ferry: http: POST " + o +
           "/apis/post/write -> 200, sent 204 B, received 78 B, {*} ms, new connection\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_conf(c.conf.value_or(conf_text(sample_settings())));
    server.clear();
    std::vector<std::string> verbose{"--verbose"};
    verbose.insert(verbose.end(), c.args.begin(), c.args.end());
    ProcessResult r = run(verbose, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = trace_lines(r.err);
    long redirects = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("ferry: http: redirect ", 0) == 0;
    });
    EXPECT_EQ(lines.size() - static_cast<size_t>(redirects), server.requests().size()) << r.err;
    EXPECT_TRUE(whole_text_matches(c.trace, r.err));
    for (const std::string& secret : secrets) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in: " << r.err;
    }
  }
  // Without --verbose nothing of it shows.
  ProcessResult quiet = run({"info"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

struct TerminalRun {
  int status = -1;
  std::string screen;  // everything the terminal was sent
};

// Runs the built binary with its standard output and error on a new pseudo-terminal, to its end.
TerminalRun run_on_terminal(std::vector<std::string> args, const fs::path& cwd) {
  args.insert(args.begin(), FERRY_BINARY);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execv(FERRY_BINARY, argv.data());
    _exit(127);
  }
  TerminalRun run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    run.screen.append(buffer, static_cast<size_t>(n));
  }
  if (std::chrono::steady_clock::now() >= deadline) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A download of some three seconds shows one line that updates in place on a terminal and is
// cleared at the end; on a pipe, or with --no-progress, nothing of it shows.
TEST_F(Feedback, ProgressOnATerminalOnlyAndClearedAtTheEnd) {
  std::string url = serve_slow_medium("/media/slow.mp4", 48);  // 768 KiB
  TerminalRun shown = run_on_terminal(command({"download", url, "slow.mp4"}), dir.path());
  EXPECT_EQ(shown.status, 0) << shown.screen;
  EXPECT_EQ(fs::file_size(dir / "slow.mp4"), 48u << 14);
  size_t first = shown.screen.find("\rdownloading ");
  ASSERT_NE(first, std::string::npos) << shown.screen;
  EXPECT_NE(shown.screen.find(" of 768.0 KiB (", first), std::string::npos) << shown.screen;
  EXPECT_NE(shown.screen.find("\033[K\rdownloading ", first), std::string::npos)
      << "redrawn in place: " << shown.screen;
  EXPECT_EQ(shown.screen.find('\n'), std::string::npos) << shown.screen;
  size_t last = shown.screen.rfind("\rdownloading ");
  size_t cleared = shown.screen.find("\r\033[K", last);
  ASSERT_NE(cleared, std::string::npos) << shown.screen;
  EXPECT_EQ(cleared + 4, shown.screen.size()) << "the clearing comes last: " << shown.screen;

  fs::remove(dir / "slow.mp4");
  TerminalRun off =
      run_on_terminal(command({"--no-progress", "download", url, "slow.mp4"}), dir.path());
  EXPECT_EQ(off.status, 0) << off.screen;
  EXPECT_EQ(off.screen, "");

  fs::remove(dir / "slow.mp4");
  ProcessResult piped = run({"download", url, "slow.mp4"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(fs::file_size(dir / "slow.mp4"), 48u << 14);
}

}  // namespace
}  // namespace ferry::testing
