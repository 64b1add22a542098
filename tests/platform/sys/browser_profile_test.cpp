// The browser's private profile: made locked and private with the browser's home inside, the
// browser's environment, removed with what still names it; and the clean-up of the profiles
// earlier runs left, which removes only this user's folders whose lock is free and whose
// browser is gone, and follows no link. Real folders, real processes.
#include "platform/sys/browser_profile.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/helpers.hpp"

extern char** environ;

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

std::string host_name() {
  char host[HOST_NAME_MAX + 1] = {};
  EXPECT_EQ(::gethostname(host, sizeof host - 1), 0);
  return host;
}

// A process that only waits (perl sleeping), with `args` on its command line; killed and
// reaped when it goes.
class Sleeper {
 public:
  explicit Sleeper(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"/usr/bin/perl", "-e", "sleep 600", "--"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Its command line is perl's once it runs.
    for (int i = 0; i < 5000 && !started(); ++i) ::usleep(1000);
  }
  ~Sleeper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)reap();
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for it to end: the signal that ended it, or 0.
  int reap() {
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return got > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  bool started() const {
    return read_file("/proc/" + std::to_string(pid_) + "/cmdline").find("sleep 600") !=
           std::string::npos;
  }
  pid_t pid_ = -1;
};

// A process id that no process holds: a child's, once it has been reaped.
pid_t ended_pid() {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

bool lock_is_held(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << folder;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

TEST(BrowserProfile, IsPrivateLockedAndHoldsTheBrowsersHome) {
  TempDir dir;
  fs::path path;
  {
    sys::BrowserProfile profile(dir.path());
    path = profile.path();
    EXPECT_EQ(path.parent_path(), dir.path());
    const std::string name = path.filename().string();
    EXPECT_EQ(name.substr(0, 14), "ferry-browser-");
    EXPECT_EQ(name.size(), 20u);
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_TRUE(lock_is_held(path));
    for (const char* folder :
         {"home", "home/.config", "home/.cache", "home/.local/share", "home/.local/state", "tmp"}) {
      SCOPED_TRACE(folder);
      EXPECT_TRUE(fs::is_directory(path / folder));
      EXPECT_EQ(mode_of(path / folder), 0700u);
    }
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

// The browser's home, XDG folders and temporary folder inside the profile; the rest as given;
// the X server's cookie found where the user's own home keeps it.
TEST(BrowserProfile, TheBrowsersEnvironmentPointsInsideTheProfile) {
  TempDir dir;
  fs::create_directory(dir / "user");
  dir.write("user/.Xauthority", "cookie");
  sys::BrowserProfile profile(dir.path());
  const std::string p = profile.path().string();
  const std::vector<std::string> moved = {"HOME=" + p + "/home",
                                          "XDG_CONFIG_HOME=" + p + "/home/.config",
                                          "XDG_CACHE_HOME=" + p + "/home/.cache",
                                          "XDG_DATA_HOME=" + p + "/home/.local/share",
                                          "XDG_STATE_HOME=" + p + "/home/.local/state",
                                          "TMPDIR=" + p + "/tmp"};
  auto with = [&](std::vector<std::string> front, std::vector<std::string> back) {
    front.insert(front.end(), moved.begin(), moved.end());
    front.insert(front.end(), back.begin(), back.end());
    return front;
  };
  const std::string user_home = (dir / "user").string();
  struct Case {
    const char* what;
    std::vector<std::string> base;
    std::vector<std::string> want;
  } cases[] = {
      {"a home without an X cookie",
       {"PATH=/usr/bin", "HOME=/nonexistent/someone", "XDG_CONFIG_HOME=/elsewhere",
        "TMPDIR=/var/tmp", "LANG=ko_KR.UTF-8", "XDG_RUNTIME_DIR=/run/user/1000"},
       with({"PATH=/usr/bin", "LANG=ko_KR.UTF-8", "XDG_RUNTIME_DIR=/run/user/1000"}, {})},
      {"the X cookie in the user's home",
       {"HOME=" + user_home, "DISPLAY=:0"},
       with({"DISPLAY=:0"}, {"XAUTHORITY=" + user_home + "/.Xauthority"})},
      {"the X cookie named",
       {"XAUTHORITY=/run/user/1000/xauth", "HOME=" + user_home},
       with({}, {"XAUTHORITY=/run/user/1000/xauth"})},
      {"nothing", {}, with({}, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const char*> base;
    for (const std::string& entry : c.base) base.push_back(entry.c_str());
    base.push_back(nullptr);
    EXPECT_EQ(profile.environment(base.data()), c.want);
  }
}

// Chromium's singleton socket goes under its temporary folder, and a socket address holds 107
// bytes at most: under a profile with a long path, TMPDIR stays as it was.
TEST(BrowserProfile, ALongProfilePathLeavesTheTemporaryFolderAsItWas) {
  TempDir dir;
  const fs::path deep = dir / std::string(80, 'd');
  fs::create_directory(deep);
  sys::BrowserProfile profile(deep);
  const std::vector<const char*> base = {"TMPDIR=/var/tmp", nullptr};
  const std::vector<std::string> got = profile.environment(base.data());
  EXPECT_NE(std::find(got.begin(), got.end(), "TMPDIR=/var/tmp"), got.end());
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& e) { return e.starts_with("TMPDIR="); }),
            1);
}

// Removing a profile ends what still names it (a crash handler outside the browser's group)
// and follows no link out of it.
TEST(BrowserProfile, RemovingItEndsWhatNamesItAndFollowsNoLink) {
  TempDir dir;
  fs::create_directory(dir / "outside");
  dir.write("outside/kept.txt", "kept");
  sys::BrowserProfile profile(dir.path());
  const fs::path path = profile.path();
  fs::create_directory_symlink(dir / "outside", path / "home" / "escape");
  fs::create_symlink(dir / "outside" / "kept.txt", path / "file-link");
  Sleeper handler({"--database=" + (path / "home/.config/chromium/Crash Reports").string()});
  Sleeper other({"--database=" + path.string() + "-other"});
  EXPECT_EQ(sys::processes_naming(path), std::vector<pid_t>{handler.pid()});

  profile.remove();
  EXPECT_EQ(profile.path(), fs::path());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(handler.reap(), SIGKILL);
  EXPECT_EQ(read_file(dir / "outside" / "kept.txt"), "kept");
  EXPECT_EQ(::kill(other.pid(), 0), 0) << "a process naming another folder runs on";
  profile.remove();  // once done, nothing more
}

// What names a folder: the folder or a path inside it as an argument or an option's value;
// not a longer name that starts with it, nor a folder it lies in.
TEST(ProcessesNaming, TakesTheFolderAndWhatIsInsideItOnly) {
  TempDir dir;
  const std::string p = (dir / "ferry-browser-abcdef").string();
  struct Case {
    std::string argument;
    bool names;
  } cases[] = {
      {p, true},
      {"--user-data-dir=" + p, true},
      {"--database=" + p + "/home/.config/chromium/Crash Reports", true},
      {p + "x", false},
      {p + "-other", false},
      {"/elsewhere" + p, false},
      {dir.path().string(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    Sleeper process({"first", c.argument, "last"});
    const std::vector<pid_t> found = sys::processes_naming(p);
    EXPECT_EQ(std::find(found.begin(), found.end(), process.pid()) != found.end(), c.names);
  }
}

// Folders beside the profiles, each set up as an earlier run (or something else) left it.
TEST(StaleProfiles, OnlyThisUsersFoldersWhoseLockIsFreeAndWhoseBrowserIsGoneAreRemoved) {
  TempDir dir;
  const fs::path parent = dir / "tmp";
  fs::create_directory(parent);
  fs::create_directory(dir / "outside");
  dir.write("outside/kept.txt", "kept");
  const std::string host = host_name();
  std::vector<std::unique_ptr<Sleeper>> processes;
  std::optional<sys::BrowserProfile> in_use;

  auto folder = [&](const std::string& name) {
    fs::create_directory(parent / name);
    fs::permissions(parent / name, fs::perms(0700));
    fs::create_directories(parent / name / "Default");
    std::ofstream(parent / name / "Default" / "Cookies") << "TSSESSION=kept-in-the-profile";
    return parent / name;
  };
  auto lock = [&](const fs::path& path, const std::string& target) {
    fs::create_symlink(target, path / "SingletonLock");
  };
  struct Case {
    std::string what;
    std::function<fs::path()> make;  // the entry made
    bool removed;
  };
  const std::vector<Case> cases = {
      {"its browser ended, its lock free", [&] { return folder("ferry-browser-ended1"); }, true},
      {"its browser killed",
       [&] {
         fs::path path = folder("ferry-browser-killed");
         lock(path, host + "-" + std::to_string(ended_pid()));
         return path;
       },
       true},
      {"its process id now another program's",
       [&] {
         fs::path path = folder("ferry-browser-reused");
         processes.push_back(std::make_unique<Sleeper>(std::vector<std::string>{"reused"}));
         lock(path, host + "-" + std::to_string(processes.back()->pid()));
         return path;
       },
       true},
      {"a link out of it, not followed",
       [&] {
         fs::path path = folder("ferry-browser-linked");
         fs::create_directory_symlink(dir / "outside", path / "Default" / "escape");
         return path;
       },
       true},
      {"its browser runs",
       [&] {
         fs::path path = folder("ferry-browser-runs01");
         processes.push_back(std::make_unique<Sleeper>(
             std::vector<std::string>{"--type=browser", "--user-data-dir=" + path.string()}));
         lock(path, host + "-" + std::to_string(processes.back()->pid()));
         return path;
       },
       false},
      {"another host's browser",
       [&] {
         fs::path path = folder("ferry-browser-remote");
         lock(path, "elsewhere.invalid-1");
         return path;
       },
       false},
      {"in use (its lock held)",
       [&] {
         in_use.emplace(parent);
         return in_use->path();
       },
       false},
      {"a link to a folder",
       [&] {
         fs::create_directory_symlink(dir / "outside", parent / "ferry-browser-symlnk");
         return parent / "ferry-browser-symlnk";
       },
       false},
      {"a file",
       [&] {
         std::ofstream(parent / "ferry-browser-afile1") << "not a profile";
         return parent / "ferry-browser-afile1";
       },
       false},
      {"not a name ferry gives", [&] { return folder("ferry-browser-longer-name"); }, false},
      {"not a name ferry gives, short", [&] { return folder("ferry-browser-abc"); }, false},
  };
  std::vector<fs::path> made, want_removed;
  for (const Case& c : cases) {
    made.push_back(c.make());
    if (c.removed) want_removed.push_back(made.back());
  }
  std::optional<fs::path> others;
  if (::geteuid() == 0) {
    others = folder("ferry-browser-others");
    ASSERT_EQ(::chown(others->c_str(), 65534, 65534), 0);
  }

  std::vector<fs::path> removed = sys::remove_stale_profiles(parent);
  std::sort(removed.begin(), removed.end());
  std::sort(want_removed.begin(), want_removed.end());
  EXPECT_EQ(removed, want_removed);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    std::error_code error;
    EXPECT_EQ(fs::symlink_status(made[i], error).type() == fs::file_type::not_found,
              cases[i].removed);
  }
  if (others) {
    EXPECT_TRUE(fs::is_directory(*others)) << "another user's folder";
  }
  EXPECT_EQ(read_file(dir / "outside" / "kept.txt"), "kept");
  EXPECT_EQ(names_in(dir / "outside"), std::vector<std::string>{"kept.txt"});
  for (const auto& process : processes) EXPECT_EQ(::kill(process->pid(), 0), 0);

  // Nothing more the second time.
  EXPECT_EQ(sys::remove_stale_profiles(parent), std::vector<fs::path>{});
}

}  // namespace
}  // namespace ferry::testing
