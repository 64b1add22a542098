#pragma once
// The destinations `ferry migrate --to` takes, one line each in destinations.cpp: the first is
// the default.

#include <optional>
#include <string>
#include <string_view>

#include "plugin/destination_plugin.hpp"

namespace ferry::app {

// Every destination, the default first.
plugin::Plugins destination_plugins();

// The destination named `name` among `plugins`; nothing when none is.
plugin::DestinationPlugin* find_destination(const plugin::Plugins& plugins, std::string_view name);

// `--to`'s help: "Where to publish: NAME (HELP; the default), NAME (HELP) or NAME (HELP)".
std::string destinations_help(const plugin::Plugins& plugins);

// The blog's addresses, for the global options that name it (--blog-site, --blog-origin) and
// the site blog_name gives (the blog's destinations' rules: editor/session.hpp).
// `url`'s site; fails (ferry::Error) for an address that is none, which site_problem words.
std::string blog_site_of(const std::string& url);
std::string blog_site_problem(const std::string& shown);
// `url` as an https origin (scheme, host, port, nothing after them); nothing when it is none.
std::optional<std::string> https_origin(const std::string& url);
// The blog's site that blog_name names; fails (ferry::Error) when it names none.
std::string blog_site_named(const std::string& blog_name);

}  // namespace ferry::app
