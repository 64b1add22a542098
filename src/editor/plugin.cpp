/*
 * Provides the blog's editor session as a migrate destination and as the sign-in command.
 * EditorPlugin names the settings keys it needs, checks them with check_editor_settings, and opens
 * an EditorDestination from the kept session's cookies, handing on any --categories stored before
 * open. The session is kept as the site's line, a line feed, then one Cookie header. load_cookies
 * reads it back and refuses it unless it was kept for the blog's current site; a header kept alone
 * counts as kept for the site blog_name gives. LoginOptions live in the plugin, so the options
 * parsed by add_login_options are the ones sign_in later reads.
 */
#include "editor/plugin.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "editor/destination.hpp"
#include "editor/login.hpp"
#include "editor/session.hpp"
#include "platform/error.hpp"
#include "platform/sys/owned.hpp"
#include "platform/text/text.hpp"

namespace ferry::editor {
namespace {

// What the blog publishes a day at most (its public daily limit; the Open API's too).
constexpr std::size_t kBlogPerDay = 15;

class EditorPlugin : public plugin::DestinationPlugin {
 public:
  std::string_view name() const override { return "tistory-web"; }
  std::string_view help() const override {
    return "the blog's own editor, signed in by ferry login tistory";
  }
  settings::Needs needs() const override {
    return settings::Needs::keys({"agent", "blog_name", "delay", "visibility", "category"});
  }
  void check_settings(settings::Settings& settings) const override {
    check_editor_settings(settings);
  }
  settings::Needs login_needs() const override {
    return settings::Needs::keys({"agent", "blog_name"});
  }
  pipeline::Place place(const settings::Context& context) const override {
    return {blog_site(context), claims_old_lines()};
  }
  // The kept session, by open's rules (no request).
  void check_kept_sign_in(const settings::Context& context) const override {
    // load_cookies throws when no session is kept, when it cannot be read, or when it is for
    // another site; the cookies it returns are only wiped, since the check alone is the point.
    for (Cookie& cookie : load_cookies(blog_site(context), legacy_site(context))) {
      sys::wipe(cookie.value);
    }
  }
  bool takes_categories() const override { return true; }
  // Only stored here and applied in open, so this must come before open to take effect.
  void use_categories(const settings::BoardCategories& categories) override {
    categories_ = categories;
  }
  std::unique_ptr<pipeline::Destination> open(const settings::Context& context) override {
    const std::string site = blog_site(context);
    std::vector<Cookie> cookies = load_cookies(site, legacy_site(context));
    auto destination = std::make_unique<EditorDestination>(context, site, std::move(cookies));
    // Empty means --categories was not given; the destination then keeps the category setting.
    if (!categories_.empty()) destination->use_categories(categories_);
    return destination;
  }

 private:
  // The blog blog_name names, for a session kept without its site; empty when it names none.
  static std::string legacy_site(const settings::Context& context) {
    // default_site throws when blog_name names no blog; that becomes an empty site, so a session
    // kept as the header alone then fails load_cookies' site check as "another blog".
    try {
      return default_site(context.settings().blog_name);
    } catch (const Error&) {
      return {};
    }
  }
  std::optional<secrets::KeptSession> session() const override { return kept_session(); }
  std::string_view login_name() const override { return "tistory"; }
  std::string_view login_help() const override {
    return "Sign in to the blog in a browser window (or take its cookies from standard input), "
           "check the session against the blog and keep it";
  }
  // login_ is bound to the command's options, so parsing fills it before sign_in reads it, and the
  // plugin must outlive the parse.
  void add_login_options(CLI::App& command) override { editor::add_login_options(command, login_); }
  int sign_in(const settings::Context& context, const plugin::SignInTools& tools) override {
    return editor::sign_in(context, login_, tools);
  }
  bool claims_old_lines() const override { return true; }
  // Handed to the pipeline as the number of articles sent a day at most.
  std::optional<std::size_t> per_day() const override { return kBlogPerDay; }

  settings::BoardCategories categories_;  // --categories, when given
  LoginOptions login_;                    // ferry login tistory's options
};

}  // namespace

secrets::KeptSession kept_session() { return {"tistory", "the blog's session", "No blog session"}; }

std::string blog_site(const settings::Context& context) {
  // --blog-site wins; otherwise the site comes from blog_name, and default_site's failure passes
  // up unchanged.
  if (!context.blog_site().empty()) return context.blog_site();
  return default_site(context.settings().blog_name);
}

void check_editor_settings(settings::Settings& s) {
  // Blanks around each value are dropped first, so " 3 " passes as "3" and the trimmed values are
  // what the destination later reads.
  s.visibility = std::string(text::trim_ascii_blanks(s.visibility));
  s.category = std::string(text::trim_ascii_blanks(s.category));
  if (s.visibility != "0" && s.visibility != "1" && s.visibility != "3") {
    throw settings::value_error("visibility", "tistory_api",
                                "0 (private), 1 (protected) or 3 (public)", s.visibility);
  }
  // At most 18 digits, so the number always fits a long long; "-1", "1a" and "+3" are refused.
  if (s.category.size() > 18 || s.category.find_first_not_of("0123456789") != std::string::npos) {
    throw settings::value_error("category", "tistory_api",
                                "a category's number (ferry login tistory lists them), or empty "
                                "for none",
                                s.category);
  }
  // An empty category is stored as "0", so readers never meet an empty value.
  if (s.category.empty()) s.category = "0";
}

std::string session_text(const std::string& site, const std::string& cookie_header) {
  return site + "\n" + cookie_header;
}

std::vector<Cookie> load_cookies(const std::string& site, const std::string& legacy_site) {
  const secrets::KeptSession kept = kept_session();
  std::optional<secrets::Secret> secret;
  try {
    secret = kept.load();
  } catch (const secrets::KeyringTimeout&) {
    throw;  // nothing to sign in again for: the keyring did not answer
  } catch (const Error& e) {
    throw Error(e.kind(), std::string(e.what()) + "; then run ferry login tistory");
  }
  // An empty secret counts as none kept.
  if (!secret || secret->empty()) {
    throw Error(Kind::usage, "no session of the blog's editor is kept (" + kept.where() +
                                 "): run ferry login tistory first");
  }
  std::string_view text = secret->str();
  std::string kept_for = legacy_site;
  // Only the first line feed splits: the part before it is the site, the rest is the header; with
  // no line feed the whole text is the header and the site is legacy_site.
  if (const size_t feed = text.find('\n'); feed != std::string_view::npos) {
    kept_for = std::string(text.substr(0, feed));
    text.remove_prefix(feed + 1);
  }
  // Compared exactly, so a site differing in scheme or case is refused before anything is sent.
  if (kept_for != site) {
    throw Error(Kind::usage,
                "the blog's session kept in " + kept.where() + " is for " +
                    (kept_for.empty() ? "another blog" : kept_for) + ", not for " + site +
                    ": nothing was sent; run ferry login tistory to sign in to " + site);
  }
  std::vector<Cookie> cookies;
  try {
    // A header that cannot be parsed becomes a usage error asking to sign in again.
    cookies = read_cookie_header(text);
  } catch (const Error& e) {
    throw Error(Kind::usage, "the kept session of the blog's editor cannot be read (" +
                                 std::string(e.what()) + "): run ferry login tistory again");
  }
  // Registered only after every check passed, so a refused session registers nothing.
  register_cookie_secrets(cookies);
  return cookies;
}

std::unique_ptr<plugin::DestinationPlugin> plugin() { return std::make_unique<EditorPlugin>(); }

}  // namespace ferry::editor
