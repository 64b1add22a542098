#pragma once
// A WordPress site as a destination of `ferry migrate --to wordpress`
// (plugin/destination_plugin.hpp): the sign-in `ferry login wordpress` keeps, `--status` and
// `--featured-image`, and the site's address as its place.

#include <memory>

#include "platform/secrets/kept_session.hpp"
#include "plugin/destination_plugin.hpp"

namespace ferry::wordpress {

// The site, the user and the application password as ferry login wordpress keeps them.
secrets::KeptSession kept_session();

std::unique_ptr<plugin::DestinationPlugin> plugin();

}  // namespace ferry::wordpress
