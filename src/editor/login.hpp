#pragma once
// ferry login tistory: signing in to the blog's editor in a browser window (or taking its
// cookies from standard input), checking the session against the blog and keeping it.

#include <CLI/CLI.hpp>
#include <string>

#include "plugin/destination_plugin.hpp"
#include "settings/context.hpp"

namespace ferry::editor {

struct LoginOptions {
  std::string browser;  // --browser: the browser to open; empty for the first found on PATH
  bool cookie_stdin = false;
};

// Adds --browser and --cookie-stdin, and the footer, to `command`.
void add_login_options(CLI::App& command, LoginOptions& options);

// The sign-in: the cookies (from a browser window or standard input), checked at the blog (its
// settings and categories read), then kept; the blog, its categories as --categories takes them
// and where the session is kept are printed. 130 when the member stopped the browser's wait
// (`tools.stop`), keeping nothing.
int sign_in(const settings::Context& context, const LoginOptions& options,
            const plugin::SignInTools& tools);

}  // namespace ferry::editor
