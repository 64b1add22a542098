#pragma once
// The staging directory of the media stage, and the files staged in it.
//
// Nothing placed in the directory by someone else can redirect or clobber a write: a staged file
// is created exclusively, never through a symbolic link, inside the directory opened once (and
// never through a link itself), and only a file that this stage created is ever removed.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/sys/owned.hpp"

namespace ferry::pipeline {

class StagingDir;

// One file created in the staging directory, open for writing until closed.
class StagedFile {
 public:
  const std::filesystem::path& path() const { return path_; }
  const std::string& name() const { return name_; }
  std::FILE* stream() const { return file_.get(); }
  // Closes the stream, failing when what was written cannot be.
  void close();
  // Empties the file and closes it: a medium that did not come whole leaves an empty file.
  void discard() noexcept;

 private:
  friend class StagingDir;
  std::filesystem::path path_;
  std::string name_;
  sys::File file_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

class StagingDir {
 public:
  // Nothing is touched until the first file is created.
  explicit StagingDir(std::filesystem::path dir);
  ~StagingDir();
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;

  // Creates the staged file `name` (a safe name, see media_scan.hpp), opening the directory
  // first and creating it (mode 0700) when it is missing. A directory that is a symbolic link,
  // or no directory, fails. A leftover of an earlier stage under the name (a regular file of
  // ours with no other link) is replaced; anything else there (a link, a directory, a file with
  // more links or another owner) is left alone and fails the medium.
  StagedFile create(const std::string& name);

  // Removes `file` when its name still leads to the file that create() made; anything else
  // there is left alone and fails.
  void remove(const StagedFile& file);

 private:
  int open_dir();

  std::filesystem::path dir_;
  sys::UniqueFd fd_;
};

}  // namespace ferry::pipeline
