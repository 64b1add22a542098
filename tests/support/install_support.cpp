#include "support/install_support.hpp"

#include <gtest/gtest.h>

#include "support/helpers.hpp"

namespace ferry::testing {

HelpText parse_help(const std::string& text) {
  HelpText help;
  enum class Section { other, options, subcommands } section = Section::other;
  for (const std::string& line : split_lines(text)) {
    if (line.empty() || line[0] != ' ') {
      section = line == "Options:"       ? Section::options
                : line == "Subcommands:" ? Section::subcommands
                                         : Section::other;
      continue;
    }
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    // The first word names the entry; a wrapped description line starts further in.
    const std::string first = line.substr(start, line.find(' ', start) - start);
    if (section == Section::subcommands && start == 2) help.subcommands.push_back(first);
    if (section == Section::options && first.starts_with("-")) {
      size_t at = 0;
      while (at < first.size()) {
        size_t comma = first.find(',', at);
        if (comma == std::string::npos) comma = first.size();
        std::string name = first.substr(at, comma - at);
        if (name.starts_with("--")) help.options.push_back(name);
        at = comma + 1;
      }
    }
  }
  return help;
}

HelpText ferry_help(const std::vector<std::string>& subcommand) {
  std::vector<std::string> args = subcommand;
  args.emplace_back("--help");
  ProcessResult r = run_ferry(args, {});
  EXPECT_EQ(r.status, 0) << r.err;
  return parse_help(r.out);
}

bool have_tool(const std::string& tool) {
  return run_command({"sh", "-c", "command -v \"$1\" >/dev/null", "sh", tool}, {}).status == 0;
}

}  // namespace ferry::testing
