#pragma once
// Files written so that they last, and read whole. Every write goes out whole (resumed after a
// signal or a short write); a file is replaced by a new one made beside it, synced and renamed
// over it, and then the directory is synced so that the new name lasts too; a file is read to
// its end, with a cap on its size; a file to upload is opened for reading.
//
// None of these throws but open_for_upload: each says what failed as a FileFault (the step and
// its errno), so that every caller words its own error about its own file.

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/owned.hpp"

namespace ferry::sys {

enum class FileStep {
  none,            // nothing failed
  open,            // opening the file or the directory
  create,          // creating a new file
  no_free_name,    // every temporary name tried was taken (no errno)
  not_regular,     // the file is not a regular file (no errno, or fstat's)
  too_large,       // the file holds more than the cap (no errno)
  read,            // reading
  write,           // writing, flushing, syncing, giving the mode or closing the file
  rename,          // renaming the new file onto the one it replaces
  sync_directory,  // syncing the directory (after a rename: the file is in place)
};

// What failed, if anything: the step, and the errno it failed with (0 where none applies).
struct [[nodiscard]] FileFault {
  FileStep step = FileStep::none;
  int error = 0;
  explicit operator bool() const { return step != FileStep::none; }
};

inline constexpr std::size_t kNoSizeCap = std::numeric_limits<std::size_t>::max();

// Writes all of `bytes` to `fd`, resuming after signals and short writes. Fails as write.
FileFault write_all(int fd, std::string_view bytes);

// Syncs the file `fd` to disk and closes it (`fd` holds none afterwards, whatever happened).
// Fails as write.
FileFault sync_and_close(UniqueFd& fd);

// Creates the new file `name` in the directory `dir_fd` (AT_FDCWD: `name` is a path) for
// writing, exclusively: never an existing file, never through a symbolic link; `mode` less the
// umask. Holds none, with errno set, when it cannot.
UniqueFd create_new(int dir_fd, const std::filesystem::path& name, mode_t mode);

// Creates the new file `name` as create_new does and writes `bytes` into it, synced. Fails as
// create or write (a file that could not be written whole stays, as far as it was written).
FileFault write_new_file(int dir_fd, const std::filesystem::path& name, std::string_view bytes,
                         mode_t mode);

// Syncs the directory `dir_fd`, so that the names made or changed in it last. Fails as
// sync_directory with fsync's errno as it is: a file system that cannot sync a directory at all
// says EINVAL, which a caller may take as success.
FileFault sync_directory(int dir_fd);
// The same for the directory `dir` ("" is the working directory), opened for it (following a
// link). Fails as open or sync_directory.
FileFault sync_directory(const std::filesystem::path& dir);

// Gives the entry `from` of the directory `from_dir` the new name `to` in `to_dir`, never
// replacing what is there (RENAME_NOREPLACE: EEXIST when `to` exists). Fails as rename.
FileFault rename_new(int from_dir, const std::filesystem::path& from, int to_dir,
                     const std::filesystem::path& to);

// Swaps the entries `a` of `a_dir` and `b` of `b_dir` in one step (RENAME_EXCHANGE): each name
// then stands for what the other did, and neither is ever missing; a folder complete under a
// temporary name takes the place of an old one this way, the old one left under the temporary
// name. Both must exist (ENOENT otherwise). Fails as rename.
FileFault exchange(int a_dir, const std::filesystem::path& a, int b_dir,
                   const std::filesystem::path& b);

struct ReadAll {
  std::string bytes;  // what was read, when nothing failed
  FileFault fault;
};

// Reads `fd` from where it stands to its end, resuming after signals. Fails as read, or as
// too_large once more than `cap` bytes came.
ReadAll read_all(int fd, std::size_t cap = kNoSizeCap);

enum class Links { follow, refuse };
struct ReadOptions {
  Links links = Links::refuse;  // refuse: a symbolic link fails to open (ELOOP)
  // Only a regular file is read; it is opened without blocking, so that a FIFO or a device
  // put at its name cannot hold the caller up before it is refused.
  bool regular_only = true;
  std::size_t cap = kNoSizeCap;
};

// Reads the file `name` in the directory `dir_fd` (AT_FDCWD: `name` is a path) to its end.
// Fails as open, not_regular, too_large (told from the file's size before it is read, too) or
// read.
ReadAll read_file(int dir_fd, const std::filesystem::path& name, const ReadOptions& options);

// A new file that is to take the place of a target file: made beside it under a temporary
// name, exclusively (never an existing file, never through a link), and renamed onto the
// target once written whole and synced, so that the target holds either all of its old bytes
// or all of the new ones. Removed when it goes without having been put in place.
class Replacement {
 public:
  Replacement() = default;
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Creates the temporary file for `target` in the directory `dir_fd`, where `target` is a name;
  // or, with AT_FDCWD, in the directory of the path `target`. It is named "." + the first 100
  // bytes of the target's name + ".ferry-" + 8 random hexadecimal digits, with `mode` less the
  // umask; up to 100 names are tried. Fails as create (with the first failure other than a
  // name taken) or no_free_name. `dir_fd` must stay open while this lives.
  FileFault create(int dir_fd, const std::filesystem::path& target, mode_t mode);

  // The temporary file's descriptor (-1 before create).
  int fd() const { return fd_; }
  // The temporary file as a C stream, for a writer that takes one: made on the first call, and
  // closed with this. Nothing, with errno set, when it cannot be made.
  std::FILE* stream();

  // Puts the file in place: flushes and syncs it, gives it `mode` when one is given, closes it,
  // renames it onto the target, then syncs the directory. Fails as write, rename, or
  // sync_directory (when the file is already in place).
  FileFault commit(std::optional<mode_t> mode = std::nullopt);

 private:
  int dir_fd_ = -1;
  std::filesystem::path dir_;  // the directory's path, for AT_FDCWD
  std::filesystem::path temp_, target_;
  UniqueFd owned_fd_;  // until a stream takes the descriptor over
  File stream_;
  int fd_ = -1;
  bool in_place_ = false;
};

// Replaces `target` (as Replacement::create takes it) by a file holding `bytes`, through a
// Replacement. Fails as its create and commit do, or as write.
FileFault replace_file(int dir_fd, const std::filesystem::path& target, std::string_view bytes,
                       mode_t mode);

// The file `file` opened for reading, to be sent as an upload. Fails with ferry::Error of kind
// local_file: "cannot open 'FILE' for upload: <errno's text>", or "cannot upload 'FILE': not a
// regular file".
File open_for_upload(const std::filesystem::path& file);

}  // namespace ferry::sys
