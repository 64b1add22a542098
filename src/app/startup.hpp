#pragma once

namespace ferry::app {

// The start-up sequence, on the installed settings: opens the authorize page when no `code`
// is set, runs the token exchange and prints its reply when no `access_token` is set.
void run_startup();

}  // namespace ferry::app
