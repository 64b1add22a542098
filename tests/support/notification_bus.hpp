#pragma once
// A desktop session bus of a test's own: a private dbus-daemon (no service to start, so that
// nothing else answers on it, the Secret Service neither) and, in this process, a notification
// server that owns org.freedesktop.Notifications on it and records every Notify call. ferry
// reaches it by DBUS_SESSION_BUS_ADDRESS = address(). The server answers a call only once it has
// recorded it: when a ferry run has ended, what it sent is there.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/helpers.hpp"

namespace ferry::testing {

// One Notify call, whole.
struct ReceivedNotification {
  std::string app_name;
  unsigned replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::vector<std::string> hint_names;
  int expire_timeout = 0;

  bool operator==(const ReceivedNotification&) const = default;
};

// "app 'NAME', replaces N, icon '…', summary '…', body '…', actions […], hints […], expires N":
// for a failed comparison's message.
std::string describe(const ReceivedNotification& notification);
void PrintTo(const ReceivedNotification& notification, std::ostream* out);

class NotificationBus {
 public:
  NotificationBus();  // fails (a gtest failure, then throws) when the bus cannot be had
  ~NotificationBus();
  NotificationBus(const NotificationBus&) = delete;
  NotificationBus& operator=(const NotificationBus&) = delete;

  const std::string& address() const { return address_; }
  // Every Notify call received so far, in order.
  std::vector<ReceivedNotification> received() const;
  void clear();

  struct Server;  // the listener's thread (notification_bus.cpp)

 private:
  void stop_daemon();

  TempDir dir_;
  pid_t daemon_ = -1;
  std::string address_;
  std::unique_ptr<Server> server_;
};

// A unix socket that takes connections and never answers one: a bus that hangs. Its address is
// "unix:path=…".
class SilentSocket {
 public:
  SilentSocket();
  ~SilentSocket();
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// On the bus at `address` (a NotificationBus's), a connection that owns `name` and answers no
// call made to it: a service that hangs. It lets go of the name when it goes.
class SilentService {
 public:
  SilentService(const std::string& address, const std::string& name);  // throws when it cannot
  ~SilentService();
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

  struct Connection;  // GDBus's (notification_bus.cpp)

 private:
  std::unique_ptr<Connection> connection_;
};

}  // namespace ferry::testing
