#pragma once
// The blog through its editor session as a destination of `ferry migrate --to tistory-web`
// (plugin/destination_plugin.hpp): the session `ferry login tistory` keeps, the keys it needs
// (agent, blog_name, delay, visibility, category), and the blog's site as its place.

#include <memory>
#include <string>
#include <vector>

#include "editor/cookies.hpp"
#include "platform/secrets/kept_session.hpp"
#include "plugin/destination_plugin.hpp"
#include "settings/context.hpp"

namespace ferry::editor {

// The blog's session as ferry login tistory keeps it.
secrets::KeptSession kept_session();

// The blog's own address for `context`: --blog-site, else the one blog_name gives (failing, kind
// settings, as default_site explains).
std::string blog_site(const settings::Context& context);

// Checks and normalises the keys the editor reads: visibility 0, 1 or 3, category a category's
// number (or empty, read as 0), blanks around each dropped.
void check_editor_settings(settings::Settings& settings);

// The session as it is kept: the site it was signed in for, a line feed, then its cookies as
// one Cookie header value. (A session kept by an earlier ferry is the header alone.)
std::string session_text(const std::string& site, const std::string& cookie_header);

// The kept session's cookies for `site`, registered as secrets. Fails, sending nothing and
// saying to sign in, when none is kept, when it cannot be read, or when it was kept for another
// site (a session kept as the header alone counts as kept for `legacy_site`, the blog that
// blog_name names).
std::vector<Cookie> load_cookies(const std::string& site, const std::string& legacy_site);

std::unique_ptr<plugin::DestinationPlugin> plugin();

}  // namespace ferry::editor
