#include "platform/sys/devtools.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/json/json.hpp"

extern char** environ;

namespace ferry::sys {
namespace {

constexpr std::size_t kMaxMessageBytes = 64u << 20;  // of one message
constexpr std::size_t kMaxKeptEvents = 4096;         // older ones are dropped
constexpr auto kStopCheck = std::chrono::milliseconds(100);

Error browser_error(const std::string& message) { return Error(Kind::system, message); }

std::string errno_text(int error) { return std::strerror(error); }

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

// Milliseconds from now to `deadline`, 0 when it passed, at most one stop check apart.
int wait_ms(Deadline deadline, bool checking_stop) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  if (checking_stop && left > kStopCheck) left = kStopCheck;
  return static_cast<int>(left.count());
}

// A message read as JSON, refused when it nests deeper than json::kMaxDepth.
nlohmann::json parse_message(std::string_view text) {
  std::optional<nlohmann::json> message = json::read(text);
  if (!message) throw browser_error("the browser sent a message nested too deep");
  if (!message->is_object()) throw browser_error("the browser sent a message that is not JSON");
  return std::move(*message);
}

std::string text_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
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

// Writes all of `bytes` to the pipe `fd` by `deadline`, without a SIGPIPE when the reader has
// gone: that is a failure like any other.
void write_to_pipe(int fd, std::string_view bytes, Deadline deadline) {
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  int failure = 0;
  while (!bytes.empty() && failure == 0) {
    pollfd ready{fd, POLLOUT, 0};
    const int waited = ::poll(&ready, 1, wait_ms(deadline, false));
    if (waited < 0 && errno == EINTR) continue;
    if (waited <= 0) {
      failure = waited == 0 ? ETIMEDOUT : errno;
      break;
    }
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (failure == EPIPE) {
    const timespec none{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);  // the SIGPIPE this write raised, taken back
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failure == EPIPE) throw browser_error("the browser has ended");
  if (failure != 0)
    throw browser_error("cannot send a command to the browser: " + errno_text(failure));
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

Browser::Browser(BrowserOptions options) : options_(std::move(options)) {
  try {
    start();
    const nlohmann::json version = call("Browser.getVersion");
    product_ = text_member(version, "product");
  } catch (...) {
    end_processes(std::chrono::milliseconds(0));
    remove_profile();
    throw;
  }
}

Browser::~Browser() {
  if (pid_ > 0 && !exit_status_) end_processes(std::chrono::milliseconds(0));
  remove_profile();
}

namespace {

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

void Browser::send(const nlohmann::json& message) {
  std::string text = json::dump(message);
  text.push_back('\0');
  write_to_pipe(to_browser_.get(), text, std::chrono::steady_clock::now() + options_.reply_timeout);
}

bool Browser::read_some(Deadline deadline) {
  if (ended_) return false;
  for (;;) {
    if (options_.stop && options_.stop()) throw Stopped();
    pollfd ready{from_browser_.get(), POLLIN, 0};
    const int waited = ::poll(&ready, 1, wait_ms(deadline, static_cast<bool>(options_.stop)));
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) throw browser_error("cannot read from the browser: " + errno_text(errno));
    if (waited == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return true;
      continue;
    }
    char chunk[65536];
    const ssize_t n = ::read(from_browser_.get(), chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) throw browser_error("cannot read from the browser: " + errno_text(errno));
    if (n == 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    take_messages();
    return true;
  }
}

void Browser::take_messages() {
  size_t start = 0;
  for (size_t end = buffer_.find('\0'); end != std::string::npos; end = buffer_.find('\0', start)) {
    nlohmann::json message = parse_message(std::string_view(buffer_).substr(start, end - start));
    start = end + 1;
    auto id = message.find("id");
    if (id != message.end() && id->is_number_integer()) {
      replies_.emplace_back(id->get<long>(), std::move(message));
    } else if (message.contains("method")) {
      events_.push_back(std::move(message));
      if (events_.size() > kMaxKeptEvents) events_.pop_front();
    }
  }
  buffer_.erase(0, start);
  if (buffer_.size() > kMaxMessageBytes) {
    throw browser_error("the browser sent a message larger than 64 MiB");
  }
}

nlohmann::json Browser::call(std::string_view method, nlohmann::json params) {
  const long id = next_id_++;
  const std::string name(method);
  if (ended_) throw browser_error("the browser has ended");
  send({{"id", id}, {"method", name}, {"params", std::move(params)}});
  const Deadline deadline = std::chrono::steady_clock::now() + options_.reply_timeout;
  for (;;) {
    for (auto it = replies_.begin(); it != replies_.end(); ++it) {
      if (it->first != id) continue;
      nlohmann::json reply = std::move(it->second);
      replies_.erase(it);
      if (auto error = reply.find("error"); error != reply.end()) {
        const std::string why = error->is_object() ? text_member(*error, "message") : std::string();
        throw browser_error("the browser refused " + name + ": " +
                            (why.empty() ? "no reason given" : why));
      }
      auto result = reply.find("result");
      return result != reply.end() ? std::move(*result) : nlohmann::json::object();
    }
    if (!read_some(deadline)) throw browser_error("the browser ended before it answered " + name);
    if (std::chrono::steady_clock::now() >= deadline) {
      throw browser_error("the browser did not answer " + name + " within " +
                          std::to_string(options_.reply_timeout.count()) + " s");
    }
  }
}

std::optional<nlohmann::json> Browser::next_event(Deadline deadline) {
  while (events_.empty()) {
    if (!read_some(deadline) || std::chrono::steady_clock::now() >= deadline) break;
  }
  if (events_.empty()) return std::nullopt;
  nlohmann::json event = std::move(events_.front());
  events_.pop_front();
  return event;
}

std::vector<BrowserCookie> Browser::cookies() {
  const nlohmann::json result = call("Storage.getCookies");
  std::vector<BrowserCookie> cookies;
  auto list = result.find("cookies");
  if (list == result.end() || !list->is_array()) {
    throw browser_error("the browser's reply to Storage.getCookies holds no cookie list");
  }
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    cookies.push_back({text_member(entry, "name"), text_member(entry, "value"),
                       text_member(entry, "domain"), text_member(entry, "path"),
                       flag_member(entry, "secure"), flag_member(entry, "httpOnly")});
  }
  return cookies;
}

std::vector<BrowserTarget> Browser::targets() {
  const nlohmann::json result = call("Target.getTargets");
  std::vector<BrowserTarget> targets;
  auto list = result.find("targetInfos");
  if (list == result.end() || !list->is_array()) {
    throw browser_error("the browser's reply to Target.getTargets holds no target list");
  }
  for (const nlohmann::json& entry : *list) {
    if (!entry.is_object()) continue;
    targets.push_back(
        {text_member(entry, "targetId"), text_member(entry, "type"), text_member(entry, "url")});
  }
  return targets;
}

std::optional<std::string> Browser::page_url() {
  for (const BrowserTarget& target : targets()) {
    if (target.type == "page") return target.url;
  }
  return std::nullopt;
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
