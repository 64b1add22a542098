// A desktop session bus that takes ferry's calls and never answers them, run as the built binary:
// a socket that accepts the connection and says nothing, and a bus whose Secret Service owns its
// name and answers nothing. login keeps the session in the file instead, with one line saying
// why; migrate publishes with the file's session, and without one says that the keyring did not
// answer; logout forgets the file's copy and fails naming the keyring, which may still hold one.
// Each command ends (a hung one is killed at the bound and fails the test).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "support/community_site.hpp"
#include "support/editor_service.hpp"
#include "support/fixtures.hpp"
#include "support/helpers.hpp"
#include "support/notification_bus.hpp"
#include "support/standin.hpp"

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

// What each command may take at most before it is killed (and the test fails): far above the
// keyring's time-out of 5 seconds a step.
constexpr int kBoundSeconds = 60;

const std::string kNoAnswer = "the desktop keyring did not answer within 5 seconds";

class SilentKeyring : public ::testing::Test {
 protected:
  SilentKeyring() : site(site_server), editor(blog_server) {
    dir.write("info.conf", editor_conf("test-agent"));
    fs::create_directory(dir / "home");
    std::tie(first, second) = add_two_articles(site);
  }

  ProcessResult ferry(const std::vector<std::string>& args, const std::string& bus,
                      std::string input = "") const {
    const std::vector<std::string> all = to_stand_ins(site_server, blog_server, args);
    ProcessOptions o = without_session_bus(dir.path(), std::move(input));
    o.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    o.env["TZ"] = "UTC";
    o.timeout_seconds = kBoundSeconds;
    return run_ferry(all, o);
  }

  ProcessResult migrate(const std::string& bus) const {
    return ferry({"migrate", "--all", "--user", "myid", "--password-stdin", "--to", "tistory-web"},
                 bus, password + "\n");
  }

  fs::path session_file() const { return dir / "state" / "ferry" / "tistory.secret"; }
  std::string cookies() const { return "TSSESSION=" + editor.session() + "; __T_=1"; }

  StandIn site_server;
  StandIn blog_server;
  CommunitySite site;
  EditorService editor;
  TempDir dir;
  std::string first, second;
  const std::string password = "pw-s3cret!";
};

TEST_F(SilentKeyring, LoginKeepsTheFileMigratePublishesLogoutFailsNamingTheKeyring) {
  SilentSocket socket;
  NotificationBus bus;  // a bus that answers, and starts no service
  const SilentService secret_service(bus.address(), "org.freedesktop.secrets");
  struct Case {
    std::string name;
    std::string address;
  };
  const std::vector<Case> cases = {
      {"a socket that accepts and never answers", socket.address()},
      {"a Secret Service that never answers", bus.address()},
  };
  const std::string file = session_file().string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "state");
    fs::remove(dir / "ferry-journal.tsv");
    const size_t before = editor.posts().size();

    ProcessResult login =
        ferry({"login", "tistory", "--cookie-stdin"}, c.address, cookies() + "\n");
    EXPECT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.out, "Signed in to " + EditorService::title() + " (" + blog_server.origin() +
                             ")\n" + EditorService::category_lines() + "The session is kept in " +
                             file + ".\n");
    EXPECT_EQ(login.err, "ferry: warning: " + kNoAnswer + "; keeping it in " + file + " instead\n");
    EXPECT_EQ(read_file(session_file()), blog_server.origin() + "\n" + cookies());
    EXPECT_EQ(mode_of(session_file()), 0600u);

    // The file's copy is read first: the run does not wait for the keyring at all.
    ProcessResult run = migrate(c.address);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<EditorService::Post> posts = editor.posts();
    ASSERT_EQ(posts.size(), before + 2);
    EXPECT_EQ(run.err, "[1/2] " + first + " … published as " +
                           editor.post_address(posts[before].id) + "\n[2/2] " + second +
                           " … published as " + editor.post_address(posts[before + 1].id) +
                           "\nferry: published 2, refused 0, failed 0, skipped 0, pending 0\n");

    // The keyring may still hold an older session: logout cannot say it is forgotten.
    ProcessResult logout = ferry({"logout", "tistory"}, c.address);
    EXPECT_EQ(logout.status, 1);
    EXPECT_EQ(logout.out, "");
    EXPECT_EQ(logout.err, "ferry: error: " + kNoAnswer +
                              ": the blog's session may still be kept there (none is kept in " +
                              file + "); run ferry logout tistory again once it answers\n");
    EXPECT_FALSE(fs::exists(session_file()));

    // Nothing in the file and no answer from the keyring is not "sign in first".
    fs::remove(dir / "ferry-journal.tsv");
    ProcessResult unread = migrate(c.address);
    EXPECT_EQ(unread.status, 1);
    EXPECT_EQ(unread.err, "ferry: error: " + kNoAnswer + ", and no blog session is kept in " +
                              file + ": try again once it answers\n");
    EXPECT_EQ(editor.posts().size(), before + 2);

    for (const ProcessResult* r : {&login, &run, &logout, &unread}) {
      for (const std::string& secret : {editor.session(), password}) {
        EXPECT_EQ(r->out.find(secret), std::string::npos);
        EXPECT_EQ(r->err.find(secret), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace ferry::testing
