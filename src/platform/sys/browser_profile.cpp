#include "platform/sys/browser_profile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "platform/error.hpp"

namespace ferry::sys {
namespace {

constexpr std::string_view kPrefix = "ferry-browser-";
constexpr std::size_t kRandomPart = 6;  // mkdtemp's XXXXXX
constexpr int kMaxDepth = 128;          // of the folders removed
constexpr int kMakeAttempts = 10;
constexpr std::size_t kMaxCommandLine = 1u << 20;
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kEndLimit = std::chrono::seconds(5);

// Inside the profile: the browser's home, its XDG folders, its temporary folder.
constexpr const char* kHome = "home";
constexpr const char* kTemporary = "tmp";
constexpr const char* kFolders[] = {"home",        "home/.config",      "home/.cache",
                                    "home/.local", "home/.local/share", "home/.local/state",
                                    "tmp"};
// Where Chromium puts its process-singleton socket under its temporary folder (Google Chrome's
// name is shorter); the whole path must fit a Unix socket address, or the browser will not
// start.
constexpr std::string_view kSingletonSocket = "/org.chromium.Chromium.XXXXXX/SingletonSocket";

Error system_error(const std::string& what) {
  return Error(Kind::system, what + ": " + std::strerror(errno));
}

bool is_profile_name(std::string_view name) {
  if (name.size() != kPrefix.size() + kRandomPart || !name.starts_with(kPrefix)) return false;
  for (char c : name.substr(kPrefix.size())) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the entry `name` of the folder `parent`, and for a folder (never a link) all it
// holds, following nothing. False when something was left.
bool remove_entry(int parent, const char* name, int depth) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  if (depth > kMaxDepth) return false;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  bool all = true;
  for (const std::string& inner : names) {
    all = remove_entry(::dirfd(folder), inner.c_str(), depth + 1) && all;
  }
  ::closedir(folder);
  return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && all;
}

// The whole of a small file of /proc; empty when it cannot be read.
std::string read_proc(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text;
  char chunk[4096];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxCommandLine) break;
  }
  return text;
}

// The real user id of process `pid`, from its status.
std::optional<uid_t> real_uid_of(pid_t pid) {
  std::istringstream status(read_proc("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    unsigned long uid = 0;
    if (fields >> uid) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

bool ends_argument(char c) { return c == '\0' || c == ' '; }

// Whether the command line (arguments apart by NULs, or by blanks where the process rewrote
// it) holds `text` as an argument or the end of one, followed by the argument's end or, when
// `inside` allows it, by a slash.
bool holds(std::string_view command_line, std::string_view text, bool inside) {
  for (std::size_t at = command_line.find(text); at != std::string_view::npos;
       at = command_line.find(text, at + 1)) {
    const std::size_t end = at + text.size();
    const bool starts =
        at == 0 || ends_argument(command_line[at - 1]) || command_line[at - 1] == '=';
    const bool ends = end == command_line.size() || ends_argument(command_line[end]) ||
                      (inside && command_line[end] == '/');
    if (starts && ends) return true;
  }
  return false;
}

std::vector<pid_t> all_processes() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return pids;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

// A descriptor that refers to process `pid` itself, whatever takes its number once it ends.
// (Debian's C library declares pidfd_open without C linkage: the system call is made as is.)
int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::string command_line_of(pid_t pid) {
  return read_proc("/proc/" + std::to_string(pid) + "/cmdline");
}

// Whether the browser the profile's SingletonLock ("HOST-PID") names still runs on it. A lock
// that cannot be read, or that names another host, counts as running: it cannot be told.
bool browser_runs(int profile, const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlinkat(profile, "SingletonLock", target, sizeof target);
  if (n < 0) return errno != ENOENT && errno != EINVAL;  // none: no browser holds it
  const std::string_view lock(target, static_cast<std::size_t>(n));
  const std::size_t dash = lock.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == lock.size()) return true;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || lock.substr(0, dash) != host) return true;
  long pid = 0;
  for (char c : lock.substr(dash + 1)) {
    if (c < '0' || c > '9' || pid > 1'000'000'000) return true;
    pid = pid * 10 + (c - '0');
  }
  return holds(command_line_of(static_cast<pid_t>(pid)), "--user-data-dir=" + path, false);
}

// The profile `name` of the folder `parent` when it is stale: this user's folder, not a link,
// its lock free (and now held by the descriptor returned), its browser gone.
UniqueFd take_if_stale(int parent, const std::string& name, const std::string& path) {
  struct stat by_name {};
  if (::fstatat(parent, name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (!S_ISDIR(by_name.st_mode) || by_name.st_uid != ::geteuid()) return {};
  UniqueFd profile(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat by_fd {};
  if (!profile || ::fstat(profile.get(), &by_fd) != 0 || !same_file(by_name, by_fd) ||
      by_fd.st_uid != ::geteuid()) {
    return {};
  }
  if (::flock(profile.get(), LOCK_EX | LOCK_NB) != 0) return {};  // in use
  if (browser_runs(profile.get(), path)) return {};
  return profile;
}

}  // namespace

std::filesystem::path profile_parent() {
  const char* temporary = std::getenv("TMPDIR");
  return temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp";
}

BrowserProfile::BrowserProfile(const std::filesystem::path& parent) {
  for (int attempt = 1;; ++attempt) {
    std::string pattern = (parent / (std::string(kPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw system_error("cannot make a private folder for the browser's profile in " +
                         parent.string());
    }
    UniqueFd lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat by_fd {
    }, by_name{};
    // Another run's clean-up may take the folder for a stale one in the moment before it is
    // locked: it then removes it, and another is made.
    if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(lock.get(), &by_fd) == 0 &&
        ::lstat(pattern.c_str(), &by_name) == 0 && same_file(by_fd, by_name)) {
      path_ = pattern;
      lock_ = std::move(lock);
      break;
    }
    if (attempt == kMakeAttempts) {
      throw Error(Kind::system, "cannot make a private folder for the browser's profile in " +
                                    parent.string() + ": each one made was removed at once");
    }
  }
  for (const char* folder : kFolders) {
    if (::mkdirat(lock_.get(), folder, 0700) != 0) {
      const Error failure = system_error("cannot make " + (path_ / folder).string());
      remove();
      throw failure;
    }
  }
}

BrowserProfile::~BrowserProfile() { remove(); }

std::vector<std::string> BrowserProfile::environment(const char* const* base) const {
  const std::filesystem::path home = path_ / kHome;
  const std::filesystem::path temporary = path_ / kTemporary;
  const bool temporary_fits =
      temporary.string().size() + kSingletonSocket.size() < sizeof(sockaddr_un{}.sun_path);
  std::vector<std::pair<std::string, std::string>> moved = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()}};
  if (temporary_fits) moved.emplace_back("TMPDIR", temporary.string());
  std::vector<std::string> entries;
  std::string user_home, authority;
  for (const char* const* entry = base; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::string_view name = text.substr(0, text.find('='));
    if (name == "HOME") user_home = text.substr(5);
    if (name == "XAUTHORITY") authority = text.substr(11);
    bool replaced = false;
    for (const auto& [moved_name, value] : moved) replaced = replaced || name == moved_name;
    if (!replaced && name != "XAUTHORITY") entries.emplace_back(text);
  }
  for (const auto& [name, value] : moved) entries.push_back(name + "=" + value);
  if (authority.empty() && !user_home.empty()) {
    const std::string cookie = user_home + "/.Xauthority";
    if (::access(cookie.c_str(), R_OK) == 0) authority = cookie;
  }
  if (!authority.empty()) entries.push_back("XAUTHORITY=" + authority);
  return entries;
}

void BrowserProfile::remove() {
  if (path_.empty()) return;
  end_processes_naming(path_, kEndLimit);
  const std::string name = path_.filename().string();
  UniqueFd parent(::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent) (void)remove_entry(parent.get(), name.c_str(), 0);
  path_.clear();
  lock_.reset();
}

std::vector<std::filesystem::path> remove_stale_profiles(const std::filesystem::path& parent) {
  std::vector<std::filesystem::path> removed;
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return removed;
  std::vector<std::string> names;
  {
    const int copy = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (listing == nullptr) {
      if (copy >= 0) ::close(copy);
      return removed;
    }
    while (const dirent* entry = ::readdir(listing)) {
      if (is_profile_name(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
  }
  for (const std::string& name : names) {
    const std::filesystem::path path = parent / name;
    const UniqueFd profile = take_if_stale(folder.get(), name, path.string());
    if (!profile) continue;
    end_processes_naming(path, kEndLimit);
    if (remove_entry(folder.get(), name.c_str(), 0)) removed.push_back(path);
  }
  return removed;
}

std::vector<pid_t> processes_naming(const std::filesystem::path& folder) {
  std::vector<pid_t> found;
  const std::string path = folder.string();
  const uid_t user = ::getuid();
  for (const pid_t pid : all_processes()) {
    if (pid == ::getpid() || real_uid_of(pid) != user) continue;
    if (holds(command_line_of(pid), path, true)) found.push_back(pid);
  }
  return found;
}

void end_processes_naming(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
  // Until none is left (gone, or a zombie its parent has yet to reap: its command line is
  // empty), each one found killed again, since one may have started another meanwhile. A
  // process is held by a descriptor of its own before its command line is read again and it
  // is killed, so that a process id freed and taken by another process meanwhile is not.
  const std::string path = folder.string();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::vector<pid_t> left = processes_naming(folder); !left.empty();
       left = processes_naming(folder)) {
    for (const pid_t pid : left) {
      const UniqueFd process(pidfd_of(pid));
      if (process && holds(command_line_of(pid), path, true)) {
        (void)::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace ferry::sys
