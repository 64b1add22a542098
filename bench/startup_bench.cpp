// The bare start-up: `ferry` in a directory whose info.conf is complete (code and access token
// set), so it reads the settings, installs them and ends. Time per run, against spawning
// /bin/true (the cost of starting any process at all).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/helpers.hpp"

extern char** environ;

namespace ferry::bench {
namespace {

// Runs `program` in `dir` with its output thrown away; returns its exit status.
int run_in(const std::string& program, const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Spawn(benchmark::State& state, const std::string& program) {
  testing::TempDir dir;
  dir.write("info.conf", testing::conf_text(testing::sample_settings()));
  for (auto _ : state) {
    if (run_in(program, dir.path().string()) != 0) {
      state.SkipWithError((program + " failed").c_str());
      break;
    }
  }
}

BENCHMARK_CAPTURE(Spawn, ferry, std::string(FERRY_BINARY))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_CAPTURE(Spawn, bin_true, std::string("/bin/true"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace ferry::bench

BENCHMARK_MAIN();
