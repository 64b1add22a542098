// The start-up sequence, run as the built binary against the stand-in blog service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/blog_service.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

const char* kMessage = "주소창에서 코드 값을 복사하세요. ?code= 이하";

class Startup : public ::testing::Test {
 protected:
  // blog is built from server, which works because server is declared before blog and members are
  // initialised in declaration order.
  Startup() : blog(server) {
    std::filesystem::create_directory(dir / "bin");
    // Stands in for the desktop's opener: records the address it was asked to open.
    auto opener = dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" +
                                                (dir / "browser.log").string() + "\"\n");
    // Without the execute bit the shell would not run the opener from PATH, and browser.log would
    // never appear.
    chmod(opener.c_str(), 0755);
  }

  // The extra arguments are appended after the fixed origin and CA flags.
  ProcessResult run(const settings::Settings& s, std::vector<std::string> extra = {},
                    bool with_browser = true) {
    dir.write("info.conf", conf_text(s));
    std::vector<std::string> args{"--blog-origin", server.origin(), "--ca-file",
                                  StandIn::ca_file().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessOptions options;
    options.cwd = dir.path();
    // With the browser, PATH becomes something like "/tmp/x/bin:/usr/bin:/bin" and the fake opener
    // wins; without it, PATH is only "/usr/bin:/bin".
    options.env["PATH"] = (with_browser ? (dir / "bin").string() + ":" : "") + "/usr/bin:/bin";
    return run_ferry(args, options);
  }

  // The addresses the browser was asked to open; when some are expected, waits (up to 5 s) for
  // a whole line, since nobody waits for the opener and the log exists before it is written.
  std::vector<std::string> opened(bool expect_some) {
    auto log = dir / "browser.log";
    auto whole_line = [&] {
      std::string text = std::filesystem::exists(log) ? read_file(log) : "";
      return !text.empty() && text.back() == '\n';
    };
    // 100 tries of 50 ms give the 5 s bound; with expect_some false there is no wait at all, so an
    // empty result is read at once.
    for (int i = 0; expect_some && i < 100 && !whole_line(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return split_lines(read_file(log));
  }

  StandIn server;
  BlogService blog;
  TempDir dir;
};

// Copies the sample settings and replaces only the code and the access token; the tests pass ""
// for a value that is not set.
settings::Settings with(std::string code, std::string token) {
  settings::Settings s = sample_settings();
  s.code = std::move(code);
  s.access_token = std::move(token);
  return s;
}

// Even with no code, the exchange is still sent with an empty code= and the service's error body
// is printed verbatim, while the exit status stays 0.
TEST_F(Startup, FirstRunOpensTheAuthorizePageThenExchangesAnEmptyCode) {
  ProcessResult r = run(with("", ""));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            std::string(kMessage) +
                "\n{\"error\":\"invalid_request\",\"error_description\":\"code is required\"}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(opened(true),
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
  EXPECT_TRUE(opened(false).empty());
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
  EXPECT_EQ(opened(true).size(), 1u);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Startup, WithBothSetNothingHappens) {
  ProcessResult r = run(with("code-789", "token-abc"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(opened(false).empty());
  EXPECT_TRUE(server.requests().empty());
}

// Every reply body is echoed with one trailing newline whatever its HTTP status, so the empty 200
// body prints just "\n"; the body labelled EUC-KR is expected to print as the UTF-8 text shown.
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
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 is a starts-with check.
  EXPECT_EQ(r.err.rfind("ferry: error: GET https://127.0.0.1:1/oauth/access_token?", 0), 0u)
      << r.err;
  EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
  for (const char* secret : {"secret-456", "code-789"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
  }
}

TEST_F(Startup, AnUntrustedCertificateFails) {
  dir.write("info.conf", conf_text(with("code-789", "")));
  ProcessOptions options;
  options.cwd = dir.path();
  ProcessResult r = run_ferry({"--blog-origin", server.origin()}, options);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(server.requests().empty());
}

// The cases are a missing file, a file without tistory_passwd, and an extra "delay = 5s" line;
// each must fail with one "ferry: error: " line naming the fault.
TEST_F(Startup, SettingsFaultsStopBeforeAnyBrowserOrRequest) {
  struct Case {
    std::string conf;  // empty: no info.conf at all
    std::string reported;
  } cases[] = {
      {"", "there is no such file in the working directory"},
      {"[tistory]\ntistory_id = a\n", "tistory_passwd"},
      {conf_text(with("", "")) + "delay = 5s\n", "line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    // Removing the file first keeps one case's info.conf from leaking into the next; the first
    // case needs it absent.
    std::filesystem::remove(dir / "info.conf");
    if (!c.conf.empty()) dir.write("info.conf", c.conf);
    ProcessOptions options;
    options.cwd = dir.path();
    // The fake opener is put on PATH so that opened(false) would catch a browser that was opened
    // despite the fault.
    options.env["PATH"] = (dir / "bin").string() + ":/usr/bin:/bin";
    ProcessResult r = run_ferry(
        {"--blog-origin", server.origin(), "--ca-file", StandIn::ca_file().string()}, options);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ferry: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reported), std::string::npos) << r.err;
    EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(opened(false).empty());
    EXPECT_TRUE(server.requests().empty());
  }
}

}  // namespace
}  // namespace ferry::testing
