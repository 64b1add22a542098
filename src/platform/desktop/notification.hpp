#pragma once
// A desktop notification: the session bus's notification server (org.freedesktop.Notifications)
// asked through GIO's GDBus. glib's headers stay in notification.cpp.

#include <string>

namespace ferry::desktop {

struct Notification {
  std::string summary;  // its title
  std::string body;     // what happened, and what to do
};

// How long the desktop shows a notification, and how long each step on the bus (connecting,
// the call) may take before ferry goes on without it.
inline constexpr int kExpireMilliseconds = 10000;
inline constexpr int kBusTimeoutMilliseconds = 3000;

// Shows `notification` on the desktop, app name "ferry", expiring after kExpireMilliseconds,
// when DBUS_SESSION_BUS_ADDRESS names a session bus that answers; its texts go as every line
// ferry writes does (redacted, on one line). Nothing else is tried: no bus is started or looked
// for elsewhere. Returns whether the notification server took it. Never throws and prints
// nothing: a bus that is not there, refuses, or does not answer within
// kBusTimeoutMilliseconds at each step is no notification, and nothing more.
bool notify(const Notification& notification);

}  // namespace ferry::desktop
