/*
 * Adds `--to` and the destinations' own options to a publishing command, and after parsing checks
 * them and hands them over. The constructor builds `--to` from the plugin table. `add_own_options`
 * merges options that share a name across destinations into one CLI option; its accepted values
 * are the union of every taker's choices, and each taker's own choices are kept beside it. Once
 * parsed, `check_and_give` narrows that to the chosen destination and passes the values on, while
 * `given` returns them for passing to another run. Each `Own` points into `values_`, a deque, so
 * adding entries never moves the strings earlier CLI options write into.
 */
#include "app/destination_options.hpp"

#include <algorithm>

#include "app/destinations.hpp"

namespace ferry::app {
namespace {

// "a, b or c".
std::string listed(const std::vector<std::string>& words) {
  // Joins with commas and a final "or": {"a","b","c"} gives "a, b or c", one word gives itself,
  // and none gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

std::string own_options_example(const plugin::Plugins& plugins) {
  for (const auto& plugin : plugins) {
    for (const plugin::OwnOption& option : plugin->own_options()) {
      // An option with fewer than two choices has no second value to show, so the search moves on
      // to the next option, then the next destination.
      if (option.choices.size() < 2) continue;
      return "--to " + std::string(plugin->name()) + " " + option.name + " " + option.choices[1];
    }
  }
  return {};
}

DestinationOptions::DestinationOptions(CLI::App& command, const plugin::Plugins& plugins)
    : command_(&command), plugins_(&plugins) {
  std::vector<std::string> names;
  for (const auto& plugin : plugins) names.emplace_back(plugin->name());
  // The table's first name is the default, and the IsMember check limits `--to` to the table's
  // names.
  to_name_ = names.front();
  to_ = command.add_option("--to", to_name_, destinations_help(plugins))
            ->check(CLI::IsMember(names))
            ->type_name("DEST");
}

void DestinationOptions::add_own_options() {
  // Each name once, in the order the table first gives it, with every destination that takes it.
  struct Declared {
    plugin::OwnOption first;
    std::vector<std::pair<plugin::DestinationPlugin*, plugin::OwnOption>> takers;
  };
  std::vector<Declared> declared;
  for (const auto& plugin : *plugins_) {
    for (plugin::OwnOption& option : plugin->own_options()) {
      // A name seen for the first time is copied into `first` before the move below, so its
      // type_name survives; later declarations only add takers.
      auto found = std::find_if(declared.begin(), declared.end(),
                                [&](const Declared& d) { return d.first.name == option.name; });
      if (found == declared.end()) {
        declared.push_back({option, {}});
        found = declared.end() - 1;
      }
      found->takers.emplace_back(plugin.get(), std::move(option));
    }
  }
  for (Declared& d : declared) {
    std::string help;
    std::vector<std::string> choices;
    // A deque keeps earlier elements in place on emplace_back, so this pointer stays valid for the
    // CLI option that writes through it.
    Own own{nullptr, &values_.emplace_back(), {}};
    for (auto& [plugin, option] : d.takers) {
      // For two takers this reads "With --to a: HELP; with --to b: HELP".
      help += (help.empty() ? "With --to " : "; with --to ") + std::string(plugin->name()) + ": " +
              option.help;
      for (const std::string& choice : option.choices) {
        // The union keeps each choice once, in order of first appearance.
        if (std::find(choices.begin(), choices.end(), choice) == choices.end()) {
          choices.push_back(choice);
        }
      }
      own.takers.emplace_back(plugin, std::move(option.choices));
    }
    // CLI11 accepts any taker's choice here; whether the value fits the chosen destination is
    // checked only in check_and_give.
    own.option = command_->add_option(d.first.name, *own.value, help)
                     ->check(CLI::IsMember(choices))
                     ->type_name(d.first.type_name);
    own_.push_back(std::move(own));
  }
}

plugin::DestinationPlugin& DestinationOptions::chosen() const {
  return *find_destination(*plugins_, to_name_);
}

void DestinationOptions::check_and_give() const {
  plugin::DestinationPlugin& to = chosen();
  for (const Own& own : own_) {
    // Options left out are skipped, so the destination is told nothing about them.
    if (own.option->count() == 0) continue;
    const auto taker = std::find_if(own.takers.begin(), own.takers.end(),
                                    [&](const auto& t) { return t.first == &to; });
    // The chosen destination does not take this option: the error names every destination that
    // does, such as "--x goes with --to a or --to b".
    if (taker == own.takers.end()) {
      std::vector<std::string> with;
      for (const auto& t : own.takers) with.push_back("--to " + std::string(t.first->name()));
      throw CLI::ValidationError(command_->get_name(),
                                 own.option->get_name() + " goes with " + listed(with));
    }
    const std::vector<std::string>& choices = taker->second;
    // A value accepted by the union can still belong only to another destination; this catches it.
    if (std::find(choices.begin(), choices.end(), *own.value) == choices.end()) {
      throw CLI::ValidationError(
          command_->get_name(), own.option->get_name() + " takes " + listed(choices) +
                                    " with --to " + std::string(to.name()) + ", not " + *own.value);
    }
    // Reached only after both checks pass, so the destination sees only values it declared.
    to.use_option(own.option->get_name(), *own.value);
  }
}

std::vector<std::string> DestinationOptions::given() const {
  std::vector<std::string> out;
  for (const Own& own : own_) {
    if (own.option->count() == 0) continue;
    out.push_back(own.option->get_name());
    // Each given option adds its name and then its values, for example {"--opt", "value"}.
    for (const std::string& value : own.option->results()) out.push_back(value);
  }
  return out;
}

}  // namespace ferry::app
