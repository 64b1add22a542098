// The DevTools browser's processes: the program found, started with its pipes and its private
// profile in a process group of its own, reaped, and ended with every process it started.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/sys/devtools.hpp"
#include "platform/sys/devtools_detail.hpp"

extern char** environ;

namespace ferry::sys {
namespace {

using devtools_detail::browser_error;
using devtools_detail::errno_text;

bool can_run(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty() || folder[0] != '/') continue;  // never the working folder by accident
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (can_run(candidate)) return candidate;
  }
  return std::nullopt;
}

// The processes of process group `group` that have not ended (zombies do not count).
std::vector<pid_t> live_members(pid_t group) {
  std::vector<pid_t> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (const dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream stat_file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat_line;
    if (!std::getline(stat_file, stat_line)) continue;
    const size_t close = stat_line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat_line.substr(close + 1));
    char state = 0;
    long parent = 0, process_group = 0;
    if (!(fields >> state >> parent >> process_group)) continue;
    if (process_group == group && state != 'Z' && state != 'X') members.push_back(pid);
  }
  ::closedir(proc);
  return members;
}

// A descriptor of ours moved to 10 or above, so that putting the child's 3 and 4 in place
// never overwrites the other.
UniqueFd high(UniqueFd fd) {
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10));
  if (!moved) throw browser_error("cannot set up the browser's pipe: " + errno_text(errno));
  return moved;
}

// What only Debian's chromium launcher says of a first `--`.
constexpr std::string_view kDebianLauncherStop = "-- ) # Stop option processing";
constexpr std::size_t kLauncherHead = 64u << 10;  // of a launcher script read

// The browser's command line: ferry's flags, the caller's, then `--` and the address (and a
// first `--` for a launcher that takes one).
std::vector<std::string> browser_arguments(const std::filesystem::path& program,
                                           const BrowserOptions& options,
                                           const std::filesystem::path& profile) {
  std::vector<std::string> args = {program.string()};
  if (launcher_takes_double_dash(program)) args.emplace_back("--");
  for (const char* flag :
       {"--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-domain-reliability", "--disable-client-side-phishing-detection",
        "--disable-breakpad", "--password-store=basic"}) {
    args.emplace_back(flag);
  }
  args.push_back("--user-data-dir=" + profile.string());
  if (geteuid() == 0) args.emplace_back("--no-sandbox");  // Chromium's sandbox refuses root
  if (options.headless) args.emplace_back("--headless=new");
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  args.emplace_back("--");
  args.push_back(options.url);
  return args;
}

}  // namespace

bool launcher_takes_double_dash(const std::filesystem::path& program) {
  std::ifstream file(program, std::ios::binary);
  std::string head(kLauncherHead, '\0');
  file.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(file.gcount()));
  return head.starts_with("#!") && head.find(kDebianLauncherStop) != std::string::npos;
}

std::filesystem::path find_browser(const std::filesystem::path& given) {
  if (!given.empty()) {
    const std::string text = given.string();
    if (text.find('/') == std::string::npos) {
      if (auto found = on_path(text)) return *found;
      throw Error(Kind::usage, "--browser: no program '" + text + "' on PATH");
    }
    if (!can_run(given))
      throw Error(Kind::usage, "--browser: " + text + " is not a program ferry can run");
    return given;
  }
  std::string looked;
  for (const char* name : kBrowserNames) {
    if (auto found = on_path(name)) return *found;
    looked += looked.empty() ? name : std::string(", ") + name;
  }
  throw Error(Kind::usage, "no browser found on PATH (looked for " + looked +
                               "): install Chromium, or name one with --browser PATH");
}

// Longer than most: the pipes, the descriptors and the spawn are one set-up, in order.
// NOLINTNEXTLINE(readability-function-size)
void Browser::start() {
  const std::filesystem::path program = find_browser(options_.program);
  profile_.emplace(profile_parent());
  std::vector<std::string> args = browser_arguments(program, options_, profile_->path());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = profile_->environment(environ);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int commands[2], replies[2];
  if (::pipe2(commands, O_CLOEXEC) != 0)
    throw browser_error("cannot make a pipe: " + errno_text(errno));
  UniqueFd command_read(commands[0]), command_write(commands[1]);
  if (::pipe2(replies, O_CLOEXEC) != 0)
    throw browser_error("cannot make a pipe: " + errno_text(errno));
  UniqueFd reply_read(replies[0]), reply_write(replies[1]);
  command_read = high(std::move(command_read));
  reply_write = high(std::move(reply_write));
  // The profile's lock, held by the browser too: it outlives neither.
  UniqueFd lock(::fcntl(profile_->lock_descriptor(), F_DUPFD_CLOEXEC, 10));
  if (!lock) throw browser_error("cannot pass the profile's lock on: " + errno_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, command_read.get(), 3);
  posix_spawn_file_actions_adddup2(&actions, reply_write.get(), 4);
  posix_spawn_file_actions_adddup2(&actions, lock.get(), 5);
  posix_spawn_file_actions_addclosefrom_np(&actions, 6);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw browser_error("cannot start the browser " + program.string() + ": " + errno_text(rc));
  pid_ = pid;
  to_browser_ = std::move(command_write);
  from_browser_ = std::move(reply_read);
}

bool Browser::reap(bool block) {
  if (exit_status_) return true;
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got != pid_) return false;
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool Browser::running() {
  if (pid_ <= 0) return false;
  return !reap(false);
}

// Waits up to `grace` for the browser and the processes of its group to end, then kills what
// is left and waits for that.
void Browser::end_processes(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  const Deadline deadline = std::chrono::steady_clock::now() + grace;
  auto all_gone = [this] { return reap(false) && live_members(pid_).empty(); };
  while (!all_gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!all_gone()) {
    ::kill(-pid_, SIGKILL);
    reap(true);
    const Deadline killed = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!live_members(pid_).empty() && std::chrono::steady_clock::now() < killed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  to_browser_.reset();
  from_browser_.reset();
}

void Browser::close() {
  if (pid_ <= 0) return;
  if (!exit_status_ && !ended_) {
    try {
      call("Browser.close");
    } catch (const Stopped&) {
      throw;
    } catch (const Error&) {
      // A browser that ended as it closed may not answer: what counts is that it ends.
    }
  }
  end_processes(std::chrono::milliseconds(options_.reply_timeout));
  remove_profile();
}

void Browser::remove_profile() { profile_.reset(); }

const std::filesystem::path& Browser::profile() const {
  static const std::filesystem::path none;
  return profile_ ? profile_->path() : none;
}

}  // namespace ferry::sys
