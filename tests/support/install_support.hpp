#pragma once
// Helpers of the tests of what is installed: what `ferry --help` names, and which tools are here.

#include <map>
#include <string>
#include <vector>

namespace ferry::testing {

// What one help text names: the long options of its "Options:" section and the subcommands of
// its "Subcommands:" section, in order; each option's placeholder as the help shows it ("FILE",
// "DEST:{tistory-web,wordpress}"; empty for a flag) and the values it names in braces.
struct HelpText {
  std::vector<std::string> options;
  std::vector<std::string> subcommands;
  std::map<std::string, std::string> placeholders;
  std::map<std::string, std::vector<std::string>> values;
};

HelpText parse_help(const std::string& text);

// The help of the built binary for `subcommand` (empty: the top level).
HelpText ferry_help(const std::vector<std::string>& subcommand);

// True when `tool` is a command found on PATH.
bool have_tool(const std::string& tool);

}  // namespace ferry::testing
