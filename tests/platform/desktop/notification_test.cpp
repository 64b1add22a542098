// desktop::notify against a session bus of the test's own, whose notification server records
// each call: what it sends, whole (its texts as every line ferry writes: redacted, on one line),
// and nothing at all without a bus, or with an address where none listens.
#include "platform/desktop/notification.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/secrets/redaction.hpp"
#include "support/helpers.hpp"
#include "support/notification_bus.hpp"

namespace ferry::testing {
namespace {

using Notifications = std::vector<ReceivedNotification>;

TEST(DesktopNotification, GoesToTheBusTheEnvironmentNamesRedactedAndOnOneLine) {
  NotificationBus bus;
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ForgetSecrets forget;
  secrets::register_secret("tok-9f8e7d6c5b4a");
  EXPECT_TRUE(desktop::notify({"ferry: done", "nothing left to do"}));
  EXPECT_TRUE(desktop::notify({"token tok-9f8e7d6c5b4a\nsaid", "a\tb \x1b[31mred"}));
  // The body's markup characters stay text for a server that reads markup in it.
  EXPECT_TRUE(desktop::notify({"<b>site</b> & co", "<a href=\"x\">here</a> & <i>"}));
  EXPECT_EQ(
      bus.received(),
      (Notifications{{"ferry", 0, "", "ferry: done", "nothing left to do", {}, {}, 10000},
                     {"ferry", 0, "", "token ***\\nsaid", "a\\tb \\x1B[31mred", {}, {}, 10000},
                     {"ferry",
                      0,
                      "",
                      "<b>site</b> & co",
                      "&lt;a href=\"x\"&gt;here&lt;/a&gt; &amp; &lt;i&gt;",
                      {},
                      {},
                      10000}}));
}

TEST(DesktopNotification, NoBusNothingSent) {
  TempDir dir;
  for (const std::string& nothing :
       {std::string(), "unix:path=" + (dir / "none").string(), std::string("not an address")}) {
    SCOPED_TRACE(nothing);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nothing);
    EXPECT_FALSE(desktop::notify({"ferry", "body"}));
  }
  ScopedEnv unset("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  EXPECT_FALSE(desktop::notify({"ferry", "body"}));
}

}  // namespace
}  // namespace ferry::testing
