// The store of named secrets: its files (modes, links, owners, atomic replacement, the state
// folder), the desktop keyring as far as a machine without one shows it, and a real one
// (gnome-keyring on a bus of the test's own) beside a bus that never answers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/secrets/store.hpp"
#include "support/failure.hpp"
#include "support/helpers.hpp"
#include "support/install_support.hpp"
#include "support/notification_bus.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

std::string loaded(secrets::Store& store, const std::string& name) {
  std::optional<secrets::Secret> value = store.load(name);
  return value ? value->str() : std::string("(none)");
}

TEST(FileStore, KeepsReplacesAndForgetsInPrivateFiles) {
  TempDir dir;
  const fs::path folder = dir / "state" / "deep" / "ferry";
  secrets::FileStore store(folder);
  EXPECT_EQ(loaded(store, "tistory"), "(none)");  // no folder yet: nothing, and nothing made
  EXPECT_FALSE(fs::exists(dir / "state"));
  EXPECT_FALSE(store.remove("tistory"));

  const mode_t old_umask = ::umask(0);  // the modes are ferry's, whatever the umask allows
  store.save("tistory", "TSSESSION=abc; __T_=1");
  ::umask(old_umask);
  EXPECT_EQ(store.where("tistory"), (folder / "tistory.secret").string());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(dir / "state"), 0700u);
  EXPECT_EQ(mode_of(folder / "tistory.secret"), 0600u);
  EXPECT_EQ(read_file(folder / "tistory.secret"), "TSSESSION=abc; __T_=1");
  EXPECT_EQ(loaded(store, "tistory"), "TSSESSION=abc; __T_=1");

  // Another name is another file; a value may hold any byte.
  const std::string binary("a\0b\nc\xFF", 6);
  store.save("wordpress", binary);
  EXPECT_EQ(loaded(store, "wordpress"), binary);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"tistory.secret", "wordpress.secret"}));

  // A new value replaces the file by a rename: a link to the old one still sees the old value,
  // and nothing is left beside it.
  fs::create_hard_link(folder / "tistory.secret", dir / "old-link");
  store.save("tistory", "TSSESSION=new");
  EXPECT_EQ(read_file(dir / "old-link"), "TSSESSION=abc; __T_=1");
  EXPECT_EQ(loaded(store, "tistory"), "TSSESSION=new");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"tistory.secret", "wordpress.secret"}));
  store.save("tistory", "");
  EXPECT_EQ(loaded(store, "tistory"), "");

  EXPECT_TRUE(store.remove("tistory"));
  EXPECT_FALSE(store.remove("tistory"));
  EXPECT_EQ(loaded(store, "tistory"), "(none)");
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"wordpress.secret"}));
}

// A ferry killed between writing and renaming leaves its temporary file: the next save of that
// name, and its removal (logout), take it away; other names' files, and what is not a regular
// file, stay.
TEST(FileStore, ASaveAndARemovalTakeAwayWhatAKilledSaveLeft) {
  for (bool by_save : {true, false}) {
    SCOPED_TRACE(by_save ? "save" : "remove");
    TempDir dir;
    const fs::path folder = dir / "ferry";
    secrets::FileStore store(folder);
    store.save("tistory", "TSSESSION=old");
    dir.write("ferry/.tistory.secret.tmp-1234567", "TSSESSION=half");
    dir.write("ferry/.tistory.secret.tmp-9", "");
    dir.write("ferry/.wordpress.secret.tmp-55", "other");
    dir.write("ferry/.tistory.secret.tmp-x", "not ours");
    dir.write("outside", "outside");
    fs::create_symlink(dir / "outside", folder / ".tistory.secret.tmp-77");
    if (by_save) {
      store.save("tistory", "TSSESSION=new");
    } else {
      EXPECT_TRUE(store.remove("tistory"));
    }
    std::vector<std::string> left = {".tistory.secret.tmp-77", ".tistory.secret.tmp-x",
                                     ".wordpress.secret.tmp-55"};
    if (by_save) left.push_back("tistory.secret");
    EXPECT_EQ(names_in(folder), left);
    EXPECT_EQ(read_file(dir / "outside"), "outside");
  }
}

TEST(FileStore, NamesAreShortLowerCaseWords) {
  TempDir dir;
  secrets::FileStore store(dir / "ferry");
  for (const std::string& name :
       std::vector<std::string>{"", "../x", "a/b", "Tistory", ".x", std::string(65, 'a'), "a b"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(store.save(name, "v"), std::invalid_argument);
    EXPECT_THROW((void)store.load(name), std::invalid_argument);
  }
  EXPECT_FALSE(fs::exists(dir / "ferry"));
}

// What stands where the session is kept and is not ferry's private file or folder is refused,
// named, and left as it is; the secret's value is in no message.
TEST(FileStore, RefusesLinksAndWhatOthersMayReadOrWrite) {
  using Arrange = std::function<void(const fs::path& folder, const fs::path& outside)>;
  struct Case {
    std::string name;
    Arrange arrange;
    bool about_folder;
    std::string error;  // after "the session file FILE" or "the session folder FOLDER"
  };
  const std::vector<Case> cases = {
      {"file readable by the group",
       [](const fs::path& f, const fs::path&) {
         fs::permissions(f / "tistory.secret", fs::perms(0640));
       },
       false,
       " may be read or written by others (mode 0640); make it private (chmod 600) or remove "
       "it, and sign in again"},
      {"file writable by others",
       [](const fs::path& f, const fs::path&) {
         fs::permissions(f / "tistory.secret", fs::perms(0602));
       },
       false,
       " may be read or written by others (mode 0602); make it private (chmod 600) or remove "
       "it, and sign in again"},
      {"folder readable by others",
       [](const fs::path& f, const fs::path&) { fs::permissions(f, fs::perms(0744)); }, true,
       " may be read or written by others (mode 0744); make it private (chmod 700) or remove "
       "it, and sign in again"},
      {"file is a link",
       [](const fs::path& f, const fs::path& outside) {
         fs::remove(f / "tistory.secret");
         fs::create_symlink(outside, f / "tistory.secret");
       },
       false,
       " is a symbolic link; ferry keeps secrets only in a file of its own: remove the link"},
      {"file is a folder",
       [](const fs::path& f, const fs::path&) {
         fs::remove(f / "tistory.secret");
         fs::create_directory(f / "tistory.secret");
       },
       false, " is not a plain file: remove it or move it away"},
      {"folder is a link",
       [](const fs::path& f, const fs::path&) {
         fs::rename(f, f.string() + "-real");
         fs::create_directory_symlink(f.string() + "-real", f);
       },
       true,
       " is a symbolic link; ferry keeps secrets only in a folder of its own: remove the link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "ferry";
    const fs::path outside = dir.write("outside", "someone else's");
    secrets::FileStore store(folder);
    store.save("tistory", "TSSESSION=kept-value");
    c.arrange(folder, outside);
    const std::string expected =
        (c.about_folder ? "file: the session folder " + folder.string()
                        : "file: the session file " + (folder / "tistory.secret").string()) +
        c.error;
    EXPECT_EQ(failure_of<Error>([&] { (void)store.load("tistory"); }), expected);
    EXPECT_EQ(failure_of<Error>([&] { store.save("tistory", "TSSESSION=next-value"); }), expected);
    EXPECT_EQ(read_file(outside), "someone else's");
  }
}

TEST(FileStore, RefusesAFileOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  secrets::FileStore store(dir / "ferry");
  store.save("tistory", "TSSESSION=kept-value");
  const fs::path file = dir / "ferry" / "tistory.secret";
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(failure_of<Error>([&] { (void)store.load("tistory"); }),
            "file: the session file " + file.string() +
                " belongs to another user (uid 65534): remove it or move it away");
  ASSERT_EQ(::chown((dir / "ferry").c_str(), 65534, 65534), 0);
  EXPECT_EQ(failure_of<Error>([&] { (void)store.load("tistory"); }),
            "file: the session folder " + (dir / "ferry").string() +
                " belongs to another user (uid 65534): remove it or move it away");
}

// A save that fails half-way (the file size limit stops the write) leaves the old value whole
// and no temporary file behind.
TEST(FileStore, AFailedSaveLeavesTheOldValue) {
  TempDir dir;
  secrets::FileStore store(dir / "ferry");
  store.save("tistory", "TSSESSION=old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{16, 16};
    setrlimit(RLIMIT_FSIZE, &small);
    try {
      store.save("tistory", "TSSESSION=" + std::string(1000, 'n'));
    } catch (const Error& e) {
      const bool named = std::string(e.what()).find("cannot write " + store.where("tistory")) == 0;
      _exit(named ? 3 : 4);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(loaded(store, "tistory"), "TSSESSION=old");
  EXPECT_EQ(names_in(dir / "ferry"), std::vector<std::string>{"tistory.secret"});
}

TEST(StateFolder, FollowsXdgStateHomeElseTheHomeFolder) {
  TempDir dir;
  const ScopedEnv home("HOME", dir.path().string());
  {
    const ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
    EXPECT_EQ(secrets::default_state_folder(), dir / "state" / "ferry");
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/state")}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    const ScopedEnv state("XDG_STATE_HOME", value);
    EXPECT_EQ(secrets::default_state_folder(), dir / ".local" / "state" / "ferry");
  }
}

// Without a session bus (no address, no bus socket) no keyring is asked: the user's store is
// the file, at once.
TEST(UserStore, WithoutASessionBusTheFileIsUsed) {
  TempDir dir;
  const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  const ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
  EXPECT_EQ(secrets::desktop_keyring(), nullptr);
  std::vector<std::string> notices;
  std::unique_ptr<secrets::Store> store =
      secrets::user_store([&](const std::string& notice) { notices.push_back(notice); });
  const std::string file = (dir / "state" / "ferry" / "tistory.secret").string();
  EXPECT_EQ(store->where("tistory"), file);
  store->save("tistory", "TSSESSION=v");
  EXPECT_EQ(loaded(*store, "tistory"), "TSSESSION=v");
  EXPECT_EQ(read_file(file), "TSSESSION=v");
  EXPECT_TRUE(store->remove("tistory"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(notices.empty());
  // A bus address that leads nowhere is no keyring either.
  const ScopedEnv dead("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  EXPECT_EQ(secrets::desktop_keyring(), nullptr);
}

// A save the keyring did not answer went to the file, while the keyring still holds an older
// value: once the keyring answers again, the file's copy (the newer) is what a load finds, and
// the next save that the keyring takes removes it.
TEST(UserStore, TheFilesCopyIsTheNewerOnceTheKeyringAnswersAgain) {
  for (const char* tool : {"dbus-daemon", "gnome-keyring-daemon"}) {
    if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
  }
  TempDir dir;
  fs::create_directory(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms(0700));
  NotificationBus bus;
  SilentSocket silent;
  ProcessOptions o;
  o.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  o.env["XDG_DATA_HOME"] = (dir / "data").string();
  o.env["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
  o.env["HOME"] = dir.path().string();
  // The daemon is the process (stopped when it goes), its password on standard input; what the
  // wrapper is given after it is not read.
  o.input = "test-keyring-password";
  o.wrapper = {"/bin/sh", "-c",
               "exec gnome-keyring-daemon --foreground --unlock --components=secrets"};
  FerryProcess keyring_daemon({}, o);
  const ScopedEnv state("XDG_STATE_HOME", (dir / "state").string());
  const ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "runtime").string());
  std::optional<ScopedEnv> address;
  address.emplace("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (secrets::desktop_keyring() == nullptr) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "gnome-keyring did not own its name";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // between two looks
  }
  const std::string file = (dir / "state" / "ferry" / "tistory.secret").string();
  std::vector<std::string> notices;
  const secrets::Notice notice = [&](const std::string& n) { notices.push_back(n); };

  std::unique_ptr<secrets::Store> store = secrets::user_store(notice);
  store->save("tistory", "TSSESSION=older");
  EXPECT_EQ(store->where("tistory"), "the desktop keyring");
  EXPECT_FALSE(fs::exists(file));

  address.emplace("DBUS_SESSION_BUS_ADDRESS", silent.address());
  store = secrets::user_store(notice);
  store->save("tistory", "TSSESSION=newer");
  EXPECT_EQ(store->where("tistory"), file);
  EXPECT_EQ(read_file(file), "TSSESSION=newer");
  EXPECT_EQ(notices, std::vector<std::string>{"the desktop keyring did not answer within 5 "
                                              "seconds; keeping it in " +
                                              file + " instead"});

  address.emplace("DBUS_SESSION_BUS_ADDRESS", bus.address());
  store = secrets::user_store(notice);
  EXPECT_EQ(loaded(*store, "tistory"), "TSSESSION=newer");
  EXPECT_EQ(store->where("tistory"), file);
  EXPECT_EQ(loaded(*secrets::desktop_keyring(), "tistory"), "TSSESSION=older");

  store = secrets::user_store(notice);
  store->save("tistory", "TSSESSION=newest");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(loaded(*store, "tistory"), "TSSESSION=newest");
  EXPECT_EQ(store->where("tistory"), "the desktop keyring");
  EXPECT_TRUE(store->remove("tistory"));
  EXPECT_EQ(loaded(*secrets::user_store(notice), "tistory"), "(none)");
  EXPECT_EQ(notices.size(), 1u);
}

}  // namespace
}  // namespace ferry::testing
