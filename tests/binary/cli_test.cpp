// The command line, run as the built binary against the stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "support/end_to_end.hpp"
#include "support/whole_text.hpp"

namespace ferry::testing {
namespace {

class Cli : public EndToEnd {};

TEST_F(Cli, HelpOnEveryLevelAndVersion) {
  ProcessResult top = run({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("Usage: ferry"), std::string::npos) << top.out;
  EXPECT_EQ(top.err, "");
  for (const char* command : {"info", "posts", "categories", "upload", "write", "download",
                              "articles", "migrate", "archive", "status", "schedule"}) {
    SCOPED_TRACE(command);
    ProcessResult r = run({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Example"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  ProcessResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // The first line is ferry's own; the libraries it runs with follow, one per line.
  std::vector<std::string> lines = split_lines(version.out);
  ASSERT_EQ(lines.size(), 4u) << version.out;
  EXPECT_EQ(lines[0], "ferry " FERRY_VERSION);
  EXPECT_THAT(lines[1],
              ::testing::MatchesRegex("libcurl [0-9]+\\.[0-9]+\\.[0-9]+ \\(TLS: [^ ]+\\)"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex("gumbo [0-9][0-9.]* \\(.*\\)"));
  EXPECT_THAT(lines[3], ::testing::MatchesRegex("RE2 [0-9]+ \\(.*\\)"));
  EXPECT_TRUE(version.err.empty()) << version.err;
  EXPECT_TRUE(server.requests().empty());
}

// Each usage error is one line that points at the help of the subcommand it was made in: that
// of the command itself for a global option's.
TEST_F(Cli, UsageErrorsAreOneLine) {
  const std::string pages = "PAGE must be an optional sign and decimal digits, not ";
  const std::string years = " is not a time in the years 1970 to 9999";
  const std::string to_all = "migrate: give article addresses, or --all with --user";
  const std::string limit = "--limit takes a whole number from 1, not ";
  const std::vector<std::string> all{"migrate", "--all", "--user", "me"};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string help;  // the command whose help the line points at
  };
  const std::vector<Case> cases = {
      {{"nosuch"}, "The following argument was not expected: nosuch", "ferry"},
      {{"posts", "two"}, pages + "'two'", "ferry posts"},
      {{"posts"}, "PAGE is required", "ferry posts"},
      {{"migrate"}, to_all, "ferry migrate"},
      {{"migrate", "https://x/1", "--all", "--user", "me"}, to_all, "ferry migrate"},
      {{"migrate", "--user", "me"}, "--user requires --all", "ferry migrate"},
      {{"migrate", "--all"}, "migrate: --all needs --user (or --from-archive)", "ferry migrate"},
      {{"articles"}, "--user is required", "ferry articles"},
      // The value after an option that takes none is masked: it may be the password.
      {{"articles", "--user", "me", "--password", "secret"},
       "The following arguments were not expected: *** --password",
       "ferry articles"},
      // What follows a flag that says the secret comes on standard input is not its value.
      {{"articles", "--user", "me", "--password-stdin", "--nosuch"},
       "The following argument was not expected: --nosuch",
       "ferry articles"},
      {{"write", "t", "notanumber", "f"},
       "Could not convert: TIMESTAMP = notanumber",
       "ferry write"},
      // PAGE is an optional sign and decimal digits, nothing else.
      {{"posts", "0x1F"}, pages + "'0x1F'", "ferry posts"},
      {{"posts", "1.5"}, pages + "'1.5'", "ferry posts"},
      {{"posts", " 1"}, pages + "' 1'", "ferry posts"},
      {{"posts", "+"}, pages + "'+'", "ferry posts"},
      {{"posts", "1e3"}, pages + "'1e3'", "ferry posts"},
      {{"posts", "99999999999999999999"},
       "PAGE 99999999999999999999 does not fit a signed 64-bit integer",
       "ferry posts"},
      // TIMESTAMP lies in the years 1970 to 9999.
      {{"write", "t", "1e15", "f"}, "TIMESTAMP 1e15" + years, "ferry write"},
      {{"write", "t", "253402300800", "f"}, "TIMESTAMP 253402300800" + years, "ferry write"},
      {{"write", "t", "-1", "f"}, "TIMESTAMP -1" + years, "ferry write"},
      {{"write", "t", "nan", "f"}, "TIMESTAMP nan" + years, "ferry write"},
      {{"write", "t", "inf", "f"}, "TIMESTAMP inf" + years, "ferry write"},
      // --limit counts from 1, in decimal, in migrate and in schedule alike.
      {with(all, {"--limit", "0"}), limit + "'0'", "ferry migrate"},
      {with(all, {"--limit", "-1"}), limit + "'-1'", "ferry migrate"},
      {with(all, {"--limit", "1.5"}), limit + "'1.5'", "ferry migrate"},
      {with(all, {"--limit", "0x10"}), limit + "'0x10'", "ferry migrate"},
      {with(all, {"--limit", "ten"}), limit + "'ten'", "ferry migrate"},
      {with(all, {"--limit", "99999999999999999999"}),
       "--limit takes a whole number from 1 to 9223372036854775807, not '99999999999999999999'",
       "ferry migrate"},
      {{"migrate", "--from-archive", "folder", "--all", "--limit", "0"},
       limit + "'0'",
       "ferry migrate"},
      {{"schedule", "--from-archive", "folder", "--limit", "0"}, limit + "'0'", "ferry schedule"},
      {{"schedule", "--from-archive", "folder", "--limit", "-5"}, limit + "'-5'", "ferry schedule"},
      // A global option's error points at the command's own help, wherever it was given.
      {{"--ca-file", "/nonexistent/ca.pem", "migrate", "--all", "--user", "me"},
       "--ca-file: File does not exist: /nonexistent/ca.pem",
       "ferry"},
      {{"login", "wordpress"}, "--site is required", "ferry login wordpress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ferry: error: " + c.message + " (see " + c.help + " --help)\n");
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

// A count is read in decimal, as written: "010" is ten (not eight, as C would read it), "+7"
// seven; the schedule's service runs with the value in plain decimal.
TEST_F(Cli, ALimitIsReadInDecimal) {
  // An empty archive, as ferry archive begins one; the Open API's schedule needs no kept session.
  std::filesystem::create_directory(dir / "archive");
  dir.write("archive/articles.json", R"({"generator": "ferry", "articles": []})");
  for (const auto& [given, meant] :
       std::vector<std::pair<std::string, std::string>>{{"010", "10"}, {"+7", "7"}, {"15", "15"}}) {
    SCOPED_TRACE(given);
    ProcessResult r = run({"schedule", "--from-archive", "archive", "--to", "tistory-api",
                           "--limit", given, "--print"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" \"--limit\" \"" + meant + "\" "), std::string::npos) << r.out;
  }
}

TEST_F(Cli, BlogQueries) {
  ProcessResult info = run({"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out,
            R"({"tistory":{"item":{"blogs":[{"default":"Y","name":"myblog","title":"내 블로그",)"
            R"("url":"https://myblog.tistory.com"}],"id":"writer@example.com","userId":"12345"},)"
            R"("status":"200"}})"
            "\n");
  EXPECT_EQ(info.err, "");
  // PAGE is read as decimal: leading zeros are no octal.
  for (const auto& [arg, page] : std::vector<std::pair<std::string, std::string>>{
           {"-1", "-1"}, {"010", "10"}, {"08", "8"}, {"+3", "3"}, {"-0", "0"}}) {
    SCOPED_TRACE(arg);
    ProcessResult posts = run({"posts", arg});
    EXPECT_EQ(posts.status, 0) << posts.err;
    EXPECT_EQ(posts.out, R"({"tistory":{"item":{"page":")" + page +
                             R"(","posts":[],"totalCount":"0","url":"https://myblog.tistory.com"},)"
                             R"("status":"200"}})"
                             "\n");
    EXPECT_EQ(posts.err, "");
  }
  ProcessResult categories = run({"categories"});
  EXPECT_EQ(categories.out, "클리앙 (403929)\nPhotos & Video (403930)\n");
  EXPECT_EQ(categories.err, "");
}

// A reply ferry prints as it came (ferry info) keeps its line breaks, LF and CR LF, and has every
// other control character escaped: no terminal title set, no colour, no lone CR, no C1 control;
// a registered secret in it is masked.
TEST_F(Cli, ARepliesControlCharactersAreEscaped) {
  blog.override_info(BlogService::Reply{200,
                                        "{\"title\":\"\x1b]0;pwned\x07My \x1b[31mblog\x1b[0m\",\r\n"
                                        "\"note\":\"line\rover\tand \xC2\x9B[2J \x7F\"}\n"
                                        "\"secret\":\"secret-456\"\n",
                                        "text/plain; charset=utf-8"});
  ProcessResult info = run({"info"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out,
            "{\"title\":\"\\x1B]0;pwned\\x07My \\x1B[31mblog\\x1B[0m\",\r\n"
            "\"note\":\"line\\rover\\tand \\u009B[2J \\x7F\"}\n"
            "\"secret\":\"***\"\n\n");
  EXPECT_EQ(info.err, "");
}

TEST_F(Cli, UploadAndWrite) {
  auto file = dir.write("photo.jpg", "JPEG");
  ProcessResult ok = run({"upload", file.string()});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, BlogService::replacer_for(1, "photo.jpg") + "\n");
  EXPECT_EQ(ok.err, "");

  blog.override_attach(BlogService::Reply{200, R"({"tistory":{"status":"200"}})"});
  ProcessResult none = run({"upload", file.string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "{\"tistory\":{\"status\":\"200\"}}\n");
  EXPECT_EQ(none.err, "ferry: error: the blog gave no replacer for 'photo.jpg'\n");

  ProcessResult missing = run({"upload", (dir / "nope.jpg").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "ferry: error: cannot open '" + (dir / "nope.jpg").string() +
                             "' for upload: No such file or directory\n");

  dir.write("post.html", "<p>파일</p>");
  ProcessResult from_file = run({"write", "파일 글", "1700000000", "post.html"});
  ProcessResult from_stdin = run({"write", "입력 글", "1700000001", "-"}, "<p>stdin</p>\n");
  EXPECT_EQ(from_file.out, "티스토리에 포스팅 중입니다...\n파일 글 이전 성공!\n");
  EXPECT_EQ(from_stdin.out, "티스토리에 포스팅 중입니다...\n입력 글 이전 성공!\n");
  EXPECT_EQ(from_file.err, "");
  EXPECT_EQ(from_stdin.err, "");
  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].content, "<p>파일</p>");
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
  const std::vector<std::tuple<BlogService::Reply, std::string, std::string>> cases = {
      {{406, R"({"tistory":{"status":"406","error_message":"no"}})"},
       "{\"tistory\":{\"error_message\":\"no\",\"status\":\"406\"}}\n",
       "status 406"},
      {{201, R"({"tistory":{"status":"200"}})"}, "201\n", "status 201"},
      {{500, "oops"}, "500\n", "status 500"},
  };
  for (const auto& [reply, printed, status] : cases) {
    SCOPED_TRACE(status);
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
  ProcessResult r = run({"migrate", "--to", "tistory-api", article});
  EXPECT_EQ(r.status, 1);
  // One line for the article that failed, one for the summary.
  EXPECT_EQ(r.err, "ferry: " + article + ": page: the article page " + article +
                       ": the time of posting '2020-01-01\\n\\tnext line\\r\\nand more' is not a "
                       "valid local time of the form YYYY-MM-DD HH:MM:SS\n"
                       "ferry: error: 1 of 1 article was not published: " +
                       article + "\n");
  EXPECT_EQ(r.err.find_first_of("\r\t"), std::string::npos) << r.err;
  EXPECT_TRUE(blog.posts().empty());
}

TEST_F(Cli, DownloadWritesTheFileAndPrintsNothing) {
  std::string url = site.add_media("/media/v.mp4", std::string(100000, 'v'));
  ProcessResult r = run({"download", url, "v.mp4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / "v.mp4"), std::string(100000, 'v'));
  EXPECT_EQ(r.err, "");
  // Only https and http are fetched: a file address fails in libcurl, before anything is read.
  ProcessResult bad = run({"download", "file:///etc/hostname", "h.txt"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "ferry: error: GET file:///etc/hostname failed: Protocol \"file\" not supported or "
            "disabled in libcurl\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "h.txt")) << "a failed download leaves no file";
}

TEST_F(Cli, ArticlesWithThePasswordOnStandardInput) {
  site.set_list_pages({{"/service/board/park/1", "/service/board/park/2"}});
  ProcessResult r = run({"articles", "--user", "myid", "--password-stdin"}, "pw-s3cret!\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, signed_in() + server.origin() + "/service/board/park/1\n" + server.origin() +
                       "/service/board/park/2\n");
  EXPECT_EQ(r.out.find("pw-s3cret!"), std::string::npos);
  EXPECT_EQ(r.err, "");
  ProcessResult empty = run({"articles", "--user", "myid", "--password-stdin"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "ferry: error: --password-stdin: standard input holds no password line\n");
}

// The built binary on a pseudo-terminal of its own, its controlling terminal.
class OnTerminal {
 public:
  explicit OnTerminal(std::vector<std::string> args, const std::filesystem::path& cwd) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    args.insert(args.begin(), FERRY_BINARY);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave_) != 0 || chdir(cwd.c_str()) != 0) _exit(127);
      signal(SIGINT, SIG_DFL);
      execv(FERRY_BINARY, argv.data());
      _exit(127);
    }
  }
  ~OnTerminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    close(master_);
    close(slave_);
  }
  OnTerminal(const OnTerminal&) = delete;
  OnTerminal& operator=(const OnTerminal&) = delete;

  int pid() const { return pid_; }

  // Reads what the terminal shows until `wanted` has appeared (true) or 20 s passed.
  bool read_until(const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (screen.find(wanted) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      screen.append(buffer, static_cast<size_t>(n));
    }
    return screen.find(wanted) != std::string::npos;
  }

  void type(const std::string& text) const {
    if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot type on the terminal");
    }
  }

  // The terminal's settings as the program sees them.
  termios settings() const {
    termios t{};
    if (tcgetattr(slave_, &t) != 0) throw std::runtime_error("tcgetattr failed");
    return t;
  }

  // Reaps the process; its wait status.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  std::string screen;

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
};

// On a terminal the password is asked for with echo off.
TEST_F(Cli, ArticlesAskForThePasswordOnTheTerminalWithoutEcho) {
  site.set_list_pages({{"/service/board/park/9"}});
  std::vector<std::string> args = command({});
  for (const char* a : {"articles", "--user", "myid"}) args.emplace_back(a);
  OnTerminal terminal(args, dir.path());
  EXPECT_TRUE(terminal.read_until("Password for myid")) << terminal.screen;
  terminal.type("pw-s3cret!\n");
  EXPECT_TRUE(terminal.read_until("/service/board/park/9")) << terminal.screen;
  int status = terminal.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal.screen;
  EXPECT_EQ(terminal.screen.find("pw-s3cret!"), std::string::npos) << terminal.screen;
  // The prompt's line ends when the password is typed; the terminal shows each line feed as
  // carriage return and line feed.
  const std::string screen = "Password for myid at the community site: \r\n" + signed_in("\r\n") +
                             server.origin() + "/service/board/park/9\r\n";
  EXPECT_TRUE(terminal.read_until(screen)) << terminal.screen;
  EXPECT_EQ(terminal.screen, screen);
}

TEST_F(Cli, MigrateGivenAddressesInOrder) {
  std::string first = site.add_article({"/a/1", {"첫째"}, "2020-01-01 00:00:00", "<p>1</p>"});
  std::string second = site.add_article({"/a/2", {"둘째"}, "2020-01-02 00:00:00", "<p>2</p>"});
  ProcessResult r = run({"migrate", "--to", "tistory-api", first, second});
  EXPECT_EQ(r.status, 0) << r.err;
  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].title, "첫째");
  EXPECT_EQ(posts[1].published, "1577890800.0");
  EXPECT_EQ(r.out,
            migrated(first, "첫째", "1577804400.0") + migrated(second, "둘째", "1577890800.0"));
  EXPECT_EQ(r.err, "");
}

// A page nested far too deep for the HTML parser fails with one line, not with a crash.
TEST_F(Cli, ADeeplyNestedArticleFailsWithOneLine) {
  std::string deep;
  for (int i = 0; i < 300000; ++i) deep += "<div>";
  std::string article = site.add_article({"/a/deep", {"깊은 글"}, "2020-01-01 00:00:00", deep});
  ProcessResult r = run({"migrate", "--to", "tistory-api", article});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "ferry: " + article + ": page: the article page " + article +
                       ": the page nests its elements more than 4096 deep (the limit of open "
                       "elements); it is not parsed\n"
                       "ferry: error: 1 of 1 article was not published: " +
                       article + "\n");
  EXPECT_TRUE(blog.posts().empty());
}

// A fault of info.conf stops every command before anything is sent.
TEST_F(Cli, SettingsFaultsStopBeforeAnyRequest) {
  std::string article = site.add_article({"/a/1", {"글"}, "2020-01-01 00:00:00", "<p>1</p>"});
  settings::Settings continued = sample_settings();
  continued.agent = "Mozilla/5.0\n  X-Injected: yes";
  settings::Settings negative = sample_settings();
  negative.delay = -1;
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
      {"a continued agent", conf_text(continued),
       "ferry: error: info.conf: key 'agent' in section [common] goes into a request header and "
       "must hold no control character (nor a line break of a continued value), but it is "
       "'Mozilla/5.0\\nX-Injected: yes'"},
      {"a negative delay", conf_text(negative),
       "ferry: error: info.conf: key 'delay' in section [tistory_api] must be 0 or more seconds, "
       "but it is '-1'"},
      {"no info.conf", std::nullopt,
       "ferry: error: info.conf: there is no such file in the working directory '" +
           dir.path().string() +
           "'; copy info.conf.example to info.conf there and fill in your "
           "values"},
  };
  for (const auto& [name, text, report] : cases) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir / "info.conf");
    if (text) dir.write("info.conf", *text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"migrate", "--to", "tistory-api", article}, {"info"}}) {
      ProcessResult r = run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, report + "\n");
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Cli, FailuresNeverShowSecrets) {
  ProcessOptions options;
  options.cwd = dir.path();
  ProcessResult r = run_ferry({"--blog-origin", "https://127.0.0.1:1", "info"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("token-abc"), std::string::npos) << r.err;
  EXPECT_TRUE(whole_text_matches(
      "ferry: error: GET https://127.0.0.1:1/apis/blog/info?access_token=***&output=json failed: "
      "Failed to connect to 127.0.0.1 port 1 after {*} ms: Couldn't connect to server\n",
      r.err));
}

TEST_F(Cli, CtrlCAtThePasswordPromptPutsTheTerminalBack) {
  std::vector<std::string> args = command({});
  for (const char* a : {"migrate", "--to", "tistory-api", "--all", "--user", "myid"})
    args.emplace_back(a);
  OnTerminal terminal(args, dir.path());
  ASSERT_TRUE(terminal.read_until("Password for myid")) << terminal.screen;
  EXPECT_FALSE(terminal.settings().c_lflag & ECHO) << "echo is off at the prompt";
  terminal.type("half-typed");
  terminal.type(std::string(1, static_cast<char>(terminal.settings().c_cc[VINTR])));
  int status = terminal.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(terminal.settings().c_lflag & ECHO) << "echo is back on";
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_file(dir / "ferry-journal.tsv"),
            "# ferry journal: time, address, outcome, detail, place (tab-separated)\n");
}

// Core dumps are off for the whole run: checked while the process waits at the prompt.
TEST_F(Cli, TheProcessCannotDumpCore) {
  std::vector<std::string> args = command({});
  for (const char* a : {"articles", "--user", "myid"}) args.emplace_back(a);
  OnTerminal terminal(args, dir.path());
  ASSERT_TRUE(terminal.read_until("Password for myid")) << terminal.screen;
  std::string proc = "/proc/" + std::to_string(terminal.pid());
  std::string core;
  for (const auto& l : split_lines(read_file(proc + "/limits"))) {
    if (l.rfind("Max core file size", 0) == 0) core = l;
  }
  std::istringstream fields(core.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft + " " + hard, "0 0") << core;
  if (geteuid() != 0) {
    // Not dumpable: the kernel hands the process's /proc entries to root.
    struct stat info {};
    ASSERT_EQ(stat(proc.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
  }
  kill(terminal.pid(), SIGTERM);
  int status = terminal.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(terminal.settings().c_lflag & ECHO);
}

TEST_F(Cli, APasswordOnStandardInputHasABoundedLength) {
  const std::string longest(4096, 'p');
  StandIn other;
  CommunitySite long_site(other, "myid", longest);
  long_site.set_list_pages({{"/service/board/park/1"}});
  auto articles = [&](const std::string& input) {
    ProcessOptions options;
    options.cwd = dir.path();
    options.input = input;
    return run_ferry(
        {"--community-origin", other.origin(), "--ca-file", StandIn::ca_file().string(), "articles",
         "--user", "myid", "--password-stdin"},
        options);
  };
  ProcessResult ok = articles(longest + "\r\nmore input\n");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(ok.out, signed_in() + other.origin() + "/service/board/park/1\n");
  size_t before = other.requests().size();

  for (const std::string& input : {longest + "p\n", longest + "p", std::string(100000, 'p')}) {
    SCOPED_TRACE(input.size());
    ProcessResult r = articles(input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ferry: error: the password from standard input is longer than 4096 bytes\n");
    EXPECT_EQ(other.requests().size(), before) << "nothing was sent";
  }
}

TEST_F(Cli, MigrateGoesThroughEveryAddressAndNamesTheUnpublished) {
  std::string first = site.add_article({"/a/1", {"첫째"}, "2020-01-01 00:00:00", "<p>1</p>"});
  std::string broken = server.origin() + "/a/broken";
  server.on("GET", "/a/broken", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>no article</body></html>", "text/html");
  });
  std::string third = site.add_article({"/a/3", {"셋째"}, "2020-01-03 00:00:00", "<p>3</p>"});
  ProcessResult r = run({"migrate", "--to", "tistory-api", first, broken, third});
  EXPECT_EQ(r.status, 1);
  auto posts = blog.posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].title, "셋째");
  auto lines = split_lines(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0], "ferry: " + broken + ": page: the article page " + broken +
                          " has no title (h3.post_subject > span), or an empty one");
  EXPECT_EQ(lines[1], "ferry: error: 1 of 3 articles was not published: " + broken);

  // A refused post is not published either (--again: the journal has both as published).
  blog.override_write(BlogService::Reply{406, R"({"tistory":{"status":"406"}})"});
  ProcessResult refused = run({"migrate", "--to", "tistory-api", "--again", first, third});
  EXPECT_EQ(refused.status, 1);
  const std::string refusal = R"({"tistory":{"status":"406"}})";
  EXPECT_EQ(refused.out, migrated(first, "첫째", "1577804400.0", {}, refusal) +
                             migrated(third, "셋째", "1577977200.0", {}, refusal));
  EXPECT_EQ(refused.err,
            "ferry: error: 2 of 2 articles were not published: " + first + " " + third + "\n");
}

}  // namespace
}  // namespace ferry::testing
