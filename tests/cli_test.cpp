// The command line, run as the built binary against the stand-ins.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <tuple>

#include "support/blog_service.hpp"
#include "support/community_site.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

// Each test gets its own server, community site, blog service and working directory. The binary is
// run as a separate process, so every check reads its exit status, standard output, standard error
// or the requests the server saw.
class Cli : public ::testing::Test {
 protected:
  // Members are built in declaration order, so `server` exists before `site` and `blog` attach to
  // it. Each test starts with a valid info.conf in the working directory, which is where the
  // binary looks for it; SettingsFaultsStopBeforeAnyRequest shows the error naming that directory
  // when the file is missing.
  Cli() : site(server), blog(server) { dir.write("info.conf", conf_text(sample_settings())); }

  // Both origins point at the one server, and its CA file is passed so the binary accepts the
  // server's certificate; `run` places these options before the command's own words.
  std::vector<std::string> global() const {
    return {"--blog-origin", server.origin(), "--community-origin",
            server.origin(), "--ca-file",     StandIn::ca_file().string()};
  }

  // The working directory and any standard input come from the fixture, so a test only passes the
  // command and its arguments.
  ProcessResult run(std::vector<std::string> args, std::string input = "") const {
    std::vector<std::string> all = global();
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = dir.path();
    options.input = std::move(input);
    // The time zone is fixed to Seoul so that times of posting read as the site's Korean time. For
    // example, 2020-01-01 00:00:00 becomes 1577804400, and no time-zone warning is added to
    // standard error.
    options.env["TZ"] = "Asia/Seoul";
    return run_ferry(all, options);
  }

  StandIn server;
  CommunitySite site;
  BlogService blog;
  TempDir dir;
};

TEST_F(Cli, HelpOnEveryLevelAndVersion) {
  ProcessResult top = run({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("Usage: ferry"), std::string::npos);
  for (const char* command :
       {"info", "posts", "categories", "upload", "write", "download", "articles", "migrate"}) {
    SCOPED_TRACE(command);
    ProcessResult r = run({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
  }
  ProcessResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "ferry " FERRY_VERSION "\n");
  // No request reaches the server, so help and version are answered without a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Cli, UsageErrorsAreOneLine) {
  // Each case must exit with 2, print nothing on standard output and give a single line starting
  // "ferry: error: ". 99999999999999999999 is above the largest 64-bit value, 9223372036854775807,
  // and 253402300800 is the first second of the year 10000 in UTC.
  std::vector<std::vector<std::string>> cases = {
      {"nosuch"},
      {"posts", "two"},
      {"posts"},
      {"migrate"},
      {"migrate", "https://x/1", "--all", "--user", "me"},
      {"migrate", "--user", "me"},
      {"migrate", "--all"},
      {"articles"},
      {"articles", "--user", "me", "--password", "secret"},
      {"write", "t", "notanumber", "f"},
      // PAGE is an optional sign and decimal digits, nothing else.
      {"posts", "0x1F"},
      {"posts", "1.5"},
      {"posts", " 1"},
      {"posts", "+"},
      {"posts", "1e3"},
      {"posts", "99999999999999999999"},
      // TIMESTAMP lies in the years 1970 to 9999.
      {"write", "t", "1e15", "f"},
      {"write", "t", "253402300800", "f"},
      {"write", "t", "-1", "f"},
      {"write", "t", "nan", "f"},
      {"write", "t", "inf", "f"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ferry: error: ", 0), 0u) << r.err;
    EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
    // The case that passes `--password secret` must not echo the password into the report.
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Cli, BlogQueries) {
  ProcessResult info = run({"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.rfind("{\"tistory\":", 0), 0u);
  EXPECT_EQ(info.out.back(), '\n');
  // PAGE is read as decimal: leading zeros are no octal.
  for (const auto& [arg, page] : std::vector<std::pair<std::string, std::string>>{
           {"-1", "-1"}, {"010", "10"}, {"08", "8"}, {"+3", "3"}, {"-0", "0"}}) {
    SCOPED_TRACE(arg);
    ProcessResult posts = run({"posts", arg});
    EXPECT_EQ(posts.status, 0) << posts.err;
    EXPECT_NE(posts.out.find("\"page\":\"" + page + "\""), std::string::npos) << posts.out;
  }
  ProcessResult categories = run({"categories"});
  // Each category is printed on its own line as its name followed by its id in parentheses.
  EXPECT_EQ(categories.out, "클리앙 (403929)\nPhotos & Video (403930)\n");
}

TEST_F(Cli, UploadAndWrite) {
  auto file = dir.write("photo.jpg", "JPEG");
  ProcessResult ok = run({"upload", file.string()});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, BlogService::replacer_for(1, "photo.jpg") + "\n");

  // A 200 reply that carries no replacer still fails with exit 1. The reply is printed first, then
  // the error names the file.
  blog.override_attach(BlogService::Reply{200, R"({"tistory":{"status":"200"}})"});
  ProcessResult none = run({"upload", file.string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "{\"tistory\":{\"status\":\"200\"}}\n");
  EXPECT_EQ(none.err, "ferry: error: the blog gave no replacer for 'photo.jpg'\n");

  // A missing file fails with exit 1 and prints nothing on standard output, and the error names
  // the path.
  ProcessResult missing = run({"upload", (dir / "nope.jpg").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("nope.jpg"), std::string::npos);

  dir.write("post.html", "<p>파일</p>");
  ProcessResult from_file = run({"write", "파일 글", "1700000000", "post.html"});
  // "-" reads the body from standard input, and its trailing newline is kept, as posts[1].content
  // shows.
  ProcessResult from_stdin = run({"write", "입력 글", "1700000001", "-"}, "<p>stdin</p>\n");
  EXPECT_EQ(from_stdin.out, "티스토리에 포스팅 중입니다...\n입력 글 이전 성공!\n");
  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].content, "<p>파일</p>");
  // The blog receives the time of posting as whole seconds followed by ".0".
  EXPECT_EQ(posts[0].published, "1700000000.0");
  EXPECT_EQ(posts[1].content, "<p>stdin</p>\n");
  EXPECT_EQ(from_file.status, 0) << from_file.err;
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  // The latest time there is, as a whole number of seconds.
  ProcessResult last = run({"write", "끝", "253402300799", "post.html"});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(blog.posts().back().published, "253402300799.0");
}

// A post the blog did not confirm with 200 is a failure, after the lines printed today.
TEST_F(Cli, WriteNotConfirmedExitsOne) {
  dir.write("post.html", "<p>글</p>");
  // Each case holds the reply, what is printed after the progress line, and the status named in
  // the error. The 406 body is printed with its keys in a different order (error_message before
  // status). For 201 and 500, only the status code is printed.
  const std::vector<std::tuple<BlogService::Reply, std::string, std::string>> cases = {
      {{406, R"({"tistory":{"status":"406","error_message":"no"}})"},
       "{\"tistory\":{\"error_message\":\"no\",\"status\":\"406\"}}\n",
       "status 406"},
      {{201, R"({"tistory":{"status":"200"}})"}, "201\n", "status 201"},
      {{500, "oops"}, "500\n", "status 500"},
  };
  for (const auto& [reply, printed, status] : cases) {
    SCOPED_TRACE(status);
    // The override applies to the next write, so each case runs with its own reply.
    blog.override_write(reply);
    ProcessResult r = run({"write", "제목", "1700000000", "post.html"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "티스토리에 포스팅 중입니다...\n" + printed);
    EXPECT_EQ(r.err, "ferry: error: the blog did not confirm the post '제목': " + status +
                         " instead of 200\n");
  }
}

// Text quoted from a page into an error cannot break the report's line or drive the terminal.
TEST_F(Cli, ErrorReportsEscapeControlCharacters) {
  // (The HTML parser itself turns other control characters of a page into U+FFFD.)
  std::string article =
      site.add_article({"/a/1", {"글"}, "2020-01-01\n\tnext line\r\nand more", "<p>1</p>"});
  ProcessResult r = run({"migrate", article});
  EXPECT_NE(r.status, 0);
  ASSERT_EQ(split_lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("ferry: error: ", 0), 0u) << r.err;
  // The newline, tab and carriage return of the quoted time appear as backslash escapes. The
  // report therefore stays on one line, and no post is made.
  EXPECT_NE(r.err.find("'2020-01-01\\n\\tnext line\\r\\nand more'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find_first_of("\r\t"), std::string::npos) << r.err;
  EXPECT_TRUE(blog.posts().empty());
}

TEST_F(Cli, DownloadWritesTheFileAndPrintsNothing) {
  // The file is 100000 bytes long, so a successful run must write every byte unchanged.
  std::string url = site.add_media("/media/v.mp4", std::string(100000, 'v'), 404);
  ProcessResult r = run({"download", url, "v.mp4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / "v.mp4"), std::string(100000, 'v'));
  // A file: address is refused with a nonzero exit, and h.txt ends up holding nothing.
  ProcessResult bad = run({"download", "file:///etc/hostname", "h.txt"});
  EXPECT_NE(bad.status, 0);
  EXPECT_EQ(read_file(dir / "h.txt"), "");
}

TEST_F(Cli, ArticlesWithThePasswordOnStandardInput) {
  site.set_list_pages({{"/service/board/park/1", "/service/board/park/2"}});
  // The password comes from standard input with a trailing CRLF, and sign-in must still succeed.
  ProcessResult r = run({"articles", "--user", "myid", "--password-stdin"}, "pw-s3cret!\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = split_lines(r.out);
  // The 8 lines are the login line, five profile lines and two addresses, so lines[6] is the first
  // address.
  ASSERT_EQ(lines.size(), 8u) << r.out;
  EXPECT_EQ(lines[6], server.origin() + "/service/board/park/1");
  EXPECT_EQ(r.out.find("pw-s3cret!"), std::string::npos);
  // With no input there is no password, and the error must say so.
  ProcessResult empty = run({"articles", "--user", "myid", "--password-stdin"});
  EXPECT_NE(empty.status, 0);
  EXPECT_NE(empty.err.find("password"), std::string::npos);
}

// On a terminal the password is asked for with echo off.
TEST_F(Cli, ArticlesAskForThePasswordOnTheTerminalWithoutEcho) {
  site.set_list_pages({{"/service/board/park/9"}});
  // The argument vector is built by hand because the child calls execv directly. Pointers from
  // `a.data()` stay valid because `args` is not changed afterwards, and the trailing nullptr ends
  // the list as execv requires.
  std::vector<std::string> args{FERRY_BINARY};
  for (const auto& a : global()) args.push_back(a);
  for (const char* a : {"articles", "--user", "myid"}) args.emplace_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1;
  // forkpty gives the child a terminal as its standard input and output, so the binary sees a
  // terminal and prompts. The child changes into the test directory to find info.conf. It leaves
  // with _exit(127) if that or execv fails.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execv(FERRY_BINARY, argv.data());
    _exit(127);
  }
  std::string screen;
  // Output keeps piling up in `screen` until the wanted text appears. Each poll waits 100 ms, and
  // the whole wait is bounded at 20 seconds. A read of 0 or less ends the loop, which is what
  // happens once the child has closed its side of the terminal.
  auto read_until = [&](const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen.find(wanted) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      screen.append(buffer, static_cast<size_t>(n));
    }
    return screen.find(wanted) != std::string::npos;
  };
  EXPECT_TRUE(read_until("Password for myid")) << screen;
  std::string typed = "pw-s3cret!\n";
  // The password is typed followed by Enter, as a user would type it.
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  EXPECT_TRUE(read_until("/service/board/park/9")) << screen;
  int status = 0;
  // The child is reaped before the master is closed, so its exit status is available. Because echo
  // was off, the typed password must be absent from everything shown.
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
  EXPECT_EQ(screen.find("pw-s3cret!"), std::string::npos) << screen;
}

TEST_F(Cli, MigrateGivenAddressesInOrder) {
  std::string first = site.add_article({"/a/1", {"첫째"}, "2020-01-01 00:00:00", "<p>1</p>"});
  std::string second = site.add_article({"/a/2", {"둘째"}, "2020-01-02 00:00:00", "<p>2</p>"});
  // The addresses are posted in the order given.
  ProcessResult r = run({"migrate", first, second});
  EXPECT_EQ(r.status, 0) << r.err;
  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].title, "첫째");
  // The second article's 2020-01-02 00:00:00 in Seoul is 1577804400 plus 86400 seconds, which is
  // 1577890800.
  EXPECT_EQ(posts[1].published, "1577890800.0");
  EXPECT_NE(r.out.find(first + " 파싱중..\n첫째 1577804400.0\n"), std::string::npos) << r.out;
}

// A page nested far too deep for the HTML parser fails with one line, not with a crash.
TEST_F(Cli, ADeeplyNestedArticleFailsWithOneLine) {
  std::string deep;
  // There are 300000 unclosed divs, far beyond the 4096 open elements the parser allows.
  for (int i = 0; i < 300000; ++i) deep += "<div>";
  std::string article = site.add_article({"/a/deep", {"깊은 글"}, "2020-01-01 00:00:00", deep});
  ProcessResult r = run({"migrate", article});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "ferry: error: the article page " + article +
                       ": the page nests its elements more than 4096 deep (the limit of open "
                       "elements); it is not parsed\n");
  EXPECT_TRUE(blog.posts().empty());
}

// A fault of info.conf stops every command before anything is sent.
TEST_F(Cli, SettingsFaultsStopBeforeAnyRequest) {
  std::string article = site.add_article({"/a/1", {"글"}, "2020-01-01 00:00:00", "<p>1</p>"});
  settings::Settings continued = sample_settings();
  // The agent value contains a newline followed by indentation, which would continue it onto a
  // second header line.
  continued.agent = "Mozilla/5.0\n  X-Injected: yes";
  settings::Settings negative = sample_settings();
  negative.delay = -1;
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
      {"a continued agent", conf_text(continued),
       "ferry: error: info.conf: key 'agent' in section [common] goes into a request header"},
      {"a negative delay", conf_text(negative),
       "ferry: error: info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, "
       "but it is '-1'"},
      {"no info.conf", std::nullopt,
       "ferry: error: info.conf: there is no such file in the working directory '" +
           dir.path().string() + "'; copy info.conf.example to info.conf"},
  };
  for (const auto& [name, text, report] : cases) {
    SCOPED_TRACE(name);
    // The file is removed before every case; the nullopt case leaves it absent.
    std::filesystem::remove(dir / "info.conf");
    if (text) dir.write("info.conf", *text);
    // The same report must stop both migrate and info.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"migrate", article}, {"info"}}) {
      ProcessResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(report, 0), 0u) << r.err;
      EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Cli, FailuresNeverShowSecrets) {
  ProcessOptions options;
  options.cwd = dir.path();
  ProcessResult r = run_ferry({"--blog-origin", "https://127.0.0.1:1", "info"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("token-abc"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("access_token=***"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ferry::testing
