#pragma once
// The subcommands of the front end. Each `add_…` registers its subcommands on `app`; the one
// the user chose stores in `action` what to run once the settings are installed.

#include <CLI/CLI.hpp>
#include <functional>

namespace ferry::app {

// Runs the chosen command on the installed runtime; returns the exit status.
using Action = std::function<int()>;

void add_blog_commands(CLI::App& app, Action& action);
void add_community_commands(CLI::App& app, Action& action);

}  // namespace ferry::app
