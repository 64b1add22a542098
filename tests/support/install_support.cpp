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
      // The word after the names, when the option takes a value ("Needs:" and the like follow
      // a flag's names, two blanks its description).
      const size_t after = start + first.size();
      std::string placeholder;
      if (after < line.size() && line[after] == ' ' && line.compare(after, 2, "  ") != 0) {
        placeholder = line.substr(after + 1, line.find(' ', after + 1) - after - 1);
        // A placeholder is written in capitals (the values in its braces aside): a word that is
        // not is a description's or a label's ("Needs:").
        const std::string shape = placeholder.substr(0, placeholder.find(":{"));
        if (placeholder.ends_with(":") ||
            shape.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
          placeholder.clear();
        }
      }
      std::vector<std::string> values;
      if (const size_t open = placeholder.find(":{");
          open != std::string::npos && placeholder.ends_with("}")) {
        const std::string list = placeholder.substr(open + 2, placeholder.size() - open - 3);
        for (size_t at = 0; at <= list.size();) {
          size_t comma = list.find(',', at);
          if (comma == std::string::npos) comma = list.size();
          values.push_back(list.substr(at, comma - at));
          at = comma + 1;
        }
      }
      size_t at = 0;
      while (at < first.size()) {
        size_t comma = first.find(',', at);
        if (comma == std::string::npos) comma = first.size();
        std::string name = first.substr(at, comma - at);
        if (name.starts_with("--")) {
          help.options.push_back(name);
          help.placeholders[name] = placeholder;
          if (!values.empty()) help.values[name] = values;
        }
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
