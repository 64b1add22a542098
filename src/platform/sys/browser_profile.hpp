#pragma once
// The private profile a browser runs on, and what is left of one when a run dies.
//
// A profile is a folder ferry-browser-XXXXXX (mode 0700) under the temporary folder, locked
// (flock) from the moment it has its name until it is removed: by ferry, and by the browser,
// which inherits the lock's descriptor. The lock so ends only when both have ended, and a
// profile whose lock nobody holds, and whose browser (named by the SingletonLock link Chromium
// keeps in it, "HOST-PID") no longer runs, is what a run that died left behind: the next
// sign-in removes it. The browser gets a home and XDG folders inside the profile, so that
// nothing it writes (its crash handler's reports among it) lands outside.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/owned.hpp"

namespace ferry::sys {

// The folder profiles are made in: $TMPDIR when it names an absolute path, else /tmp.
std::filesystem::path profile_parent();

class BrowserProfile {
 public:
  // Makes a fresh profile under `parent`, locked, with the browser's home folders in it.
  // Fails (kind system) when it cannot.
  explicit BrowserProfile(const std::filesystem::path& parent);
  // Removes the profile, as remove() does.
  ~BrowserProfile();
  BrowserProfile(const BrowserProfile&) = delete;
  BrowserProfile& operator=(const BrowserProfile&) = delete;

  // The folder; empty once removed.
  const std::filesystem::path& path() const { return path_; }
  // The descriptor that holds the lock, for the browser to inherit.
  int lock_descriptor() const { return lock_.get(); }

  // The browser's environment: every entry of `base` (NAME=VALUE), with HOME, XDG_CONFIG_HOME,
  // XDG_CACHE_HOME, XDG_DATA_HOME and XDG_STATE_HOME inside the profile, TMPDIR too when the
  // browser's socket path under it stays short enough, and XAUTHORITY set to the user's own
  // ~/.Xauthority when it was not set (the X server's cookie is found through the home).
  std::vector<std::string> environment(const char* const* base) const;

  // Ends the processes still naming the profile (end_processes_naming), then removes the
  // folder without following any link in it; the lock goes last. Does nothing once done.
  void remove();

 private:
  std::filesystem::path path_;
  UniqueFd lock_;
};

// Removes the profiles earlier runs left under `parent`: each folder ferry-browser-XXXXXX
// owned by this user (not a link) whose lock nobody holds and whose browser no longer runs on
// it. A profile whose browser runs, whose lock is held, or whose lock names another host is
// kept. Returns the folders removed.
std::vector<std::filesystem::path> remove_stale_profiles(const std::filesystem::path& parent);

// Ends (SIGKILL) every process of this user whose command line names `folder` or a path
// inside it (a browser's crash handler runs outside the browser's process group and names its
// database there), and waits up to `limit` for them to go.
void end_processes_naming(const std::filesystem::path& folder, std::chrono::milliseconds limit);

// The processes of this user whose command line names `folder` or a path inside it.
std::vector<pid_t> processes_naming(const std::filesystem::path& folder);

}  // namespace ferry::sys
