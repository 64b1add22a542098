// ferry login tistory, ferry logout tistory: signing in to the blog's editor session, checking
// it against the blog and keeping it; forgetting it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/interrupt.hpp"
#include "app/password.hpp"
#include "editor/category_map.hpp"
#include "editor/cookies.hpp"
#include "editor/plugin.hpp"
#include "editor/session.hpp"
#include "platform/console/console.hpp"
#include "platform/sys/browser_profile.hpp"
#include "platform/sys/devtools.hpp"
#include "platform/sys/owned.hpp"
#include "wordpress/plugin.hpp"
#include "wordpress/session.hpp"
#include "wordpress/site.hpp"

namespace ferry::app {
namespace {

constexpr auto kSignInWait = std::chrono::minutes(10);

// Why the keyring did not take a session that went to the file instead.
void warn(const std::string& notice) { console::warning(notice); }

struct LoginOptions {
  std::string browser;
  bool cookie_stdin = false;
};

// The first line of standard input, without its line end; read a byte at a time, so that
// nothing after it is taken, and wiped when it goes.
secrets::Secret read_cookie_line() {
  std::optional<secrets::Secret> line =
      read_wiped_line(STDIN_FILENO, editor::kMaxCookieHeaderBytes,
                      {"cannot read the cookies from standard input",
                       "--cookie-stdin: the line of cookies is longer than " +
                           std::to_string(editor::kMaxCookieHeaderBytes) + " bytes"});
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
      if (target.type == "page" && editor::reached_manage(target.url, site)) {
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
std::optional<std::vector<editor::Cookie>> sign_in_in_browser(const settings::Context& context,
                                                              const std::string& site,
                                                              const LoginOptions& options) {
  const QuietStopGuard guard;
  // What a sign-in that died (its browser gone) left behind holds its cookies: removed first.
  for (const std::filesystem::path& stale : sys::remove_stale_profiles(sys::profile_parent())) {
    console::say("removed " + stale.string() +
                 ", the browser profile of an earlier sign-in that did not end");
  }
  sys::BrowserOptions browser_options;
  browser_options.program = sys::find_browser(options.browser);
  browser_options.url = editor::sign_in_address(context.blog_origin(), site);
  browser_options.stop = [] { return stop_requested(); };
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
    std::vector<editor::Cookie> cookies = editor::cookies_for_site(all, site);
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

int run_login(const settings::Context& context, const LoginOptions& options) {
  const std::string site = editor::blog_site(context);
  std::vector<editor::Cookie> cookies;
  if (options.cookie_stdin) {
    const secrets::Secret line = read_cookie_line();
    cookies = editor::read_cookie_header(line.str());
  } else {
    std::optional<std::vector<editor::Cookie>> signed_in =
        sign_in_in_browser(context, site, options);
    if (!signed_in) return 130;
    cookies = std::move(*signed_in);
  }
  editor::register_cookie_secrets(cookies);
  editor::EditorSession session(context.http(), context.settings().agent, site, cookies);
  const editor::BlogConfig blog = session.blog_config();
  const std::vector<editor::Category> categories = session.categories();
  std::string where;
  {
    sys::WipedText text(editor::session_text(site, editor::cookie_header(cookies)));
    where = editor::kept_session().save(text.text, warn);
  }
  for (editor::Cookie& cookie : cookies) sys::wipe(cookie.value);
  console::line("Signed in to " + blog.title + " (" + site + ")");
  // As --categories takes them: "Parent/Child" for a child, a top category by its name.
  const std::vector<std::string> labels = editor::category_labels(categories);
  for (std::size_t i = 0; i < categories.size(); ++i) {
    console::line(labels[i] + " (" + categories[i].id + ")");
  }
  console::line("The session is kept in " + where + ".");
  return 0;
}

struct WordPressLogin {
  std::string site;
  std::string user;
  bool password_stdin = false;
};

// Checks the application password at the site (its REST API found, users/me), then keeps the
// site, the user and the password together; a refused password keeps nothing.
int run_wordpress_login(const settings::Context& context, const WordPressLogin& options) {
  const secrets::Secret password =
      read_secret_line("Application password for " + options.user + " at " + options.site + ": ",
                       options.password_stdin);
  wordpress::Session session;
  session.credentials.user = options.user;
  session.credentials.password = password.str();
  wordpress::Site site(context.http(), options.site, session.credentials);
  session.site = site.address();
  std::string where;
  {
    sys::WipedText text(wordpress::session_text(session));
    where = wordpress::kept_session().save(text.text, warn);
  }
  sys::wipe(session.credentials.password);
  const wordpress::User& user = site.user();
  console::line("Signed in to " + site.name() + " (" + site.address() + ") as " + user.name + " (" +
                user.username + ")");
  console::line("The application password is kept in " + where + ".");
  return 0;
}

}  // namespace

void add_login_command(CLI::App& app, Action& action, const plugin::Plugins& /*plugins*/) {
  auto* login = app.add_subcommand("login", "Sign in to a destination and keep the session");
  login->require_subcommand(1);
  login->footer("Example: ferry login tistory");
  auto options = std::make_shared<LoginOptions>();
  auto* tistory = login->add_subcommand(
      "tistory",
      "Sign in to the blog in a browser window (or take its cookies from standard input), "
      "check the session against the blog and keep it");
  auto* browser =
      tistory
          ->add_option("--browser", options->browser,
                       "The browser to open (Chromium or Google Chrome; default: the first of "
                       "chromium, chromium-browser, google-chrome, google-chrome-stable on PATH)")
          ->type_name("PATH");
  auto* cookie_stdin = tistory->add_flag(
      "--cookie-stdin", options->cookie_stdin,
      "Read the blog's cookies from the first line of standard input, as a Cookie "
      "header value (name=value; name=value), instead of opening a browser");
  browser->excludes(cookie_stdin);
  tistory->footer("Example: ferry login tistory");
  tistory->callback([&action, options] {
    action = [options](const settings::Context& context) { return run_login(context, *options); };
  });

  auto wp = std::make_shared<WordPressLogin>();
  auto* wordpress = login->add_subcommand(
      "wordpress",
      "Check a WordPress application password at the site and keep the site, the user and the "
      "password (the keyring, or a private file under $XDG_STATE_HOME/ferry)");
  wordpress->add_option("--site", wp->site, "The site's address, e.g. https://example.com")
      ->required()
      ->type_name("URL");
  wordpress->add_option("--user", wp->user, "Your login name at the site")
      ->required()
      ->type_name("NAME");
  wordpress->add_flag("--password-stdin", wp->password_stdin,
                      "Read the application password from the first line of standard input "
                      "instead of asking for it on the terminal");
  wordpress->footer("Example: ferry login wordpress --site https://example.com --user me");
  wordpress->callback([&action, wp] {
    action = [wp](const settings::Context& context) { return run_wordpress_login(context, *wp); };
  });
}

// `ferry logout NAME` for every destination that keeps a sign-in.
void add_logout_command(CLI::App& app, Action& action, const plugin::Plugins& plugins) {
  auto* logout = app.add_subcommand("logout", "Forget a kept session");
  logout->require_subcommand(1);
  logout->footer("Example: ferry logout tistory");
  for (const auto& plugin : plugins) {
    std::optional<secrets::KeptSession> session = plugin->session();
    if (!session) continue;
    const std::string name(plugin->login_name());
    auto* forget = logout->add_subcommand(name, "Forget " + session->what() + " ferry keeps");
    forget->footer("Example: ferry logout " + name);
    forget->callback([&action, kept = *session] {
      action = [kept](const settings::Context&) {
        console::line(kept.forget());
        return 0;
      };
    });
  }
}

}  // namespace ferry::app
