/*
 * Implements Directory over POSIX calls made relative to the folder's own descriptor, so each name
 * is resolved inside the folder that was opened and, where the flags say so, without following a
 * symbolic link. Writes go through the sys helpers, whose FileFault gives the failing step and
 * errno; failure turns these into local_file errors naming the path. read_through is the one
 * reading loop: it hashes every piece with SHA-256 and hands it to a callback, which copy_in,
 * link_in, digest and copy_out use to write, discard or stream the bytes. The path_ kept beside
 * the descriptor names things in messages and in the Directory objects made from it; only
 * remove_tree acts through it.
 */
#include "archive/disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/error.hpp"
#include "platform/sys/files.hpp"
#include "platform/text/sha256.hpp"

namespace ferry::archive {
namespace {

namespace fs = std::filesystem;

// Callers pass errno right after the failing call, or a copy saved before any other call could
// change it.
Error failure(const std::string& what, const fs::path& where, int error) {
  return Error(Kind::local_file,
               "cannot " + what + " '" + where.string() + "': " + std::strerror(error));
}

void write_all(int fd, std::string_view bytes, const fs::path& where) {
  if (sys::FileFault fault = sys::write_all(fd, bytes)) throw failure("write", where, fault.error);
}

void sync_and_close(sys::UniqueFd& fd, const fs::path& where) {
  if (sys::FileFault fault = sys::sync_and_close(fd)) throw failure("write", where, fault.error);
}

// Reads the file `in` (named `source` in errors) to its end, handing each piece to `each`;
// returns its size and digest.
template <typename Each>
CopiedFile read_through(const sys::UniqueFd& in, const fs::path& source, Each each) {
  CopiedFile read;
  text::Sha256 digest;
  // A 64 KiB buffer; the size and digest cover exactly the bytes the callback received.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried instead of failing.
      if (errno == EINTR) continue;
      throw failure("read", source, errno);
    }
    std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    digest.update(piece);
    each(piece);
    read.size += piece.size();
  }
  read.sha256 = digest.hex();
  return read;
}

}  // namespace

std::optional<Directory> Directory::open(const fs::path& path, bool create) {
  if (create) {
    std::error_code error;
    // create_directories also succeeds when the folder already exists, so an existing archive
    // opens as usual.
    fs::create_directories(path, error);
    if (error) {
      throw Error(Kind::local_file,
                  "cannot create the archive folder '" + path.string() + "': " + error.message());
    }
  }
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    // Only a missing folder that was not to be created yields nothing; with create, failing to
    // open what was just made throws.
    if (errno == ENOENT && !create) return std::nullopt;
    throw failure("open the archive folder", path, errno);
  }
  return Directory(path, std::move(fd));
}

Directory Directory::make_private(const std::string& name) const {
  fs::path where = path_ / name;
  // mkdirat fails with EEXIST when anything stands at the name, a link included, so success means
  // a folder made just now.
  if (::mkdirat(fd_.get(), name.c_str(), 0700) != 0) throw failure("create", where, errno);
  // O_NOFOLLOW makes this open fail if a link has taken the new folder's name between the two
  // calls.
  sys::UniqueFd fd(
      ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw failure("open", where, errno);
  return Directory(where, std::move(fd));
}

bool Directory::has_directory(const std::string& name) const {
  struct stat st {};
  return ::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> Directory::directories() const {
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given and closedir closes it, so the listing gets a
  // duplicate and fd_ stays open.
  int copy = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) throw failure("read", path_, errno);
  DIR* listing = ::fdopendir(copy);
  if (listing == nullptr) {
    int error = errno;
    ::close(copy);
    throw failure("read", path_, error);
  }
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    // Skipping names that start with '.' leaves out '.', '..' and folders still being written
    // under the .tmp- prefix.
    if (name.empty() || name.front() == '.') continue;
    // has_directory does not follow links, so a link to a folder is not listed.
    if (has_directory(name)) names.push_back(std::move(name));
  }
  ::closedir(listing);
  return names;
}

void Directory::remove_tree(const std::string& name) const {
  struct stat st {};
  // Nothing at the name is not an error: removing an absent tree does nothing.
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  std::error_code error;
  fs::remove_all(path_ / name, error);  // does not follow links inside
  if (error)
    throw Error(Kind::local_file,
                "cannot remove '" + (path_ / name).string() + "': " + error.message());
}

void Directory::write_new(const std::string& name, std::string_view bytes) const {
  if (sys::FileFault fault = sys::write_new_file(fd_.get(), name, bytes, 0644)) {
    // The fault's step chooses the verb, so a failed exclusive create reads differently from a
    // failed write.
    throw failure(fault.step == sys::FileStep::create ? "create" : "write", path_ / name,
                  fault.error);
  }
}

void Directory::replace(const std::string& name, std::string_view bytes) const {
  const fs::path where = path_ / name;
  const sys::FileFault fault = sys::replace_file(fd_.get(), name, bytes, 0644);
  switch (fault.step) {
    case sys::FileStep::none:
      return;
    case sys::FileStep::no_free_name:
      throw Error(Kind::local_file,
                  "cannot replace '" + where.string() + "': no free temporary name");
    case sys::FileStep::create:
      throw failure("create a temporary file for", where, fault.error);
    case sys::FileStep::rename:
      throw failure("replace", where, fault.error);
    case sys::FileStep::sync_directory:
      throw failure("sync", path_, fault.error);
    // Steps not named above, such as writing or syncing the temporary file, are reported as a
    // failed write.
    default:
      throw failure("write", where, fault.error);
  }
}

CopiedFile Directory::copy_in(const fs::path& source, const std::string& name) const {
  // O_NOFOLLOW makes a source that is itself a link fail to open rather than copying its target.
  sys::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throw failure("read", source, errno);
  fs::path where = path_ / name;
  sys::UniqueFd out = sys::create_new(fd_.get(), name, 0644);
  if (!out) throw failure("create", where, errno);
  CopiedFile copied =
      read_through(in, source, [&](std::string_view piece) { write_all(out.get(), piece, where); });
  sync_and_close(out, where);
  return copied;
}

CopiedFile Directory::link_in(const fs::path& source, const std::string& name) const {
  sys::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throw failure("read", source, errno);
  // The very file opened takes the new name (through its descriptor, not its path); on another
  // file system it is copied instead, read once either way.
  const std::string self = "/proc/self/fd/" + std::to_string(in.get());
  if (::linkat(AT_FDCWD, self.c_str(), fd_.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    // For these three errors the link cannot be made and the file is copied instead; EXDEV is the
    // case of another file system.
    if (errno == EXDEV || errno == EPERM || errno == ENOENT) return copy_in(source, name);
    throw failure("create", path_ / name, errno);
  }
  fs::path where = path_ / name;
  // The descriptor was just opened, so reading starts at the file's first byte; the bytes are only
  // hashed here.
  CopiedFile linked = read_through(in, source, [](std::string_view) {});
  // The mode belongs to the file, not to a name, so the source name also shows 0644 afterwards.
  if (::fchmod(in.get(), 0644) != 0) throw failure("write", where, errno);
  sync_and_close(in, where);
  return linked;
}

std::optional<std::string> Directory::read(const std::string& name, std::size_t limit) const {
  sys::ReadAll read = sys::read_file(fd_.get(), name, {.cap = limit});
  // Any fault, whether missing, not regular or over the limit, comes back as nothing, with no
  // reason kept.
  if (read.fault) return std::nullopt;
  return std::move(read.bytes);
}

void Directory::rename_into(const std::string& from, const Directory& target,
                            const std::string& to) const {
  if (sys::FileFault fault = sys::rename_new(fd_.get(), from, target.fd_.get(), to)) {
    // EEXIST is told apart because it means the article's folder already exists in the target.
    if (fault.error == EEXIST) {
      throw Error(Kind::local_file, "cannot put the article into '" + (target.path_ / to).string() +
                                        "': it is already there");
    }
    throw failure("rename '" + (path_ / from).string() + "' to", target.path_ / to, fault.error);
  }
}

void Directory::exchange(const std::string& a, const std::string& b) const {
  if (sys::FileFault fault = sys::exchange(fd_.get(), a, fd_.get(), b)) {
    throw failure("swap '" + (path_ / a).string() + "' with", path_ / b, fault.error);
  }
}

void Directory::sync() const {
  if (sys::FileFault fault = sys::sync_directory(fd_.get()))
    throw failure("sync", path_, fault.error);
}

std::optional<Directory> Directory::subdirectory(const std::string& name) const {
  sys::UniqueFd fd(
      ::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return Directory(path_ / name, std::move(fd));
}

Directory::Entry Directory::entry(const std::string& name) const {
  struct stat st {};
  // Any failure to stat, not only a missing name, reads as nothing there.
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
  // The size is st_size even when the entry is not a regular file.
  return {true, S_ISREG(st.st_mode), static_cast<std::uintmax_t>(st.st_size)};
}

sys::UniqueFd Directory::open_regular(const std::string& name) const {
  fs::path where = path_ / name;
  sys::UniqueFd in(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throw failure("open", where, errno);
  struct stat st {};
  // The type is checked on the opened descriptor, so it is the file actually read that must be
  // regular.
  if (::fstat(in.get(), &st) != 0) throw failure("read", where, errno);
  if (!S_ISREG(st.st_mode)) {
    throw Error(Kind::local_file, "cannot read '" + where.string() + "': not a regular file");
  }
  return in;
}

CopiedFile Directory::digest(const std::string& name) const {
  return read_through(open_regular(name), path_ / name, [](std::string_view) {});
}

CopiedFile Directory::copy_out(const std::string& name, std::FILE* sink) const {
  fs::path where = path_ / name;
  sys::UniqueFd in = open_regular(name);
  CopiedFile copied = read_through(in, where, [&](std::string_view piece) {
    // A short write to the stream throws at once, so a partial copy is not returned as a result.
    if (std::fwrite(piece.data(), 1, piece.size(), sink) != piece.size()) {
      throw Error(Kind::local_file,
                  "cannot write the copy of '" + where.string() + "': " + std::strerror(errno));
    }
  });
  // Flushing surfaces write errors that the buffered stream held back.
  if (std::fflush(sink) != 0) {
    throw Error(Kind::local_file,
                "cannot write the copy of '" + where.string() + "': " + std::strerror(errno));
  }
  return copied;
}

}  // namespace ferry::archive
