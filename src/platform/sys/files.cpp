/*
 * Wraps POSIX file calls so that each failure comes back as a FileFault naming the step and its
 * errno, with no exception except in open_for_upload. Plain writes go through write_all and then
 * sync_and_close. A Replacement makes a temporary sibling with create_new and hands out its
 * descriptor, or a stdio stream over it; commit then flushes, syncs, closes, renames it onto the
 * target and syncs the directory. The destructor unlinks the temporary name until commit has
 * renamed it. Reads go through read_all, which read_file calls once its open and regular-file
 * checks pass.
 */
#include "platform/sys/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>

#include "platform/error.hpp"
#include "platform/text/text.hpp"

namespace ferry::sys {
namespace {

namespace fs = std::filesystem;

FileFault fault(FileStep step, int error = 0) { return {step, error}; }

// A failed read carries no bytes: whatever had been read before the failure is dropped.
ReadAll failed(FileStep step, int error = 0) { return {{}, fault(step, error)}; }

}  // namespace

FileFault write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // The call was interrupted before anything was written, so the same remaining bytes are sent
      // again.
      if (errno == EINTR) continue;
      return fault(FileStep::write, errno);
    }
    // A short write drops only what went out, so the next pass sends the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

FileFault sync_and_close(UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) {
    // errno is saved first, because the close done by reset may overwrite it.
    const int error = errno;
    fd.reset();
    return fault(FileStep::write, error);
  }
  // Released before close, so that UniqueFd never closes the descriptor a second time.
  if (::close(fd.release()) != 0) return fault(FileStep::write, errno);
  return {};
}

UniqueFd create_new(int dir_fd, const fs::path& name, mode_t mode) {
  return UniqueFd(
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
}

FileFault write_new_file(int dir_fd, const fs::path& name, std::string_view bytes, mode_t mode) {
  UniqueFd fd = create_new(dir_fd, name, mode);
  // errno is still the one openat set, since nothing has run since.
  if (!fd) return fault(FileStep::create, errno);
  // On a write fault the descriptor is closed unsynced when fd goes, and the partial file stays.
  if (FileFault failure = write_all(fd.get(), bytes)) return failure;
  return sync_and_close(fd);
}

FileFault sync_directory(int dir_fd) {
  if (::fsync(dir_fd) != 0) return fault(FileStep::sync_directory, errno);
  return {};
}

FileFault sync_directory(const fs::path& dir) {
  // An empty path cannot be opened, so it stands for the working directory.
  const UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fault(FileStep::open, errno);
  return sync_directory(fd.get());
}

FileFault rename_new(int from_dir, const fs::path& from, int to_dir, const fs::path& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) != 0) {
    return fault(FileStep::rename, errno);
  }
  return {};
}

FileFault exchange(int a_dir, const fs::path& a, int b_dir, const fs::path& b) {
  if (::renameat2(a_dir, a.c_str(), b_dir, b.c_str(), RENAME_EXCHANGE) != 0) {
    return fault(FileStep::rename, errno);
  }
  return {};
}

ReadAll read_all(int fd, std::size_t cap) {
  ReadAll read;
  // A regular file's size known, the text is sized once instead of growing by copies (each a
  // fresh mapping, page by page, past the heap's threshold for large buffers).
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // lseek returns -1 on a descriptor that cannot seek; taking 0 then reserves the whole size.
    const off_t at = std::max<off_t>(::lseek(fd, 0, SEEK_CUR), 0);
    if (at < info.st_size) {
      const auto size = static_cast<std::uintmax_t>(info.st_size - at);
      // No reservation is made when the size reaches the cap, so a huge file is never allocated in
      // full just to be refused.
      if (size < cap) read.bytes.reserve(static_cast<std::size_t>(size) + 1);
    }
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return read;
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(FileStep::read, errno);
    }
    // Comparing n with the room left, rather than adding n to what is held, cannot overflow even
    // with kNoSizeCap. For example, with cap 100 and 90 bytes held, a read of 20 fails and a read
    // of 10 fills it to exactly 100.
    if (static_cast<std::size_t>(n) > cap - read.bytes.size()) return failed(FileStep::too_large);
    read.bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

ReadAll read_file(int dir_fd, const fs::path& name, const ReadOptions& options) {
  int flags = O_RDONLY | O_CLOEXEC;
  if (options.links == Links::refuse) flags |= O_NOFOLLOW;
  // O_NONBLOCK does not change reading a regular file, so read_all still reads it whole.
  if (options.regular_only) flags |= O_NONBLOCK;
  const UniqueFd fd(::openat(dir_fd, name.c_str(), flags));
  if (!fd) return failed(FileStep::open, errno);
  if (options.regular_only) {
    struct stat info {};
    // A failing fstat is reported as not_regular, carrying fstat's errno.
    if (::fstat(fd.get(), &info) != 0) return failed(FileStep::not_regular, errno);
    if (!S_ISREG(info.st_mode)) return failed(FileStep::not_regular);
    // Refused from the size alone, before any byte is read.
    if (static_cast<std::uintmax_t>(info.st_size) > options.cap) return failed(FileStep::too_large);
  }
  return read_all(fd.get(), options.cap);
}

Replacement::~Replacement() {
  // The stream goes first because it may own the descriptor. The unlink is done only while the
  // temporary name still exists, that is, before commit renamed it.
  stream_.reset();
  owned_fd_.reset();
  if (!temp_.empty() && !in_place_) ::unlinkat(dir_fd_, temp_.c_str(), 0);
}

FileFault Replacement::create(int dir_fd, const fs::path& target, mode_t mode) {
  dir_fd_ = dir_fd;
  target_ = target;
  // Only with AT_FDCWD does the temporary name carry the target's directory. For "notes.txt" that
  // directory is empty, so the bare name is used and "" is later synced as the working directory.
  if (dir_fd == AT_FDCWD) dir_ = target.parent_path();
  // A long name would leave no room for the suffix; the temporary name need not be whole.
  const std::string stem = "." + target.filename().string().substr(0, 100) + ".ferry-";
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    text::append_lower_hex(name, entropy(), 8);
    fs::path temp = dir_ / name;
    UniqueFd fd = create_new(dir_fd, temp, mode);
    if (fd) {
      temp_ = std::move(temp);
      // fd_ keeps the number because owned_fd_ gives it up to a stream, while commit still needs
      // it for fsync and fchmod.
      fd_ = fd.get();
      owned_fd_ = std::move(fd);
      return {};
    }
    // Only EEXIST means the name was taken. Any other error would fail again for every name, so it
    // ends the search.
    if (errno != EEXIST) return fault(FileStep::create, errno);
  }
  return fault(FileStep::no_free_name);
}

std::FILE* Replacement::stream() {
  if (!stream_ && owned_fd_) {
    // If fdopen fails, owned_fd_ still holds the descriptor, so fd() and commit keep working and a
    // later call tries again.
    stream_.reset(::fdopen(owned_fd_.get(), "wb"));
    if (stream_) (void)owned_fd_.release();  // the stream closes it now
  }
  return stream_.get();
}

FileFault Replacement::commit(std::optional<mode_t> mode) {
  // Bytes still in the stream's buffer must reach the descriptor before fsync, or they would miss
  // the sync.
  if (stream_ && std::fflush(stream_.get()) != 0) return fault(FileStep::write, errno);
  if (::fsync(fd_) != 0) return fault(FileStep::write, errno);
  if (mode && ::fchmod(fd_, *mode) != 0) return fault(FileStep::write, errno);
  // The descriptor is closed once, through whichever owner holds it. Releasing it keeps the
  // destructor from closing it again.
  const int closed = stream_ ? std::fclose(stream_.release()) : ::close(owned_fd_.release());
  fd_ = -1;
  if (closed != 0) return fault(FileStep::write, errno);
  // The same directory descriptor serves both names, so the target is replaced in one step within
  // its directory.
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, target_.c_str()) != 0) {
    return fault(FileStep::rename, errno);
  }
  // The temporary name no longer exists from here on, so the destructor leaves it alone.
  in_place_ = true;
  return dir_fd_ == AT_FDCWD ? sync_directory(dir_) : sync_directory(dir_fd_);
}

FileFault replace_file(int dir_fd, const fs::path& target, std::string_view bytes, mode_t mode) {
  Replacement replacement;
  if (FileFault failure = replacement.create(dir_fd, target, mode)) return failure;
  // Written straight to the descriptor; no stream is made.
  if (FileFault failure = write_all(replacement.fd(), bytes)) return failure;
  return replacement.commit();
}

File open_for_upload(const std::filesystem::path& file) {
  File stream(std::fopen(file.c_str(), "rb"));
  if (!stream) {
    throw Error(Kind::local_file,
                "cannot open '" + file.string() + "' for upload: " + std::strerror(errno));
  }
  struct stat info {};
  // The check is made on the stream actually opened, not on the path again. A failing fstat is
  // reported as not a regular file too.
  if (::fstat(fileno(stream.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw Error(Kind::local_file, "cannot upload '" + file.string() + "': not a regular file");
  }
  return stream;
}

}  // namespace ferry::sys
