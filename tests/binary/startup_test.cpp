// The start-up sequence, run as the built binary against the stand-in blog service.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/blog_service.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

const char* kMessage = "주소창에서 코드 값을 복사하세요. ?code= 이하";

// While it lives, the processes ferry starts and leaves behind (the opener, which nobody waits
// for) become this process's children when ferry ends, so a test can wait for them to end too.
class AdoptedOrphans {
 public:
  AdoptedOrphans() {
    prctl(PR_GET_CHILD_SUBREAPER, &previous_);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~AdoptedOrphans() {
    (void)wait_all();
    prctl(PR_SET_CHILD_SUBREAPER, previous_);
  }
  AdoptedOrphans(const AdoptedOrphans&) = delete;
  AdoptedOrphans& operator=(const AdoptedOrphans&) = delete;

  // Reaps children until none is left, or `limit` passes; true when none is left.
  static bool wait_all(std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      pid_t pid = waitpid(-1, nullptr, WNOHANG);
      if (pid < 0 && errno == ECHILD) return true;
      if (pid > 0 || (pid < 0 && errno == EINTR)) continue;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  int previous_ = 0;
};

class Startup : public ::testing::Test {
 protected:
  Startup() : blog(server) {
    std::filesystem::create_directory(dir / "bin");
    // Stands in for the desktop's opener: records the address it was asked to open.
    auto opener = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                                (dir / "browser.log").string() + "\"\n");
    chmod(opener.c_str(), 0755);
  }

  ProcessResult run(const settings::Settings& s, std::vector<std::string> extra = {},
                    bool with_browser = true) {
    dir.write("info.conf", conf_text(s));
    std::vector<std::string> args{"--blog-origin", server.origin(), "--ca-file",
                                  StandIn::ca_file().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["PATH"] = (with_browser ? (dir / "bin").string() + ":" : "") + "/usr/bin:/bin";
    return run_ferry(args, options);
  }

  // The addresses the browser was asked to open, read once ferry and every process it started
  // have ended: an opener ferry launched has written its line by then.
  std::vector<std::string> opened() {
    EXPECT_TRUE(AdoptedOrphans::wait_all()) << "a process ferry started is still running";
    return split_lines(read_file(dir / "browser.log"));
  }

  AdoptedOrphans orphans;  // before ferry runs, and after the last check
  StandIn server;
  BlogService blog;
  TempDir dir;
};

// `text` with its first `from` replaced by `to`; `from` must occur.
std::string edit(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("edit: '" + from + "' not in the text");
  return text.replace(at, from.size(), to);
}

settings::Settings with(std::string code, std::string token) {
  settings::Settings s = sample_settings();
  s.code = std::move(code);
  s.access_token = std::move(token);
  return s;
}

TEST_F(Startup, FirstRunOpensTheAuthorizePageThenExchangesAnEmptyCode) {
  ProcessResult r = run(with("", ""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            std::string(kMessage) +
                "\n{\"error\":\"invalid_request\",\"error_description\":\"code is required\"}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(opened(),
            (std::vector<std::string>{server.origin() +
                                      "/oauth/authorize?client_id=client-123&redirect_uri=https://"
                                      "myblog.tistory.com/callback&response_type=code"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(
      requests[0].target,
      "/oauth/access_token?client_id=client-123&client_secret=secret-456&redirect_uri=https://"
      "myblog.tistory.com/callback&code=&grant_type=authorization_code");
}

TEST_F(Startup, WithACodeOnlyTheTokenExchangeRunsAndItsReplyIsPrinted) {
  ProcessResult r = run(with("code-789", ""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "access_token=token-abc\n");
  EXPECT_TRUE(opened().empty());
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(
      server.requests()[0].target,
      "/oauth/access_token?client_id=client-123&client_secret=secret-456&redirect_uri=https://"
      "myblog.tistory.com/callback&code=code-789&grant_type=authorization_code");
}

TEST_F(Startup, WithATokenOnlyTheBrowserOpensAndNothingIsSent) {
  ProcessResult r = run(with("", "token-abc"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kMessage) + "\n");
  EXPECT_EQ(opened(),
            (std::vector<std::string>{server.origin() +
                                      "/oauth/authorize?client_id=client-123&redirect_uri="
                                      "https://myblog.tistory.com/callback&response_type=code"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Startup, WithBothSetNothingHappens) {
  ProcessResult r = run(with("code-789", "token-abc"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Startup, TokenRepliesArePrintedWhateverTheirStatus) {
  struct Case {
    BlogService::Reply reply;
    std::string out;
  } cases[] = {
      {{401, "{\"error\":\"invalid_client\"}"}, "{\"error\":\"invalid_client\"}\n"},
      {{500, "<html>\r\n<body>오류</body></html>", "text/html; charset=utf-8"},
       "<html>\r\n<body>오류</body></html>\n"},
      {{200, ""}, "\n"},
      {{200, std::string("\xbf\xc0\xb7\xf9", 4), "text/plain; charset=EUC-KR"}, "오류\n"},
      // Unredacted (the token is what the user copies), its line breaks kept, every other
      // control character escaped.
      {{200, "access_token=token-abc\x1b]0;pwned\x07\r\nline\rover\xC2\x9B[31m \x7F\n",
        "text/plain; charset=utf-8"},
       "access_token=token-abc\\x1B]0;pwned\\x07\r\nline\\rover\\u009B[31m \\x7F\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.body);
    blog.override_token(c.reply);
    ProcessResult r = run(with("code-789", ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Startup, AMissingBrowserChangesNothing) {
  ProcessResult r = run(with("", "token-abc"), {}, /*with_browser=*/false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kMessage) + "\n");
}

TEST_F(Startup, ANetworkFailureIsReportedWithoutSecrets) {
  dir.write("info.conf", conf_text(with("code-789", "")));
  ProcessOptions options;
  options.cwd = dir.path();
  ProcessResult r = run_ferry(
      {"--blog-origin", "https://127.0.0.1:1", "--ca-file", StandIn::ca_file().string()}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(whole_text_matches(
      "ferry: error: GET https://127.0.0.1:1/oauth/access_token?client_id=client-123&"
      "client_secret=***&redirect_uri=https://myblog.tistory.com/callback&code=***&"
      "grant_type=authorization_code failed: Failed to connect to 127.0.0.1 port 1 after {*} ms: "
      "Couldn't connect to server\n",
      r.err));
  for (const char* secret : {"secret-456", "code-789"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
}

TEST_F(Startup, AnUntrustedCertificateFails) {
  dir.write("info.conf", conf_text(with("code-789", "")));
  ProcessOptions options;
  options.cwd = dir.path();
  ProcessResult r = run_ferry({"--blog-origin", server.origin()}, options);
  // Without --ca-file the system's authorities are trusted, none of them the stand-in's: the
  // failure is the certificate's, before any request reaches the server.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ferry: error: GET " + server.origin() +
                       "/oauth/access_token?client_id=client-123&client_secret=***&redirect_uri="
                       "https://myblog.tistory.com/callback&code=***&grant_type=authorization_code "
                       "failed: SSL certificate problem: self-signed certificate\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Startup, SettingsFaultsStopBeforeAnyBrowserOrRequest) {
  struct Case {
    std::string conf;      // empty: no info.conf at all
    std::string reported;  // the one error line, whole
  } cases[] = {
      {"", "info.conf: there is no such file in the working directory '" + dir.path().string() +
               "'; copy info.conf.example to info.conf there and fill in your values"},
      {"[tistory]\ntistory_id = a\n",
       "info.conf: key 'tistory_passwd' is missing in section [tistory]"},
      // A line added at the end gives [tistory_api] a second delay.
      {conf_text(with("", "")) + "delay = 5s\n",
       "info.conf: line 19: key 'delay' is given a second time in section [tistory_api] (first "
       "on line 16)"},
      // A delay that is no number.
      {edit(conf_text(with("", "")), "delay = 0", "delay = 5s"),
       "info.conf: key 'delay' in section [tistory_api] must be a whole number of seconds, but "
       "it is '5s'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    std::filesystem::remove(dir / "info.conf");
    if (!c.conf.empty()) dir.write("info.conf", c.conf);
    ProcessOptions options;
    options.cwd = dir.path();
    options.env["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
    ProcessResult r = run_ferry(
        {"--blog-origin", server.origin(), "--ca-file", StandIn::ca_file().string()}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ferry: error: " + c.reported + "\n");
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(server.requests().empty());
  }
}

}  // namespace
}  // namespace ferry::testing
