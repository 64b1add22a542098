#pragma once

#include "settings/context.hpp"

namespace ferry::app {

// The start-up sequence, on the context's settings: opens the authorize page when no `code`
// is set, runs the token exchange and prints its reply when no `access_token` is set.
void run_startup(const settings::Context& context);

}  // namespace ferry::app
