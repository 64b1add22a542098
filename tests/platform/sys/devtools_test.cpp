// The DevTools driver against the real browser (Debian's chromium, headless), at pages of the
// HTTPS stand-in: its replies and cookies, the page's address, no network port, the private
// profile removed, the browser and its processes ended however the driver stops.
#include "platform/sys/devtools.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/sys/browser_profile.hpp"
#include "support/browser_processes.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DevTools : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      (void)sys::find_browser({});
    } catch (const Error& e) {
      GTEST_SKIP() << e.what();
    }
    server.on("GET", "/set", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "TSSESSION=browser-kept-1; Path=/; Secure; HttpOnly");
      res.set_header("Location", "/landing");
      res.status = 302;
    });
    server.on("GET", "/landing", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>landed</title><p>here", "text/html");
    });
  }

  sys::BrowserOptions headless(const std::string& url) const {
    sys::BrowserOptions options;
    options.url = url;
    options.headless = true;
    options.arguments = {"--ignore-certificate-errors-spki-list=" + StandIn::spki_sha256_base64()};
    return options;
  }

  // Waits (by the browser's own events, up to 30 s) until the page's address is `url`.
  static bool wait_for_page(sys::Browser& browser, const std::string& url) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    browser.call("Target.setDiscoverTargets", {{"discover", true}});
    while (std::chrono::steady_clock::now() < deadline) {
      if (browser.page_url() == url) return true;
      (void)browser.next_event(std::min(deadline, std::chrono::steady_clock::now() + 500ms));
    }
    return false;
  }

  StandIn server;
};

TEST_F(DevTools, DrivesTheBrowserOverThePipeAndLeavesNothingBehind) {
  sys::Browser browser(headless(server.origin() + "/set"));
  const fs::path profile = browser.profile();
  const pid_t pid = browser.pid();
  EXPECT_NE(browser.product().find("Chrome/"), std::string::npos) << browser.product();
  // The private profile, of mode 0700, and the browser in a group of its own.
  struct stat info {};
  ASSERT_EQ(::stat(profile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(getpgid(pid), pid);

  ASSERT_TRUE(wait_for_page(browser, server.origin() + "/landing"));
  bool found = false;
  for (const sys::BrowserCookie& cookie : browser.cookies()) {
    if (cookie.name != "TSSESSION") continue;
    found = true;
    EXPECT_EQ(cookie.value, "browser-kept-1");
    EXPECT_EQ(cookie.domain, "127.0.0.1");
    EXPECT_EQ(cookie.path, "/");
    EXPECT_TRUE(cookie.secure);
    EXPECT_TRUE(cookie.http_only);
  }
  EXPECT_TRUE(found);

  // No TCP port: the browser's processes listen on none.
  const std::vector<pid_t> processes = processes_in_group(pid);
  EXPECT_FALSE(processes.empty());
  EXPECT_EQ(listening_sockets_of(processes), std::vector<std::string>{});

  // A command the browser does not know is refused by name.
  EXPECT_EQ(failure_of<Error>([&] { browser.call("No.suchMethod"); }),
            "system: the browser refused No.suchMethod: 'No.suchMethod' wasn't found");

  browser.close();
  EXPECT_EQ(browser.exit_status(), 0);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(processes_in_group(pid).empty());
}

TEST_F(DevTools, ABrowserNotClosedIsKilledAndItsProfileRemoved) {
  fs::path profile;
  pid_t pid = -1;
  {
    sys::Browser browser(headless("about:blank"));
    profile = browser.profile();
    pid = browser.pid();
    ASSERT_TRUE(fs::exists(profile));
  }
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(processes_in_group(pid).empty());
}

// A stop asked for while the driver waits ends the wait at once with Stopped; the browser then
// goes as on any failure.
TEST_F(DevTools, AStopEndsTheWait) {
  std::atomic<bool> stop{false};
  sys::BrowserOptions options = headless("about:blank");
  options.stop = [&] { return stop.load(); };
  sys::Browser browser(options);
  stop = true;
  EXPECT_THROW((void)browser.next_event(std::chrono::steady_clock::now() + 60s), sys::Stopped);
  EXPECT_THROW((void)browser.call("Browser.getVersion"), sys::Stopped);
}

// A browser that ends by itself (the user closed its window) ends its messages; a command
// then fails, and nothing is left of it once the driver goes.
TEST_F(DevTools, ABrowserThatEndsFailsTheNextCommand) {
  fs::path profile;
  pid_t pid = -1;
  {
    sys::Browser browser(headless("about:blank"));
    profile = browser.profile();
    pid = browser.pid();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (browser.next_event(deadline)) {
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    EXPECT_EQ(failure_of<Error>([&] { browser.call("Browser.getVersion"); }),
              "system: the browser has ended");
  }
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(processes_in_group(pid).empty());
}

// A process outside the browser's group that names the profile (as the crash handler does,
// which re-parents itself away) ends with the browser, however the driver stops; the browser
// runs with its home inside the profile.
TEST_F(DevTools, WhatNamesTheProfileOutsideTheBrowsersGroupEndsWithIt) {
  TempDir dir;
  const fs::path chromium = sys::find_browser({});
  const std::string as_is = sys::launcher_takes_double_dash(chromium) ? " --" : "";
  const std::string leaves_behind =
      "for a in \"$@\"; do case $a in --user-data-dir=*) d=${a#--user-data-dir=};; esac; done\n"
      "setsid -f /usr/bin/perl -e 'sleep 600' -- \"--database=$HOME/.config/chromium/Crash "
      "Reports\" \"$d\" </dev/null >/dev/null 2>&1\n";
  const fs::path script = dir.write(
      "browser", "#!/bin/sh\n" + leaves_behind + "exec " + chromium.string() + as_is + " \"$@\"\n");
  fs::permissions(script, fs::perms(0700));
  for (bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "closed" : "dropped");
    fs::path profile;
    pid_t pid = -1;
    std::vector<pid_t> outside;
    {
      sys::BrowserOptions options = headless("about:blank");
      options.program = script;
      sys::Browser browser(options);
      profile = browser.profile();
      pid = browser.pid();
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (outside.empty() && std::chrono::steady_clock::now() < deadline) {
        for (pid_t named : sys::processes_naming(profile)) {
          if (getpgid(named) != pid) outside.push_back(named);
        }
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_FALSE(outside.empty());
      // Its home is the profile's: the database it was told of lies there.
      std::string handler;
      for (const std::string& arg : command_line_of(outside.front())) handler += arg + " ";
      EXPECT_NE(handler.find("--database=" + (profile / "home/.config").string()),
                std::string::npos)
          << handler;
      if (closed) browser.close();
    }
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_TRUE(processes_in_group(pid).empty());
    EXPECT_EQ(sys::processes_naming(profile), std::vector<pid_t>{});
  }
}

TEST(FindBrowser, NamesWhatItLookedFor) {
  TempDir dir;
  const fs::path not_a_program = dir.write("browser", "#!/bin/sh\n");
  EXPECT_EQ(failure_of<Error>([&] { (void)sys::find_browser(not_a_program); }),
            "usage: --browser: " + not_a_program.string() + " is not a program ferry can run");
  EXPECT_EQ(failure_of<Error>([&] { (void)sys::find_browser("no-such-browser-here"); }),
            "usage: --browser: no program 'no-such-browser-here' on PATH");
  fs::permissions(not_a_program, fs::perms(0700));
  EXPECT_EQ(sys::find_browser(not_a_program), not_a_program);
}

}  // namespace
}  // namespace ferry::testing
