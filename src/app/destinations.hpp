#pragma once
// The destinations `ferry migrate --to` takes, one line each in destinations.cpp: the first is
// the default.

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

}  // namespace ferry::app
