// The file store and the user's store; the desktop keyring is in keyring.cpp.
#include "platform/secrets/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/sys/owned.hpp"

namespace ferry::secrets {
namespace {

using sys::UniqueFd;

constexpr mode_t kOthersReadOrWrite = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

Error file_error(const std::string& message) { return Error(Kind::local_file, message); }

std::string errno_text(int error) { return std::strerror(error); }

// Refuses what stands at `path` (described by `info`) unless it is a `kind` of ours that
// nobody else may read or write. `what` is "the session folder" or "the session file".
void check_private(const struct stat& info, const std::filesystem::path& path, mode_t kind,
                   const char* what) {
  const std::string named = std::string(what) + " " + path.string();
  if (S_ISLNK(info.st_mode)) {
    throw file_error(named + " is a symbolic link; ferry keeps secrets only in a " +
                     (kind == S_IFDIR ? "folder" : "file") + " of its own: remove the link");
  }
  if ((info.st_mode & S_IFMT) != kind) {
    throw file_error(named + " is not a " + (kind == S_IFDIR ? "folder" : "plain file") +
                     ": remove it or move it away");
  }
  if (info.st_uid != geteuid()) {
    throw file_error(named + " belongs to another user (uid " + std::to_string(info.st_uid) +
                     "): remove it or move it away");
  }
  if ((info.st_mode & kOthersReadOrWrite) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    throw file_error(named + " may be read or written by others (mode " + mode + "); " +
                     "make it private (chmod " + (kind == S_IFDIR ? "700" : "600") +
                     ") or remove it, and sign in again");
  }
}

// Makes `path` and its missing parents, each mode 0700.
void make_folders(const std::filesystem::path& path) {
  if (path.empty() || path == path.root_path()) return;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return;
  make_folders(path.parent_path());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    throw file_error("cannot make the folder " + path.string() + ": " + errno_text(errno));
  }
}

// The folder opened without following a link, checked private; an empty descriptor when it is
// missing and `create` is false.
UniqueFd open_folder(const std::filesystem::path& folder, bool create) {
  if (create) {
    make_folders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw file_error("cannot make the session folder " + folder.string() + ": " +
                       errno_text(errno));
    }
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT && !create) return UniqueFd();
    throw file_error("cannot read the session folder " + folder.string() + ": " +
                     errno_text(errno));
  }
  check_private(info, folder, S_IFDIR, "the session folder");
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    throw file_error("cannot open the session folder " + folder.string() + ": " +
                     errno_text(errno));
  }
  // What was opened is what was checked, not something swapped in since.
  if (::fstat(fd.get(), &info) != 0) {
    throw file_error("cannot read the session folder " + folder.string() + ": " +
                     errno_text(errno));
  }
  check_private(info, folder, S_IFDIR, "the session folder");
  return fd;
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw file_error("cannot write " + path.string() + ": " + errno_text(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// A new file beside `final_name` in `folder`, created exclusively with mode 0600; its name
// goes to `temporary`.
UniqueFd create_temporary(int folder, const std::string& final_name, std::string& temporary,
                          const std::filesystem::path& shown) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = "." + final_name + ".tmp-" + std::to_string(random());
    UniqueFd fd(::openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return fd;
    if (errno != EEXIST) {
      throw file_error("cannot create a file in " + shown.string() + ": " + errno_text(errno));
    }
  }
  throw file_error("cannot create a file in " + shown.string() + ": every name tried exists");
}

// Removes what a ferry killed between writing and renaming left of `final_name` in `folder`:
// its temporary files ".NAME.secret.tmp-N", regular files only, never through a link.
void remove_leftovers(int folder, const std::string& final_name) {
  const int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  const std::string prefix = "." + final_name + ".tmp-";
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name(entry->d_name);
    if (!entry_name.starts_with(prefix) || entry_name.size() == prefix.size()) continue;
    if (entry_name.substr(prefix.size()).find_first_not_of("0123456789") !=
        std::string_view::npos) {
      continue;
    }
    found.emplace_back(entry_name);
  }
  ::closedir(dir);
  for (const std::string& leftover : found) {
    struct stat info {};
    if (::fstatat(folder, leftover.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
      ::unlinkat(folder, leftover.c_str(), 0);
    }
  }
}

}  // namespace

void check_name(std::string_view name) {
  bool fits = !name.empty() && name.size() <= 64;
  for (char c : name) {
    fits = fits && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!fits)
    throw std::invalid_argument("not a name for a kept secret: '" + std::string(name) + "'");
}

FileStore::FileStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path FileStore::file_of(std::string_view name) const {
  check_name(name);
  return folder_ / (std::string(name) + ".secret");
}

std::optional<Secret> FileStore::load(std::string_view name) {
  const std::filesystem::path path = file_of(name);
  const UniqueFd folder = open_folder(folder_, /*create=*/false);
  if (!folder) return std::nullopt;
  const std::string leaf = path.filename().string();
  struct stat info {};
  if (::fstatat(folder.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw file_error("cannot read the session file " + path.string() + ": " + errno_text(errno));
  }
  check_private(info, path, S_IFREG, "the session file");
  const UniqueFd file(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file || ::fstat(file.get(), &info) != 0) {
    throw file_error("cannot read the session file " + path.string() + ": " + errno_text(errno));
  }
  check_private(info, path, S_IFREG, "the session file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSecretBytes) {
    throw file_error("the session file " + path.string() + " is larger than " +
                     std::to_string(kMaxSecretBytes) + " bytes");
  }
  Secret value(static_cast<size_t>(info.st_size));
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(file.get(), &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw file_error("cannot read the session file " + path.string() + ": " + errno_text(errno));
    }
    if (n == 0) break;
    const bool kept = value.push_back(c);
    explicit_bzero(&c, 1);
    if (!kept) {
      throw file_error("the session file " + path.string() + " changed while it was read");
    }
  }
  return value;
}

void FileStore::save(std::string_view name, std::string_view value) {
  const std::filesystem::path path = file_of(name);
  if (value.size() > kMaxSecretBytes) {
    throw std::invalid_argument("a kept secret holds at most 64 KiB");
  }
  const UniqueFd folder = open_folder(folder_, /*create=*/true);
  const std::string leaf = path.filename().string();
  struct stat info {};
  if (::fstatat(folder.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    check_private(info, path, S_IFREG, "the session file");
  }
  remove_leftovers(folder.get(), leaf);
  std::string temporary;
  UniqueFd file = create_temporary(folder.get(), leaf, temporary, folder_);
  try {
    // Whatever the umask left of 0600, the file is the owner's alone.
    if (::fchmod(file.get(), 0600) != 0) {
      throw file_error("cannot make " + path.string() + " private: " + errno_text(errno));
    }
    write_all(file.get(), value, path);
    if (::fsync(file.get()) != 0) {
      throw file_error("cannot write " + path.string() + ": " + errno_text(errno));
    }
    const int closed = ::close(file.release());
    if (closed != 0) throw file_error("cannot write " + path.string() + ": " + errno_text(errno));
    if (::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) != 0) {
      throw file_error("cannot put " + path.string() + " in place: " + errno_text(errno));
    }
  } catch (...) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    throw;
  }
  if (::fsync(folder.get()) != 0) {
    throw file_error("cannot sync the session folder " + folder_.string() + ": " +
                     errno_text(errno));
  }
}

bool FileStore::remove(std::string_view name) {
  const std::filesystem::path path = file_of(name);
  const UniqueFd folder = open_folder(folder_, /*create=*/false);
  if (!folder) return false;
  remove_leftovers(folder.get(), path.filename().string());
  if (::unlinkat(folder.get(), path.filename().c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    throw file_error("cannot remove the session file " + path.string() + ": " + errno_text(errno));
  }
  if (::fsync(folder.get()) != 0) {
    throw file_error("cannot sync the session folder " + folder_.string() + ": " +
                     errno_text(errno));
  }
  return true;
}

std::filesystem::path default_state_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "ferry";
  std::string home;
  if (const char* from_env = std::getenv("HOME"); from_env != nullptr && from_env[0] == '/') {
    home = from_env;
  } else if (const passwd* entry = ::getpwuid(geteuid());
             entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    home = entry->pw_dir;
  } else {
    throw Error(Kind::system,
                "cannot tell where to keep the session: neither XDG_STATE_HOME nor HOME names "
                "an absolute folder");
  }
  return std::filesystem::path(home) / ".local" / "state" / "ferry";
}

namespace {

class UserStore final : public Store {
 public:
  UserStore(std::unique_ptr<Store> keyring, std::filesystem::path folder, Notice notice)
      : keyring_(std::move(keyring)), file_(std::move(folder)), notice_(std::move(notice)) {}

  std::optional<Secret> load(std::string_view name) override {
    if (std::optional<Secret> kept = file_.load(name)) {
      found_in_file_ = true;
      return kept;
    }
    if (!keyring_) return std::nullopt;
    try {
      return keyring_->load(name);
    } catch (const KeyringTimeout&) {
      keyring_failed_ = true;
      throw;
    }
  }

  void save(std::string_view name, std::string_view value) override {
    if (keyring_ && !keyring_failed_) {
      try {
        keyring_->save(name, value);
        file_.remove(name);  // an older copy in the file would outlive a logout otherwise
        found_in_file_ = false;
        return;
      } catch (const Error& e) {
        keyring_failed_ = true;
        if (notice_) {
          notice_(std::string(e.what()) + "; keeping it in " + file_.where(name) + " instead");
        }
      }
    }
    file_.save(name, value);
  }

  bool remove(std::string_view name) override {
    bool in_keyring = false;
    if (keyring_) {
      try {
        in_keyring = keyring_->remove(name);
      } catch (const KeyringTimeout&) {
        file_.remove(name);
        keyring_failed_ = true;
        throw;
      }
    }
    const bool in_file = file_.remove(name);
    return in_keyring || in_file;
  }

  std::string where(std::string_view name) const override {
    if (keyring_ && !keyring_failed_ && !found_in_file_) return keyring_->where(name);
    return file_.where(name);
  }

 private:
  std::unique_ptr<Store> keyring_;
  FileStore file_;
  Notice notice_;
  bool keyring_failed_ = false;  // it did not take a secret, or did not answer: the file it is
  bool found_in_file_ = false;   // the secret loaded was the file's
};

}  // namespace

std::unique_ptr<Store> user_store(Notice notice) {
  return std::make_unique<UserStore>(desktop_keyring(), default_state_folder(), std::move(notice));
}

}  // namespace ferry::secrets
