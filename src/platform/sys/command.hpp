#pragma once
// Another program run to its end, as a child process: its standard output and standard error
// collected together, its exit status read. Standard input is /dev/null. The program is looked
// up on PATH.

#include <string>
#include <vector>

namespace ferry::sys {

struct CommandResult {
  bool started = false;  // false: the program could not be started (`output` says why)
  int status = -1;       // its exit status, or 128 + the signal that ended it
  std::string output;    // what it wrote on standard output and standard error, in order
};

// Runs `argv` (argv[0] the program) and waits for it.
CommandResult run_command(const std::vector<std::string>& argv);

}  // namespace ferry::sys
