#pragma once
// A Chromium-family browser (Chromium or Google Chrome) driven over the DevTools protocol on a
// pipe: the browser reads commands on its file descriptor 3 and writes replies and events on
// its descriptor 4, each message one JSON object followed by a NUL byte. No network port is
// opened. Each browser runs with a fresh private profile in a temporary folder of mode 0700
// (browser_profile.hpp), its home and XDG folders inside it, removed once the browser and every
// process it started have ended (its crash handler too, which runs outside its process group);
// it runs in a process group of its own, so that Ctrl-C in the terminal reaches ferry, which
// then ends it. On any failure the browser is killed, reaped and its profile removed. The
// address it opens comes after `--`, so that it is never read as a flag.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/sys/browser_profile.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::sys {

using Deadline = std::chrono::steady_clock::time_point;

// The names looked for on PATH, in order, when no browser is given.
inline constexpr const char* kBrowserNames[] = {"chromium", "chromium-browser", "google-chrome",
                                                "google-chrome-stable"};

// The browser to start: `given` when it is not empty (a name without a slash is looked up on
// PATH), else the first of kBrowserNames on PATH. Fails (kind usage) naming what was looked
// for when there is none that can be run.
std::filesystem::path find_browser(const std::filesystem::path& given);

// Whether `program` is a launcher script that ends its own options at a first `--` and hands
// what follows to the browser as it is (Debian's chromium launcher). Without that first `--`,
// such a launcher drops the one that ends the browser's flags.
bool launcher_takes_double_dash(const std::filesystem::path& program);

struct BrowserOptions {
  std::filesystem::path program;    // empty: find_browser's choice
  std::string url = "about:blank";  // what the window opens
  bool headless = false;            // a window nobody sees (tests)
  // Put after ferry's own flags, before the `--` that precedes the address. ferry's commands
  // pass none; tests use it.
  std::vector<std::string> arguments;
  // How long a command may wait for its reply, and the start for the browser's first answer.
  std::chrono::seconds reply_timeout{30};
  // Asked every 100 ms while waiting: true ends the wait with Stopped (Ctrl-C).
  std::function<bool()> stop;
};

// A wait ended because `stop` turned true.
struct Stopped : Error {
  Stopped() : Error(Kind::system, "stopped on request") {}
};

// One cookie of the browser's default context, as Storage.getCookies gives it. `domain`
// starts with "." for a cookie sent to the domain's subdomains too; without, the cookie is the
// host's alone.
struct BrowserCookie {
  std::string name, value, domain, path;
  bool secure = false;
  bool http_only = false;
};

// A target of the browser (Target.getTargets): a page, a worker, an internal page.
struct BrowserTarget {
  std::string id, type, url;
};

class Browser {
 public:
  // Starts the browser and waits until it answers (Browser.getVersion).
  explicit Browser(BrowserOptions options);
  // Ends a browser not closed: killed with its processes, reaped, its profile removed.
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Sends `method` with `params` and returns its reply's result; a reply holding an error, a
  // browser that ended, or no reply within the reply time-out fails (kind system); `stop` ends
  // the wait with Stopped. Events that come meanwhile are kept for next_event.
  nlohmann::json call(std::string_view method, nlohmann::json params = nlohmann::json::object());

  // The next event ({"method": …, "params": …}), waiting until `deadline` at most; nothing
  // when none came by then.
  std::optional<nlohmann::json> next_event(Deadline deadline);

  // Every cookie of the default context (Storage.getCookies).
  std::vector<BrowserCookie> cookies();
  // Every target (Target.getTargets), internal pages among them.
  std::vector<BrowserTarget> targets();
  // The address of the first target of type "page", if there is one.
  std::optional<std::string> page_url();

  // Whether the browser process is still running (it may have been closed by the user).
  bool running();

  // Asks the browser to close (Browser.close), waits for it and its processes to end (killing
  // what is left after the reply time-out), and removes the profile.
  void close();

  pid_t pid() const { return pid_; }
  // The profile's folder; empty once removed.
  const std::filesystem::path& profile() const;
  // "Chrome/156.0.8078.149" and the like, from Browser.getVersion.
  const std::string& product() const { return product_; }
  // The exit status once the browser has ended (128 + signal for a signal), else nothing.
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  void start();
  void send(const nlohmann::json& message);
  // Reads what the browser wrote, waiting until `deadline` at most; false at its end (EOF).
  bool read_some(Deadline deadline);
  void take_messages();
  bool reap(bool block);
  void end_processes(std::chrono::milliseconds grace);
  void remove_profile();

  BrowserOptions options_;
  std::optional<BrowserProfile> profile_;
  pid_t pid_ = -1;
  UniqueFd to_browser_, from_browser_;
  std::string buffer_;
  long next_id_ = 1;
  std::vector<std::pair<long, nlohmann::json>> replies_;
  std::deque<nlohmann::json> events_;
  std::string product_;
  std::optional<int> exit_status_;
  bool ended_ = false;  // the pipe from the browser reached its end
};

}  // namespace ferry::sys
