#pragma once
// What a command that publishes (migrate, schedule) takes of the destinations: --to, its choices
// and help from the table, and the destinations' own options, each declared once however many
// destinations take it, with each one's own choices; checked against --to once parsed ("X goes
// with --to Y"), given to the destination chosen, and passed on (schedule's runs).

#include <CLI/CLI.hpp>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "plugin/destination_plugin.hpp"

namespace ferry::app {

// For a command's examples: --to the table's first destination with options of its own, and
// the first of those with its second value ("--to NAME --OPTION VALUE"); empty when none has.
std::string own_options_example(const plugin::Plugins& plugins);

class DestinationOptions {
 public:
  // Adds --to (the table's first by default) to `command`.
  DestinationOptions(CLI::App& command, const plugin::Plugins& plugins);
  DestinationOptions(const DestinationOptions&) = delete;
  DestinationOptions& operator=(const DestinationOptions&) = delete;

  // Adds the destinations' own options to the command, in the table's order.
  void add_own_options();

  CLI::Option* to() const { return to_; }
  // The destination --to names.
  plugin::DestinationPlugin& chosen() const;

  // Once parsed: fails (CLI::ValidationError) when an own option given does not go with the
  // chosen destination; otherwise gives the chosen destination those given.
  void check_and_give() const;
  // The own options given, each as its name and its values, as migrate takes them.
  std::vector<std::string> given() const;

 private:
  struct Own {
    CLI::Option* option;
    std::string* value;
    // Each destination that takes it, with the values it takes there.
    std::vector<std::pair<plugin::DestinationPlugin*, std::vector<std::string>>> takers;
  };
  CLI::App* command_;
  const plugin::Plugins* plugins_;
  std::string to_name_;
  CLI::Option* to_ = nullptr;
  std::vector<Own> own_;
  std::deque<std::string> values_;  // each own option's value, as given
};

}  // namespace ferry::app
