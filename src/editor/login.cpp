#include "editor/login.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/category_map.hpp"
#include "editor/cookies.hpp"
#include "editor/plugin.hpp"
#include "editor/session.hpp"
#include "platform/console/console.hpp"
#include "platform/error.hpp"
#include "platform/sys/browser_profile.hpp"
#include "platform/sys/devtools.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::editor {
namespace {

constexpr auto kSignInWait = std::chrono::minutes(10);

// The first line of standard input, without its line end; read a byte at a time, so that
// nothing after it is taken, and wiped when it goes.
secrets::Secret read_cookie_line(const plugin::SignInTools& tools) {
  std::optional<secrets::Secret> line =
      tools.read_stdin_line(kMaxCookieHeaderBytes, "cannot read the cookies from standard input",
                            "--cookie-stdin: the line of cookies is longer than " +
                                std::to_string(kMaxCookieHeaderBytes) + " bytes");
  if (!line) throw Error(Kind::usage, "--cookie-stdin: standard input holds no line of cookies");
  return std::move(*line);
}

// Waits until a page of the browser has reached the site's /manage, then takes its cookies.
std::vector<sys::BrowserCookie> wait_for_sign_in(sys::Browser& browser, const std::string& site) {
  // Every navigation then comes as an event, which ends the wait for the next look.
  browser.call("Target.setDiscoverTargets", {{"discover", true}});
  const auto deadline = std::chrono::steady_clock::now() + kSignInWait;
  for (;;) {
    for (const sys::BrowserTarget& target : browser.targets()) {
      if (target.type == "page" && reached_manage(target.url, site)) {
        return browser.cookies();
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      throw Error(Kind::system, "the sign-in did not reach " + site + "/manage within 10 minutes");
    }
    (void)browser.next_event(std::min(deadline, now + std::chrono::seconds(1)));
  }
}

// Whether the environment names a display a browser window could open on.
bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The browser started. One that ends at once without a display (no window can open) fails with
// what to do instead; a browser that needs none (a headless one given with --browser) is not
// refused beforehand.
sys::Browser start_browser(const sys::BrowserOptions& options) {
  try {
    return sys::Browser(options);
  } catch (const sys::Stopped&) {
    throw;
  } catch (const Error&) {
    if (has_display()) throw;
    throw Error(Kind::system,
                "no display was found (DISPLAY and WAYLAND_DISPLAY are not set), so the browser "
                "could not open its window: copy the blog's cookies from a signed-in browser "
                "and give them with ferry login tistory --cookie-stdin (see the README)");
  }
}

// Signs in in a browser window; nothing when the user stopped it (Ctrl-C).
std::optional<std::vector<Cookie>> sign_in_in_browser(const settings::Context& context,
                                                      const std::string& site,
                                                      const LoginOptions& options,
                                                      const plugin::SignInTools& tools) {
  const std::shared_ptr<void> stops = tools.hold_stops();
  // What a sign-in that died (its browser gone) left behind holds its cookies: removed first.
  for (const std::filesystem::path& stale : sys::remove_stale_profiles(sys::profile_parent())) {
    console::say("removed " + stale.string() +
                 ", the browser profile of an earlier sign-in that did not end");
  }
  sys::BrowserOptions browser_options;
  browser_options.program = sys::find_browser(options.browser);
  browser_options.url = sign_in_address(context.blog_origin(), site);
  browser_options.stop = tools.stop;
  try {
    sys::Browser browser = start_browser(browser_options);
    console::say(
        "sign in to the blog in the browser window that opened; ferry waits up to 10 "
        "minutes for " +
        site + "/manage (Ctrl-C stops)");
    std::vector<sys::BrowserCookie> all;
    try {
      all = wait_for_sign_in(browser, site);
    } catch (const sys::Stopped&) {
      throw;
    } catch (const Error&) {
      if (browser.running()) throw;
      throw Error(Kind::system, "the browser was closed before the sign-in reached " + site +
                                    "/manage; nothing was kept");
    }
    browser.close();
    std::vector<Cookie> cookies = cookies_for_site(all, site);
    for (sys::BrowserCookie& cookie : all) sys::wipe(cookie.value);
    if (cookies.empty()) {
      throw Error(Kind::reply, "the browser reached " + site + "/manage but holds no cookie for " +
                                   site + "; nothing was kept");
    }
    return cookies;
  } catch (const sys::Stopped&) {
    // The browser is gone with its profile by now.
    console::say("the sign-in was stopped; nothing was kept");
    return std::nullopt;
  }
}

}  // namespace

int sign_in(const settings::Context& context, const LoginOptions& options,
            const plugin::SignInTools& tools) {
  const std::string site = blog_site(context);
  std::vector<Cookie> cookies;
  if (options.cookie_stdin) {
    const secrets::Secret line = read_cookie_line(tools);
    cookies = read_cookie_header(line.str());
  } else {
    std::optional<std::vector<Cookie>> signed_in =
        sign_in_in_browser(context, site, options, tools);
    if (!signed_in) return 130;
    cookies = std::move(*signed_in);
  }
  register_cookie_secrets(cookies);
  EditorSession session(context.http(), context.settings().agent, site, cookies);
  const BlogConfig blog = session.blog_config();
  const std::vector<Category> categories = session.categories();
  std::string where;
  {
    sys::WipedText text(session_text(site, cookie_header(cookies)));
    where = kept_session().save(text.text, tools.warn);
  }
  for (Cookie& cookie : cookies) sys::wipe(cookie.value);
  console::line("Signed in to " + blog.title + " (" + site + ")");
  // As --categories takes them: "Parent/Child" for a child, a top category by its name.
  const std::vector<std::string> labels = category_labels(categories);
  for (std::size_t i = 0; i < categories.size(); ++i) {
    console::line(labels[i] + " (" + categories[i].id + ")");
  }
  console::line("The session is kept in " + where + ".");
  return 0;
}

void add_login_options(CLI::App& command, LoginOptions& options) {
  auto* browser =
      command
          .add_option("--browser", options.browser,
                      "The browser to open (Chromium or Google Chrome; default: the first of "
                      "chromium, chromium-browser, google-chrome, google-chrome-stable on PATH)")
          ->type_name("PATH");
  auto* cookie_stdin =
      command.add_flag("--cookie-stdin", options.cookie_stdin,
                       "Read the blog's cookies from the first line of standard input, as a Cookie "
                       "header value (name=value; name=value), instead of opening a browser");
  browser->excludes(cookie_stdin);
  command.footer("Example: ferry login tistory");
}

}  // namespace ferry::editor
