#pragma once
// The archive's files on disk. Everything inside the archive folder is reached through the
// folder's own descriptor, never through a symbolic link, and created exclusively; a file is
// replaced by writing a temporary one beside it, syncing it and renaming it over the old one.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/owned.hpp"

namespace ferry::archive {

// What a copied file holds.
struct CopiedFile {
  std::uintmax_t size = 0;
  std::string sha256;  // lower-case hex
};

class Directory {
 public:
  // Opens the directory `path`, creating it (and its parents) when `create` and it is missing.
  // Nothing when it is missing and not to be created.
  static std::optional<Directory> open(const std::filesystem::path& path, bool create);

  const std::filesystem::path& path() const { return path_; }

  // Creates the subdirectory `name` (mode 0700, failing when anything is there) and opens it.
  Directory make_private(const std::string& name) const;
  // Whether `name` is a directory here (not a link to one).
  bool has_directory(const std::string& name) const;
  // The names of the directories here whose names do not start with ".".
  std::vector<std::string> directories() const;
  // Removes `name` and everything in it, when it is a directory here; a link is removed itself.
  void remove_tree(const std::string& name) const;

  // Creates the file `name` (mode 0644, failing when anything is there) with `bytes`, synced.
  void write_new(const std::string& name, std::string_view bytes) const;
  // Replaces the file `name` by one holding `bytes`: a temporary file, synced, renamed over it.
  void replace(const std::string& name, std::string_view bytes) const;
  // Copies the file `source` into the new file `name`, synced; returns its size and digest.
  CopiedFile copy_in(const std::filesystem::path& source, const std::string& name) const;
  // Gives the file `source` the new name `name` here as well (a hard link: its bytes are not
  // written again), readable by all (0644) and synced; copies it as copy_in does when it is on
  // another file system. Returns its size and digest, read from the file itself.
  CopiedFile link_in(const std::filesystem::path& source, const std::string& name) const;
  // The bytes of the regular file `name`, when there is one of at most `limit` bytes.
  std::optional<std::string> read(const std::string& name, std::size_t limit) const;

  // Renames `from` here to `to` in `target`, failing when `to` exists.
  void rename_into(const std::string& from, const Directory& target, const std::string& to) const;
  // Swaps the names `a` and `b` here in one step, both existing before and after.
  void exchange(const std::string& a, const std::string& b) const;
  // Syncs the directory itself, so that the names made in it last.
  void sync() const;

  // Opens the directory `name` here, never through a link; nothing when there is none.
  std::optional<Directory> subdirectory(const std::string& name) const;
  // What stands at `name` here, not following a link.
  struct Entry {
    bool exists = false;
    bool regular = false;  // a regular file, not a link, a directory or anything else
    std::uintmax_t size = 0;
  };
  Entry entry(const std::string& name) const;
  // Writes the regular file `name` (never read through a link) into `sink` and flushes it;
  // returns its size and digest as read.
  CopiedFile copy_out(const std::string& name, std::FILE* sink) const;
  // The size and digest of the regular file `name` (never read through a link).
  CopiedFile digest(const std::string& name) const;

 private:
  Directory(std::filesystem::path path, sys::UniqueFd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}
  // The regular file `name` opened for reading, never through a link.
  sys::UniqueFd open_regular(const std::string& name) const;

  std::filesystem::path path_;
  sys::UniqueFd fd_;
};

}  // namespace ferry::archive
