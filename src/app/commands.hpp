#pragma once
// The subcommands of the front end, one file each (app/<name>_command.cpp): an options struct,
// a plain run function, and the `add_…` below that registers the subcommand on `app`. The one
// the user chose stores in `action` what to run once the context is built.

#include <CLI/CLI.hpp>
#include <functional>

#include "plugin/destination_plugin.hpp"
#include "settings/context.hpp"

namespace ferry::app {

// Runs the chosen command on the run's context; returns the exit status.
using Action = std::function<int(const settings::Context&)>;

void add_info_command(CLI::App& app, Action& action);
void add_posts_command(CLI::App& app, Action& action);
void add_categories_command(CLI::App& app, Action& action);
void add_upload_command(CLI::App& app, Action& action);
void add_write_command(CLI::App& app, Action& action);
void add_download_command(CLI::App& app, Action& action);
void add_articles_command(CLI::App& app, Action& action);
// The destinations' table (destinations.hpp) outlives the parse and the action.
void add_migrate_command(CLI::App& app, Action& action, const plugin::Plugins& plugins);
void add_archive_command(CLI::App& app, Action& action);
void add_status_command(CLI::App& app, Action& action, const plugin::Plugins& plugins);
void add_schedule_command(CLI::App& app, Action& action, const plugin::Plugins& plugins);
void add_login_command(CLI::App& app, Action& action, const plugin::Plugins& plugins);
void add_logout_command(CLI::App& app, Action& action, const plugin::Plugins& plugins);

}  // namespace ferry::app
