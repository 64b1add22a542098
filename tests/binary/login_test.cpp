// ferry login tistory and ferry logout tistory, run as the built binary against the editor
// stand-in: the session from standard input or from a real browser (Debian's chromium,
// headless), checked against the blog and kept in the state folder (or a real desktop
// keyring); an ended session refused; no cookie value anywhere else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/sys/browser_profile.hpp"
#include "platform/sys/devtools.hpp"
#include "support/browser_processes.hpp"
#include "support/editor_service.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/install_support.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file under `root` but `except` that holds `needle`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& needle,
                                       const fs::path& except) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path() == except) continue;
    if (read_file(entry.path()).find(needle) != std::string::npos) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

class Login : public ::testing::Test {
 protected:
  Login() : editor(server) {
    dir.write("info.conf", conf_text(sample_settings()));
    fs::create_directory(dir / "home");
  }

  fs::path session_file() const { return dir / "state" / "ferry" / "tistory.secret"; }

  std::vector<std::string> global() const {
    return {"--blog-origin", server.origin(), "--blog-site",
            server.origin(), "--ca-file",     StandIn::ca_file().string()};
  }

  // No session bus: the store is the file under the test's own state folder.
  ProcessOptions options(std::string input = "") const {
    return without_session_bus(dir.path(), std::move(input));
  }

  ProcessResult run(std::vector<std::string> args, std::string input = "") const {
    std::vector<std::string> all = global();
    all.insert(all.end(), args.begin(), args.end());
    return run_ferry(all, options(std::move(input)));
  }

  std::string cookies() const { return "TSSESSION=" + editor.session() + "; __T_=1; IS_TC=Y"; }

  std::string signed_in_output(const std::string& where) const {
    return "Signed in to " + EditorService::title() + " (" + server.origin() + ")\n" +
           EditorService::category_lines() + "The session is kept in " + where + ".\n";
  }

  StandIn server;
  EditorService editor;
  TempDir dir;
};

TEST_F(Login, CookiesFromStandardInputAreCheckedAndKept) {
  const std::string xsrf = "xsrf-7c1d0e9b22aa";
  const std::string given = cookies() + "; XSRF-TOKEN=" + xsrf;
  ProcessResult r = run({"--verbose", "login", "tistory", "--cookie-stdin"}, given + "\r\nmore\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, signed_in_output(session_file().string()));
  // The site the session was signed in for, then its cookies.
  EXPECT_EQ(read_file(session_file()), server.origin() + "\n" + given);
  EXPECT_EQ(mode_of(session_file()), 0600u);
  EXPECT_EQ(mode_of(session_file().parent_path()), 0700u);

  // What the blog received: the editor's headers, the cookies as given.
  std::vector<Recorded> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/manage");
  EXPECT_EQ(requests[1].target, "/manage/category.json");
  for (const Recorded& request : requests) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.header("Cookie"), given);
    EXPECT_EQ(request.header("Origin"), server.origin());
    // (The stand-in's server records header values with their escapes decoded.)
    EXPECT_EQ(request.header("Referer"),
              server.origin() + "/manage/newpost/?type=post&returnURL=/manage/posts/");
    EXPECT_EQ(request.header("X-XSRF-TOKEN"), xsrf);
    EXPECT_EQ(request.header("User-Agent"), sample_settings().agent);
  }
  // The trace shows each request, and no cookie value anywhere.
  EXPECT_NE(r.err.find("ferry: http: GET " + server.origin() + "/manage -> 200"), std::string::npos)
      << r.err;
  for (const std::string& secret : {editor.session(), xsrf}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
    EXPECT_THAT(files_holding(dir.path(), secret, session_file()), ::testing::IsEmpty());
  }
}

// The whole header line, as a browser's developer tools copy it, is taken too: the field's name
// in any case, the cookies kept without it.
TEST_F(Login, APastedCookieHeaderLineIsTaken) {
  for (const std::string field : {"Cookie: ", "cookie:", "  COOKIE:\t"}) {
    SCOPED_TRACE(field);
    ProcessResult r = run({"login", "tistory", "--cookie-stdin"}, field + cookies() + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, signed_in_output(session_file().string()));
    EXPECT_EQ(read_file(session_file()), server.origin() + "\n" + cookies());
    EXPECT_EQ(server.requests().back().header("Cookie"), cookies());
  }
  ProcessResult plain = run({"login", "tistory", "--cookie-stdin"}, "Cookie: a=b; c=d\n");
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err,
            "ferry: error: the blog's session is not signed in (GET " + server.origin() +
                "/manage was redirected to the sign-in page): sign in again with ferry login "
                "tistory\n");
  EXPECT_EQ(server.requests().back().header("Cookie"), "a=b; c=d");
}

// The categories are listed as --categories takes them: a child by its label, Parent/Child.
TEST_F(Login, TheCategoriesAreListedByTheirLabels) {
  ProcessResult r = run({"login", "tistory", "--cookie-stdin"}, cookies() + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Signed in to " + EditorService::title() + " (" + server.origin() +
                       ")\n클리앙 (403929)\n클리앙/Photos & Video (403930)\n일상 (403931)\n"
                       "The session is kept in " +
                       session_file().string() + ".\n");
}

// The blog's title and its categories' names, as the blog gives them, reach standard output
// with their control characters escaped: no terminal title set, no colour, no bell, no C1
// control, no line of their own.
TEST_F(Login, TheBlogsNamesReachStandardOutputEscaped) {
  editor.show_blog("\x1b]0;pwned\x07My \x1b[31mblog\x1b[0m",
                   {"\x1b[2Jcleared", "bell\x07 and \xC2\x9B[31m C1", "del\x7F and\nline\rover"});
  ProcessResult r = run({"login", "tistory", "--cookie-stdin"}, cookies() + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Signed in to \\x1B]0;pwned\\x07My \\x1B[31mblog\\x1B[0m (" + server.origin() +
                       ")\n"
                       "\\x1B[2Jcleared (1)\n"
                       "bell\\x07 and \\u009B[31m C1 (2)\n"
                       "del\\x7F and\\nline\\rover (3)\n"
                       "The session is kept in " +
                       session_file().string() + ".\n");
  EXPECT_EQ(r.err, "");
}

// A session the blog does not take: one line saying to sign in again, exit 1, nothing kept.
TEST_F(Login, AnEndedSessionIsRefusedInEachForm) {
  const std::string manage = server.origin() + "/manage";
  const std::string advice = "): sign in again with ferry login tistory\n";
  struct Case {
    std::optional<EditorService::Ended> form;
    std::string cookies;
    std::string err;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "TSSESSION=not-the-session-value",
       "ferry: error: the blog's session is not signed in (GET " + manage +
           " was redirected to the sign-in page" + advice},
      {EditorService::Ended::redirect_to_sign_in, cookies(),
       "ferry: error: the blog's session is not signed in (GET " + manage +
           " was redirected to the sign-in page" + advice},
      {EditorService::Ended::redirect_to_kakao, cookies(),
       "ferry: error: the blog's session is not signed in (GET " + manage +
           " was redirected to the sign-in page" + advice},
      {EditorService::Ended::unauthorized, cookies(),
       "ferry: error: the blog's session is not signed in (GET " + manage + " answered 401" +
           advice},
      {EditorService::Ended::sign_in_page, cookies(),
       "ferry: error: the blog's session is not signed in (GET " + manage +
           "/category.json answered with the sign-in page instead of JSON" + advice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    editor.end_session(c.form);
    ProcessResult r = run({"login", "tistory", "--cookie-stdin"}, c.cookies + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(session_file()));
  }
  // The sign-in page and the Kakao one were never asked for: the cookies stay on the blog.
  EXPECT_TRUE(server.requests_to("/auth/login").empty());
}

TEST_F(Login, LogoutForgetsTheSessionAndSaysWhenThereWasNone) {
  ASSERT_EQ(run({"login", "tistory", "--cookie-stdin"}, cookies() + "\n").status, 0);
  ASSERT_TRUE(fs::exists(session_file()));
  ProcessResult out = run({"logout", "tistory"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "The blog's session is forgotten: it is no longer kept in " +
                         session_file().string() + ".\n");
  EXPECT_FALSE(fs::exists(session_file()));
  ProcessResult again = run({"logout", "tistory"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "No blog session was kept in " + session_file().string() +
                           ": there was nothing to forget.\n");
  EXPECT_EQ(again.err, "");
}

// A session file that others may read, or a link in its place, is refused by name and left.
TEST_F(Login, AnUnsafeSessionFileIsRefusedByName) {
  ASSERT_EQ(run({"login", "tistory", "--cookie-stdin"}, cookies() + "\n").status, 0);
  fs::permissions(session_file(), fs::perms(0644));
  ProcessResult readable = run({"login", "tistory", "--cookie-stdin"}, cookies() + "\n");
  EXPECT_EQ(readable.status, 1);
  EXPECT_EQ(readable.out, "");
  EXPECT_EQ(readable.err, "ferry: error: the session file " + session_file().string() +
                              " may be read or written by others (mode 0644); make it private "
                              "(chmod 600) or remove it, and sign in again\n");
  fs::remove(session_file());
  const fs::path elsewhere = dir.write("elsewhere", "not a session");
  fs::create_symlink(elsewhere, session_file());
  ProcessResult linked = run({"login", "tistory", "--cookie-stdin"}, cookies() + "\n");
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "ferry: error: the session file " + session_file().string() +
                            " is a symbolic link; ferry keeps secrets only in a file of its "
                            "own: remove the link\n");
  EXPECT_EQ(read_file(elsewhere), "not a session");
}

TEST_F(Login, BadInputIsOneLineAndSendsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;  // all of standard error
  };
  const std::string no_subcommand =
      "ferry: error: A subcommand is required (see ferry login --help)\n";
  const std::vector<Case> cases = {
      {{"login"}, "", 2, no_subcommand},
      {{"logout"}, "", 2, "ferry: error: A subcommand is required (see ferry logout --help)\n"},
      {{"login", "nosuch"}, "", 2, no_subcommand},
      {{"login", "tistory", "--cookie-stdin", "--browser", "chromium"},
       "",
       2,
       "ferry: error: --browser excludes --cookie-stdin (see ferry login tistory --help)\n"},
      {{"login", "tistory", "--cookie-stdin"},
       "",
       1,
       "ferry: error: --cookie-stdin: standard input holds no line of cookies\n"},
      {{"login", "tistory", "--cookie-stdin"},
       "TSSESSION\n",
       1,
       "ferry: error: the cookies given are not a Cookie header value (name=value; "
       "name=value): the 1st pair has no '='\n"},
      {{"login", "tistory", "--cookie-stdin"},
       "a=1; b c=secret-value-here\n",
       1,
       "ferry: error: the cookies given are not a Cookie header value (name=value; "
       "name=value): the 2nd pair's name is empty or not a token\n"},
      {{"login", "tistory", "--cookie-stdin"},
       " ; ;\n",
       1,
       "ferry: error: the cookies given are not a Cookie header value (name=value; "
       "name=value): it holds no name=value pair\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.input);
    ProcessResult r = run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.err.find("secret-value-here"), std::string::npos);
  }
  // --blog-site takes an https origin only.
  for (const std::string site : {"http://127.0.0.1:1", "https://x.tistory.com/manage", "x"}) {
    SCOPED_TRACE(site);
    ProcessResult r = run_ferry({"--blog-site", site, "login", "tistory", "--cookie-stdin"},
                                options(cookies() + "\n"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "ferry: error: --blog-site must be the blog's https address, such as "
              "https://myblog.tistory.com, not '" +
                  site + "' (see ferry --help)\n");
  }
  EXPECT_TRUE(server.requests().empty());
}

// login needs agent and blog_name of info.conf, nothing else; logout needs no key.
TEST_F(Login, NeedsOnlyAgentAndBlogName) {
  dir.write("info.conf", blog_conf("my-agent"));
  ProcessResult r = run({"login", "tistory", "--cookie-stdin"}, cookies() + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "my-agent");
  dir.write("info.conf", "[tistory]\nblog_name = myblog\n");
  EXPECT_EQ(run({"login", "tistory", "--cookie-stdin"}, cookies() + "\n").err,
            "ferry: error: info.conf: section [common] is missing\n");
  dir.write("info.conf", "[tistory]\nblog_name =\n[common]\nagent = a\n");
  ProcessResult nameless =
      run_ferry({"--ca-file", StandIn::ca_file().string(), "login", "tistory", "--cookie-stdin"},
                options(cookies() + "\n"));
  EXPECT_EQ(nameless.status, 1);
  EXPECT_EQ(nameless.err,
            "ferry: error: info.conf: key 'blog_name' in section [tistory] is empty; it names "
            "the blog (https://NAME.tistory.com): fill it in, or give the blog's address with "
            "--blog-site\n");
  dir.write("info.conf", "# nothing\n");
  ProcessResult logout = run({"logout", "tistory"});
  EXPECT_EQ(logout.status, 0) << logout.err;
}

// ---------------------------------------------------------------------------------------------
// A real desktop keyring: gnome-keyring's Secret Service on a private session bus.

TEST_F(Login, TheDesktopKeyringKeepsTheSessionWhenOneAnswers) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool", "gdbus"}) {
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
  }
  // The keyring's files go under the test's folder; the daemon is the script's child and is
  // stopped by it; the bus ends with the script.
  const std::string script = R"sh(
set -u
printf 'test-keyring-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
trap 'kill $keyring 2>/dev/null; wait $keyring 2>/dev/null' EXIT
for i in $(seq 100); do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
printf '%s\n' "$COOKIES" | "$FERRY" "$@" login tistory --cookie-stdin || exit 11
echo "kept: $(secret-tool lookup name tistory)"
"$FERRY" "$@" logout tistory || exit 12
echo "after: $(secret-tool lookup name tistory)"
)sh";
  ProcessOptions o = options();
  o.env.erase("DBUS_SESSION_BUS_ADDRESS");
  o.env["XDG_DATA_HOME"] = (dir / "data").string();
  o.env["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
  fs::create_directory(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms(0700));
  o.env["COOKIES"] = cookies();
  o.env["FERRY"] = FERRY_BINARY;
  std::vector<std::string> argv = {"dbus-run-session", "--", "bash", "-c", script, "bash"};
  for (const std::string& arg : global()) argv.push_back(arg);
  ProcessResult r = run_command(argv, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, signed_in_output("the desktop keyring") + "kept: " + server.origin() + "\n" +
                       cookies() + "\n" +
                       "The blog's session is forgotten: it is no longer kept in the desktop "
                       "keyring.\nafter: \n");
  EXPECT_FALSE(fs::exists(session_file()));
}

// ---------------------------------------------------------------------------------------------
// Signing in through a real browser window (headless here).

class BrowserLogin : public Login {
 protected:
  void SetUp() override {
    try {
      chromium = sys::find_browser({});
    } catch (const Error& e) {
      GTEST_SKIP() << e.what();
    }
    // What only the test adds: no window on this machine, and trust in the stand-in's
    // certificate. ferry starts this script as the browser it was given; what it passes
    // follows as it is (Debian's launcher takes a first `--` for that).
    const char* as_is = sys::launcher_takes_double_dash(chromium) ? " --" : "";
    wrapper = dir.write("browser", "#!/bin/sh\nexec " + chromium.string() + as_is +
                                       " --headless=new --ignore-certificate-errors-spki-list=" +
                                       StandIn::spki_sha256_base64() + " \"$@\"\n");
    fs::permissions(wrapper, fs::perms(0700));
    fs::create_directory(temporary());
    home_before = files_under(dir / "home");
  }

  // The temporary folder ferry makes the browser's profile in: the test's own.
  fs::path temporary() const { return dir / "t"; }

  ProcessOptions browser_options() const {
    ProcessOptions o = options();
    o.env["TMPDIR"] = temporary().string();
    return o;
  }

  std::unique_ptr<FerryProcess> start_login() const {
    std::vector<std::string> args = global();
    for (const char* arg : {"login", "tistory", "--browser"}) args.emplace_back(arg);
    args.push_back(wrapper.string());
    return std::make_unique<FerryProcess>(args, browser_options());
  }

  // Every path under `root`, links not followed.
  static std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Waits (up to 60 s) until `done` holds; whether it did.
  static bool wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Nothing of a sign-in is left: no profile, no process of its browser (nor its crash
  // handler, which runs outside the browser's group and would keep its reports under the
  // home's .config), nothing new in the home folder.
  void expect_nothing_left(pid_t browser, const fs::path& profile) const {
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_TRUE(processes_in_group(browser).empty());
    EXPECT_EQ(sys::processes_naming(profile), std::vector<pid_t>{});
    EXPECT_EQ(sys::processes_naming(dir / "home"), std::vector<pid_t>{});
    EXPECT_EQ(files_under(dir / "home"), home_before);
  }

  // The browser ferry started (its process group), once its sign-in page was asked for.
  pid_t browser_of(const FerryProcess& ferry) const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (server.requests_to("/auth/login").empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    std::vector<pid_t> children = children_of(ferry.pid());
    return children.size() == 1 ? children[0] : -1;
  }

  // (Chromium rewrites its command line as one text, its arguments joined by blanks.)
  static fs::path profile_of(pid_t browser) {
    for (const std::string& arg : command_line_of(browser)) {
      const size_t at = arg.find("--user-data-dir=");
      if (at == std::string::npos) continue;
      const size_t start = at + 16;
      return arg.substr(start, arg.find(' ', start) - start);
    }
    return {};
  }

  fs::path chromium, wrapper;
  std::vector<std::string> home_before;
};

// Without a display the browser cannot open its window: one line saying so and naming
// --cookie-stdin, nothing kept, nothing left behind.
TEST_F(BrowserLogin, WithoutADisplayTheErrorNamesCookieStdin) {
  const ScopedEnv no_x("DISPLAY", std::nullopt);
  const ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const ProcessOptions o = browser_options();
  // The real browser, which ends at once without a display, and one that ends at once anyway.
  for (const fs::path& browser : {chromium, fs::path("/bin/false")}) {
    SCOPED_TRACE(browser);
    std::vector<std::string> args = global();
    for (const char* arg : {"login", "tistory", "--browser"}) args.emplace_back(arg);
    args.push_back(browser.string());
    ProcessResult r = run_ferry(args, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "ferry: error: no display was found (DISPLAY and WAYLAND_DISPLAY are not set), so "
              "the browser could not open its window: copy the blog's cookies from a signed-in "
              "browser and give them with ferry login tistory --cookie-stdin (see the README)\n");
    EXPECT_FALSE(fs::exists(session_file()));
    EXPECT_EQ(names_in(temporary()), std::vector<std::string>{});
  }
}

TEST_F(BrowserLogin, TheSessionIsTakenFromTheBrowserOnceItReachesManage) {
  std::unique_ptr<FerryProcess> ferry = start_login();
  ASSERT_TRUE(ferry->wait_for("ferry: sign in to the blog in the browser window that opened"));
  const pid_t browser = browser_of(*ferry);
  ASSERT_GT(browser, 0);
  EXPECT_EQ(getpgid(browser), browser);  // a group of its own: Ctrl-C reaches ferry alone
  const fs::path profile = profile_of(browser);
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(profile.parent_path(), temporary());
  EXPECT_EQ(mode_of(profile), 0700u);
  // The address comes after `--`, last: it can never be read as a flag.
  const std::string sign_in_address = server.origin() +
                                      "/auth/login?redirectUrl=https%3A%2F%2F127.0.0.1%3A" +
                                      std::to_string(server.port()) + "%2Fmanage";
  const std::vector<std::string> command = command_line_of(browser);
  std::string joined;
  for (const std::string& arg : command) joined += (joined.empty() ? "" : " ") + arg;
  EXPECT_TRUE(joined.ends_with(" -- " + sign_in_address)) << joined;
  // Its crash handler runs outside its process group, and keeps its reports in the profile
  // (the browser's XDG folders are there), not in the user's home.
  std::string handler;
  ASSERT_TRUE(wait_until([&] {
    for (pid_t pid : sys::processes_naming(profile)) {
      if (getpgid(pid) == browser) continue;
      for (const std::string& arg : command_line_of(pid)) handler += arg + " ";
      return true;
    }
    return false;
  })) << "no process outside the browser's group names its profile";
  EXPECT_NE(handler.find("--database=" + (profile / "home/.config/").string()), std::string::npos)
      << handler;
  // The browser takes DevTools commands on its pipe and opens no TCP port.
  const std::vector<pid_t> processes = processes_in_group(browser);
  EXPECT_GE(processes.size(), 2u);
  EXPECT_EQ(listening_sockets_of(processes), std::vector<std::string>{});

  editor.sign_in_ready(true);  // the user signs in
  ProcessResult r = ferry->finish();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, signed_in_output(session_file().string()));
  // Only the cookies the blog's /manage is sent: not the one of another path.
  EXPECT_EQ(read_file(session_file()),
            server.origin() + "\nTSSESSION=" + editor.session() + "; __T_=1");
  expect_nothing_left(browser, profile);
  EXPECT_EQ(r.err.find(editor.session()), std::string::npos);
  // The page the browser was sent to, and the blog's own check with the cookies taken.
  std::vector<Recorded> sign_in = server.requests_to("/auth/login");
  ASSERT_FALSE(sign_in.empty());
  EXPECT_EQ(sign_in[0].target,
            "/auth/login?redirectUrl=" + std::string("https%3A%2F%2F127.0.0.1%3A") +
                std::to_string(server.port()) + "%2Fmanage");
  EXPECT_EQ(server.requests_to("/manage/category.json").at(0).header("Cookie"),
            "TSSESSION=" + editor.session() + "; __T_=1");
}

// Ctrl-C (SIGINT), the terminal closed (SIGHUP), Ctrl-\ (SIGQUIT) or SIGTERM: the wait ends
// cleanly, and nothing of the sign-in is left anywhere.
TEST_F(BrowserLogin, CtrlCHangUpQuitOrTerminateEndTheWaitCleanly) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    std::unique_ptr<FerryProcess> ferry = start_login();
    ASSERT_TRUE(ferry->wait_for("ferry: sign in to the blog in the browser window that opened"));
    const pid_t browser = browser_of(*ferry);
    ASSERT_GT(browser, 0);
    const fs::path profile = profile_of(browser);
    ASSERT_FALSE(profile.empty());
    ferry->signal(signal_number);
    ProcessResult r = ferry->finish();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "ferry: sign in to the blog in the browser window that opened; ferry waits up to "
              "10 minutes for " +
                  server.origin() +
                  "/manage (Ctrl-C stops)\n"
                  "ferry: the sign-in was stopped; nothing was kept\n");
    expect_nothing_left(browser, profile);
    EXPECT_EQ(names_in(temporary()), std::vector<std::string>{});
    EXPECT_EQ(sys::processes_naming(dir.path()), std::vector<pid_t>{});
    EXPECT_FALSE(fs::exists(session_file()));
  }
}

// A run that died leaves its profile, with the cookies in it; the next sign-in removes it once
// its browser is gone, and keeps one whose browser still runs.
TEST_F(BrowserLogin, TheNextSignInRemovesTheProfilesOfDeadRunsWhoseBrowserIsGone) {
  // This process adopts what the killed runs leave (it is their subreaper), so that the group
  // of a stopped browser whose ferry died is not orphaned: the kernel hangs up an orphaned
  // process group that holds a stopped process, and the browser would end. What it adopted is
  // reaped at the end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Adopted {
    ~Adopted() {
      ::prctl(PR_SET_CHILD_SUBREAPER, 0);
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
  } adopted;
  // Three sign-ins side by side: none takes another's profile, each one's lock being held.
  struct Run {
    std::unique_ptr<FerryProcess> ferry;
    pid_t browser = -1;
    fs::path profile;
  } killed, orphaned, running;
  // Whatever happens, no browser of theirs outlives the test.
  struct EndAll {
    std::vector<const Run*> runs;
    ~EndAll() {
      for (const Run* run : runs) {
        if (run->browser > 0 && !processes_in_group(run->browser).empty()) {
          ::kill(-run->browser, SIGKILL);
        }
      }
    }
  } end_all{{&killed, &orphaned, &running}};
  for (Run* run : {&killed, &orphaned, &running}) {
    run->ferry = start_login();
    ASSERT_TRUE(
        run->ferry->wait_for("ferry: sign in to the blog in the browser window that opened"));
    run->browser = browser_of(*run->ferry);
    ASSERT_GT(run->browser, 0);
    run->profile = profile_of(run->browser);
  }
  // Then each dies as a run can, ferry killed (stopped first, so that it cannot clean up):
  // with its browser, whose lock in the profile then names a process that is gone; alone, its
  // browser, left without commands, ending by itself; alone while its browser cannot end
  // (stopped), which then still runs on the profile.
  const std::string waiting =
      "ferry: sign in to the blog in the browser window that opened; ferry waits up to 10 "
      "minutes for " +
      server.origin() + "/manage (Ctrl-C stops)\n";
  auto dies = [&](Run& run, const std::function<void()>& to_browser) {
    run.ferry->signal(SIGSTOP);
    to_browser();
    run.ferry->signal(SIGKILL);
    ProcessResult r = run.ferry->finish();
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(r.err, waiting);  // it removed none of the others'
  };
  dies(killed, [&] { ::kill(-killed.browser, SIGKILL); });
  dies(orphaned, [] {});
  dies(running, [&] { ::kill(running.browser, SIGSTOP); });
  ASSERT_TRUE(wait_until([&] { return processes_in_group(killed.browser).empty(); }));
  ASSERT_TRUE(wait_until([&] { return processes_in_group(orphaned.browser).empty(); }));
  ASSERT_TRUE(fs::is_symlink(killed.profile / "SingletonLock"));
  ASSERT_FALSE(processes_in_group(running.browser).empty());
  for (const Run* run : {&killed, &orphaned, &running}) {
    ASSERT_TRUE(fs::is_directory(run->profile)) << run->profile;
  }

  std::unique_ptr<FerryProcess> next = start_login();
  ASSERT_TRUE(next->wait_for("ferry: sign in to the blog in the browser window that opened"));
  const pid_t browser = browser_of(*next);
  const fs::path profile = profile_of(browser);
  EXPECT_FALSE(fs::exists(killed.profile));
  EXPECT_FALSE(fs::exists(orphaned.profile));
  EXPECT_TRUE(fs::is_directory(running.profile));
  next->signal(SIGINT);
  ProcessResult r = next->finish();
  EXPECT_EQ(r.status, 130);
  std::vector<std::string> lines = split_lines(r.err);
  ASSERT_EQ(lines.size(), 4u) << r.err;
  const std::string removed = ", the browser profile of an earlier sign-in that did not end";
  std::vector<std::string> said = {lines[0], lines[1]};
  std::sort(said.begin(), said.end());
  std::vector<std::string> want = {"ferry: removed " + killed.profile.string() + removed,
                                   "ferry: removed " + orphaned.profile.string() + removed};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(said, want);
  expect_nothing_left(browser, profile);

  // Once its browser is gone too, the one kept goes as well.
  ::kill(-running.browser, SIGKILL);
  ASSERT_TRUE(wait_until([&] { return processes_in_group(running.browser).empty(); }));
  std::unique_ptr<FerryProcess> last = start_login();
  ASSERT_TRUE(last->wait_for("ferry: sign in to the blog in the browser window that opened"));
  last->signal(SIGINT);
  ProcessResult after = last->finish();
  EXPECT_EQ(split_lines(after.err).at(0), "ferry: removed " + running.profile.string() + removed);
  EXPECT_EQ(names_in(temporary()), std::vector<std::string>{});
  EXPECT_EQ(files_under(dir / "home"), home_before);
  EXPECT_EQ(sys::processes_naming(dir.path()), std::vector<pid_t>{});
}

}  // namespace
}  // namespace ferry::testing
