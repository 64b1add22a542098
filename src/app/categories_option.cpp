/*
 * Builds everything --categories needs around one list: the destinations whose takes_categories is
 * true, joined into a phrase such as "--to A or --to B". migrate gets the option with that phrase
 * in its help. After the parse, the option is checked against the chosen destination, and
 * give_categories reads the file into it. Other commands get a hidden option that refuses any
 * value with the same phrase.
 */
#include "app/categories_option.hpp"

#include <vector>

#include "settings/board_categories.hpp"

namespace ferry::app {

namespace {

// "--to A or --to B": every destination that takes categories.
std::string takers(const plugin::Plugins& plugins) {
  // The names follow the order of plugins, so help and errors list the destinations in that order.
  std::vector<std::string> names;
  for (const auto& plugin : plugins) {
    if (plugin->takes_categories()) names.push_back("--to " + std::string(plugin->name()));
  }
  std::string with;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With three takers A, B and C the result is "--to A, --to B or --to C". With one it is "--to
    // A", and with none it is the empty string.
    if (i > 0) with += i + 1 == names.size() ? " or " : ", ";
    with += names[i];
  }
  return with;
}

}  // namespace

CLI::Option* add_categories_option(CLI::App& migrate, std::optional<std::string>& file,
                                   const plugin::Plugins& plugins) {
  return migrate
      .add_option("--categories", file,
                  "Post each board's articles in a category of their own: FILE holds lines "
                  "'BOARD = CATEGORY NAME' (e.g. 'park = 모두의공원'); boards it does not name go "
                  "as before (with " +
                      takers(plugins) + ")")
      ->type_name("FILE");
}

void check_categories_option(const CLI::Option& option, const plugin::DestinationPlugin& chosen,
                             const plugin::Plugins& plugins) {
  // The option passes when it was not given at all, or when the chosen destination takes
  // categories.
  if (option.count() == 0 || chosen.takes_categories()) return;
  throw CLI::ValidationError("migrate", option.get_name() + " goes with " + takers(plugins));
}

void refuse_categories_option(CLI::App& command, const plugin::Plugins& plugins) {
  const std::string name = command.get_name();
  const std::string with = takers(plugins);
  // The function throws for any value, so the option parses but always fails with a
  // ValidationError that names this command.
  command
      .add_option_function<std::string>("--categories",
                                        [name, with](const std::string& /*file*/) {
                                          throw CLI::ValidationError(
                                              name, "--categories goes with migrate " + with);
                                        })
      ->group("");  // not in the command's help
}

void give_categories(plugin::DestinationPlugin& chosen, const std::optional<std::string>& file) {
  // Without a file the destination is left untouched.
  if (!file) return;
  chosen.use_categories(settings::read_board_categories(*file));
}

}  // namespace ferry::app
