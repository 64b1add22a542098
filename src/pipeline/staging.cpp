/*
 * Creates, closes, empties and removes files inside a staging directory without following symbolic
 * links or touching entries it did not make. StagingDir opens its directory once, in open_dir, and
 * keeps the descriptor in fd_; create and remove then work relative to that descriptor through the
 * *at calls. create records the new file's device and inode in the StagedFile, and remove compares
 * them with what the name leads to now, so a file swapped in under the same name is left alone.
 * StagedFile owns the stdio stream: close reports a failed final write, while discard empties the
 * file without throwing.
 */
#include "pipeline/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/error.hpp"
#include "platform/sys/files.hpp"

namespace ferry::pipeline {
namespace {

namespace fs = std::filesystem;

// Turns an errno value into the system's message, for the error texts below.
std::string error_text(int error) { return std::strerror(error); }

// What stands under a staged name that ferry will not replace.
const char* foreign_kind(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISDIR(info.st_mode)) return "a directory";
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  // Only a regular file with one link, owned by the effective user, counts as a leftover. Removing
  // one link of a file that has others would leave it reachable elsewhere, so such a file is
  // refused.
  if (info.st_uid != ::geteuid()) return "a file of another user";
  if (info.st_nlink != 1) return "a file with other links";
  return nullptr;  // a leftover of an earlier stage of ours
}

}  // namespace

void StagedFile::close() {
  // release() hands the stream to fclose first, so file_ is empty even when fclose fails and a
  // second close does nothing. A nonzero return covers buffered data that could not be written.
  if (file_ && std::fclose(file_.release()) != 0) {
    throw Error(Kind::local_file,
                "cannot write the staged file '" + path_.string() + "': " + error_text(errno));
  }
}

void StagedFile::discard() noexcept {
  if (!file_) return;
  std::fflush(file_.get());
  // The flush comes first, so buffered bytes are written before the truncation rather than after
  // it. A failed truncation is ignored because discard may not throw.
  if (::ftruncate(::fileno(file_.get()), 0) != 0) {
    // The failure that led here says more than this one.
  }
  file_.reset();
}

StagingDir::StagingDir(fs::path dir) : dir_(std::move(dir)) {}

StagingDir::~StagingDir() = default;

int StagingDir::open_dir() {
  // The directory is opened once and the descriptor is reused, so every staged file goes into the
  // directory as first opened, even if its path is replaced later.
  if (fd_) return fd_.get();
  const std::string where = "the staging directory '" + dir_.string() + "'";
  struct stat info {};
  if (::lstat(dir_.c_str(), &info) != 0) {
    if (errno != ENOENT)
      throw Error(Kind::local_file, "cannot open " + where + ": " + error_text(errno));
    // When the directory is missing, its parents are made first and then the directory itself with
    // mode 0700. EEXIST from a concurrent creator is accepted; the lstat below decides what now
    // stands there.
    std::error_code ec;
    if (dir_.has_parent_path()) fs::create_directories(dir_.parent_path(), ec);
    if (ec) throw Error(Kind::local_file, "cannot create " + where + ": " + ec.message());
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) {
      throw Error(Kind::local_file, "cannot create " + where + ": " + error_text(errno));
    }
    if (::lstat(dir_.c_str(), &info) != 0) {
      throw Error(Kind::local_file, "cannot create " + where + ": " + error_text(errno));
    }
  }
  // lstat does not follow links, so a link here is refused rather than followed.
  if (S_ISLNK(info.st_mode)) {
    throw Error(Kind::local_file,
                where +
                    " is a symbolic link; media are staged only in a real directory "
                    "(remove the link, and ferry creates the directory)");
  }
  if (!S_ISDIR(info.st_mode)) {
    throw Error(Kind::local_file,
                "cannot create " + where + ": something that is not a directory " + "has its name");
  }
  // Opened without following a link, so that a link put there since cannot lead elsewhere; every
  // staged file is then made relative to this very directory.
  fd_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_) throw Error(Kind::local_file, "cannot open " + where + ": " + error_text(errno));
  return fd_.get();
}

StagedFile StagingDir::create(const std::string& name) {
  int dir = open_dir();
  StagedFile staged;
  staged.name_ = name;
  staged.path_ = dir_ / name;
  const std::string where = "'" + staged.path_.string() + "'";
  // At most two attempts. A second one happens only after a leftover was unlinked, or after the
  // name vanished between the failed create and fstatat. Any failure on the second attempt, EEXIST
  // included, throws.
  for (int attempt = 0;; ++attempt) {
    sys::UniqueFd fd = sys::create_new(dir, name, 0600);
    if (fd) {
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) {
        int error = errno;
        throw Error(Kind::local_file,
                    "cannot create the staged file " + where + ": " + error_text(error));
      }
      // Device and inode identify this very file for remove(), which checks them before unlinking.
      staged.device_ = info.st_dev;
      staged.inode_ = info.st_ino;
      staged.file_.reset(::fdopen(fd.get(), "wb"));
      if (!staged.file_) {
        int error = errno;
        throw Error(Kind::local_file,
                    "cannot create the staged file " + where + ": " + error_text(error));
      }
      (void)fd.release();  // the stream closes it now
      return staged;
    }
    int error = errno;
    if (error != EEXIST || attempt > 0) {
      throw Error(Kind::local_file,
                  "cannot create the staged file " + where + ": " + error_text(error));
    }
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since
    if (const char* kind = foreign_kind(info)) {
      throw Error(Kind::local_file,
                  "cannot stage " + where + ": " + kind +
                      " that ferry did not stage has that name; it is left alone (remove "
                      "it and run again)");
    }
    // A file that an earlier stage left behind after a failure: it goes, and the name is made anew.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      throw Error(Kind::local_file,
                  "cannot replace the leftover staged file " + where + ": " + error_text(errno));
    }
  }
}

void StagingDir::remove(const StagedFile& file) {
  const std::string where = "cannot remove the staged file '" + file.path().string() + "': ";
  int dir = open_dir();
  struct stat info {};
  // With AT_SYMLINK_NOFOLLOW, a link put in place of the file is compared by its own inode, so it
  // never matches the staged file.
  if (::fstatat(dir, file.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    throw Error(Kind::local_file, where + (errno == ENOENT ? "it is gone" : error_text(errno)));
  }
  if (info.st_dev != file.device_ || info.st_ino != file.inode_) {
    throw Error(Kind::local_file, where + "something else has taken its name; it is left alone");
  }
  if (::unlinkat(dir, file.name().c_str(), 0) != 0)
    throw Error(Kind::local_file, where + error_text(errno));
}

}  // namespace ferry::pipeline
