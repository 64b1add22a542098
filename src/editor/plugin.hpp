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

// The kept session's cookies, registered as secrets. Fails, saying to sign in, when none is
// kept or it cannot be read.
std::vector<Cookie> load_cookies();

std::unique_ptr<plugin::DestinationPlugin> plugin();

}  // namespace ferry::editor
