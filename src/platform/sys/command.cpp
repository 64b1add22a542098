/*
 * Runs a program as a child process through posix_spawnp, with standard input opened on /dev/null
 * and standard output and standard error both duplicated onto the write end of one close-on-exec
 * pipe. The parent reads that pipe to its end, then reaps the child. The result's status holds the
 * exit code, or 128 plus the signal that ended the child.
 */
#include "platform/sys/command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys/owned.hpp"

extern char** environ;

namespace ferry::sys {

CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  // An empty argv returns started false with empty output and status -1.
  if (argv.empty()) return result;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    result.output = std::string("cannot make a pipe: ") + std::strerror(errno);
    return result;
  }
  UniqueFd read_end(pipe_fds[0]);
  UniqueFd write_end(pipe_fds[1]);
  // A copy, because posix_spawnp takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must close here, or the read loop would never see end of
  // file.
  write_end.reset();
  if (rc != 0) {
    result.output = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0) {
    // When waitpid fails, the result stays started with status -1.
    if (errno != EINTR) return result;
  }
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    // For example, SIGKILL (9) gives 137.
    result.status = 128 + WTERMSIG(wait_status);
  }
  return result;
}

}  // namespace ferry::sys
