#pragma once
// ferry login wordpress: checking an application password at a WordPress site and keeping the
// site, the user and the password together.

#include <CLI/CLI.hpp>
#include <string>

#include "plugin/destination_plugin.hpp"
#include "settings/context.hpp"

namespace ferry::wordpress {

struct LoginOptions {
  std::string site;
  std::string user;
  bool password_stdin = false;
};

// Adds --site, --user and --password-stdin, and the footer, to `command`.
void add_login_options(CLI::App& command, LoginOptions& options);

// Reads the application password (`tools.read_secret`), checks it at the site (its REST API
// found, users/me), then keeps the site, the user and the password together; a refused password
// keeps nothing.
int sign_in(const settings::Context& context, const LoginOptions& options,
            const plugin::SignInTools& tools);

}  // namespace ferry::wordpress
