#pragma once
// `ferry migrate --categories FILE`: each board's articles to a category named in FILE
// (settings/board_categories.hpp), with the destinations that take it (plugin's
// takes_categories). Declared with migrate's options, checked against the chosen destination
// once parsed, and read before the destination opens, so that a fault of the file ends the run
// before anything is fetched or sent.

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "plugin/destination_plugin.hpp"

namespace ferry::app {

// Adds --categories FILE to `migrate`, into `file`; its help names the destinations of `plugins`
// that take it.
CLI::Option* add_categories_option(CLI::App& migrate, std::optional<std::string>& file,
                                   const plugin::Plugins& plugins);

// A usage error when `option` is given and `chosen` takes no categories: "--categories goes
// with --to A or --to B", naming every destination of `plugins` that takes them.
void check_categories_option(const CLI::Option& option, const plugin::DestinationPlugin& chosen,
                             const plugin::Plugins& plugins);

// --categories on `command` (a subcommand that publishes nowhere, such as archive): a usage
// error saying that it goes with migrate and those destinations.
void refuse_categories_option(CLI::App& command, const plugin::Plugins& plugins);

// Reads `file` and gives it to `chosen`; nothing without a file. Fails as
// settings::read_board_categories does.
void give_categories(plugin::DestinationPlugin& chosen, const std::optional<std::string>& file);

}  // namespace ferry::app
