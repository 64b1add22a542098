// What the --verbose request trace and a long download's progress line show of a run, through
// the built binary against the stand-in site and blog: every request traced with every secret
// masked, and the progress line on a pseudo-terminal only, cleared at the end.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/end_to_end.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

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
  argv.reserve(args.size() + 1);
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
