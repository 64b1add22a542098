#pragma once

namespace ferry::app {

// The whole program: parses the command line, loads ./info.conf, builds the run's context and runs
// the start-up sequence or the chosen subcommand, once the process is prepared (process.hpp).
// Returns the exit status; every failure is reported as one "ferry: error: …" line on standard
// error.
int run(int argc, char** argv);

}  // namespace ferry::app
