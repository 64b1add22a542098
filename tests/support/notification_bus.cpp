#include "support/notification_bus.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

namespace ferry::testing {
namespace {

namespace fs = std::filesystem;

// How long the daemon may take to say its address, and the server to own its name.
constexpr int kStartLimitMilliseconds = 30000;

// Introspection data for the methods served; serve() registers node->interfaces[0], so this
// interface must stay the first, and called() dispatches on these method names.
const char* const kInterface = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
  </interface>
</node>)xml";

// A bus that starts no service and lets everyone own and call anything.
std::string bus_config(const fs::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
         socket.string() +
         "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
}

// Copies the string at `index` of a tuple or array, then releases the child reference; the child
// must hold a string.
std::string string_child(GVariant* tuple, gsize index) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  std::string text = g_variant_get_string(child, nullptr);
  g_variant_unref(child);
  return text;
}

}  // namespace

// Joins actions and hint names with ", " and prints the numbers in decimal; e.g. actions
// {"default", "Open"} become "actions [default, Open]".
std::string describe(const ReceivedNotification& n) {
  std::string actions, hints;
  for (const std::string& a : n.actions) actions += (actions.empty() ? "" : ", ") + a;
  for (const std::string& h : n.hint_names) hints += (hints.empty() ? "" : ", ") + h;
  return "app '" + n.app_name + "', replaces " + std::to_string(n.replaces_id) + ", icon '" +
         n.app_icon + "', summary '" + n.summary + "', body '" + n.body + "', actions [" + actions +
         "], hints [" + hints + "], expires " + std::to_string(n.expire_timeout);
}

// gtest finds this printer by argument-dependent lookup, so failed assertions show describe()'s
// text instead of raw bytes.
void PrintTo(const ReceivedNotification& notification, std::ostream* out) {
  *out << describe(notification);
}

// The notification server: its own thread, context and connection; every call is served there.
struct NotificationBus::Server {
  // Blocks until the server thread reports through the promise; on failure that thread has already
  // left serve(), so stop() only joins it and no thread outlives the exception.
  explicit Server(const std::string& address) {
    std::promise<std::string> started;
    std::future<std::string> said = started.get_future();
    // `started` is captured by reference; it stays valid because this constructor waits on
    // said.get(), and serve() does not touch it after set_value.
    thread = std::thread([this, address, &started] { serve(address, started); });
    // Each of its steps on the bus is bounded (the daemon already listens).
    const std::string problem = said.get();
    if (!problem.empty()) {
      stop();
      throw std::runtime_error("the notification server: " + problem);
    }
  }
  ~Server() { stop(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Runs on the server thread; pushing a fresh context as the thread default makes the connection
  // dispatch calls here, not on the global default context.
  void serve(const std::string& address, std::promise<std::string>& started) {
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    guint registration = 0;
    std::string problem;
    if (bus == nullptr) {
      problem = std::string("cannot connect to ") + address + ": " + error->message;
      g_error_free(error);
    } else {
      // With exit-on-close off, the daemon's kill closing the bus never ends the test process.
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      // Static so it outlives the registration; only method_call is set, so no properties are
      // served.
      static const GDBusInterfaceVTable vtable = {&Server::called, nullptr, nullptr, {}};
      registration =
          g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications",
                                            node->interfaces[0], &vtable, this, nullptr, &error);
      if (registration == 0) {
        problem = std::string("cannot register its object: ") + error->message;
        g_error_free(error);
      } else {
        problem = own_name(bus);
      }
    }
    // Made even on failure, before set_value, so once said.get() returns the constructor's thread
    // sees a non-null loop.
    loop = g_main_loop_new(own, FALSE);
    const bool serving = problem.empty();
    started.set_value(problem);  // `started` is gone after this
    // Returns only when quit() runs on this context.
    if (serving) g_main_loop_run(loop);
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_dbus_node_info_unref(node);
    // Whatever the connection still had to dispatch here goes before the context does.
    while (g_main_context_iteration(own, FALSE)) {
    }
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);
  }

  // Takes org.freedesktop.Notifications; what went wrong, or "".
  static std::string own_name(GDBusConnection* bus) {
    // Bounded by kStartLimitMilliseconds; a reply of 1 means primary owner, and any other answer
    // (e.g. 3 when the name is held elsewhere and queueing is refused) is reported as a number.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4U /* no queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kStartLimitMilliseconds, nullptr, &error);
    if (reply == nullptr) {
      std::string problem = std::string("RequestName failed: ") + error->message;
      g_error_free(error);
      return problem;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    return answer == 1 ? "" : "RequestName answered " + std::to_string(answer);
  }

  static void called(GDBusConnection* /*bus*/, const gchar* /*sender*/, const gchar* /*path*/,
                     const gchar* /*interface*/, const gchar* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    // Runs on the server thread, so the push into received is locked against tests reading from
    // their own thread.
    auto* server = static_cast<Server*>(data);
    const std::string name = method;
    if (name == "Notify") {
      ReceivedNotification n;
      // Indices 0 to 7 follow the Notify signature (susssasa{sv}i); hints keep only their keys.
      n.app_name = string_child(parameters, 0);
      GVariant* replaces = g_variant_get_child_value(parameters, 1);
      n.replaces_id = g_variant_get_uint32(replaces);
      g_variant_unref(replaces);
      n.app_icon = string_child(parameters, 2);
      n.summary = string_child(parameters, 3);
      n.body = string_child(parameters, 4);
      GVariant* actions = g_variant_get_child_value(parameters, 5);
      for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
        n.actions.push_back(string_child(actions, i));
      }
      g_variant_unref(actions);
      GVariant* hints = g_variant_get_child_value(parameters, 6);
      for (gsize i = 0; i < g_variant_n_children(hints); ++i) {
        GVariant* entry = g_variant_get_child_value(hints, i);
        n.hint_names.push_back(string_child(entry, 0));
        g_variant_unref(entry);
      }
      g_variant_unref(hints);
      GVariant* expire = g_variant_get_child_value(parameters, 7);
      n.expire_timeout = g_variant_get_int32(expire);
      g_variant_unref(expire);
      guint32 id = 0;
      {
        std::lock_guard<std::mutex> hold(server->mutex);
        server->received.push_back(std::move(n));
        // The id is the count after appending: the first notification gets 1, and ids restart at 1
        // after clear().
        id = static_cast<guint32>(server->received.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
      // Advertises only body support.
      const gchar* capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "ferry-test", "ferry", "1", "1.2"));
    } else {
      // CloseNotification, or any other method, gets an empty reply; nothing is removed from
      // received.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // Invoked on the server thread; G_SOURCE_REMOVE keeps it from running again.
  static gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }

  // A second call returns at once because the thread is no longer joinable; the join waits for
  // serve()'s teardown before the loop is released.
  void stop() {
    if (!thread.joinable()) return;
    // The loop exists once the thread has said it started; it quits when it runs.
    if (loop != nullptr) {
      g_main_context_invoke(g_main_loop_get_context(loop), &Server::quit, loop);
    }
    thread.join();
    if (loop != nullptr) g_main_loop_unref(loop);
    loop = nullptr;
  }

  std::thread thread;
  GMainLoop* loop = nullptr;
  mutable std::mutex mutex;
  std::vector<ReceivedNotification> received;
};

// The config and pipe exist before fork so the child only has to duplicate descriptors and exec.
NotificationBus::NotificationBus() {
  const fs::path socket = dir_ / "bus";
  const fs::path config = dir_.write("bus.conf", bus_config(socket));
  int address_pipe[2];
  if (pipe2(address_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string config_option = "--config-file=" + config.string();
  const char* argv[] = {"dbus-daemon", config_option.c_str(), "--nofork", "--print-address=3",
                        nullptr};
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  daemon_ = fork();
  if (daemon_ == 0) {
    // Only async-signal-safe calls from here to exec: the test process may have threads.
    setpgid(0, 0);
    // The death signal follows the forking thread; the getppid check catches a parent that died
    // before prctl took effect.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // dup2 clears close-on-exec on fd 3, so only this copy of the write end survives exec, where
    // --print-address=3 writes.
    dup2(address_pipe[1], 3);
    // If exec fails the child exits and the pipe closes, so the parent's read sees end of file
    // instead of waiting out the limit.
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  close(null_fd);
  close(address_pipe[1]);
  if (daemon_ < 0) {
    close(address_pipe[0]);
    throw std::runtime_error("fork failed");
  }
  // The daemon writes its address once it listens.
  std::string said;
  char buffer[512];
  // Stops on a newline, a poll timeout, an error or end of file; only the newline counts as
  // success.
  while (said.find('\n') == std::string::npos) {
    pollfd ready{address_pipe[0], POLLIN, 0};
    if (poll(&ready, 1, kStartLimitMilliseconds) <= 0) break;
    const ssize_t got = read(address_pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    said.append(buffer, static_cast<size_t>(got));
  }
  close(address_pipe[0]);
  if (said.find('\n') == std::string::npos) {
    stop_daemon();
    ADD_FAILURE() << "dbus-daemon did not say its address (is it installed? scripts/install-deps)";
    throw std::runtime_error("no private bus");
  }
  // The address without its newline, as passed to g_dbus_connection_new_for_address_sync.
  address_ = said.substr(0, said.find('\n'));
  try {
    server_ = std::make_unique<Server>(address_);
  } catch (const std::exception& e) {
    stop_daemon();
    ADD_FAILURE() << e.what();
    throw;
  }
}

NotificationBus::~NotificationBus() {
  server_.reset();
  stop_daemon();
}

// daemon_ at zero or below means no daemon or already reaped; waitpid is retried on EINTR so the
// killed child is reaped.
void NotificationBus::stop_daemon() {
  if (daemon_ <= 0) return;
  kill(-daemon_, SIGKILL);
  kill(daemon_, SIGKILL);
  int status = 0;
  while (waitpid(daemon_, &status, 0) < 0 && errno == EINTR) {
  }
  daemon_ = -1;
}

// Returns a copy under the lock; server_ is set once construction succeeded.
std::vector<ReceivedNotification> NotificationBus::received() const {
  std::lock_guard<std::mutex> hold(server_->mutex);
  return server_->received;
}

void NotificationBus::clear() {
  std::lock_guard<std::mutex> hold(server_->mutex);
  server_->received.clear();
}

// Keeps the filter id with the connection so the destructor can remove it.
struct SilentService::Connection {
  GDBusConnection* bus = nullptr;
  guint filter = 0;
};

namespace {

// Drops every call that comes in: none is answered, not even with an error.
GDBusMessage* drop_calls(GDBusConnection* /*bus*/, GDBusMessage* message, gboolean incoming,
                         gpointer /*data*/) {
  // Only incoming method calls are dropped; replies pass, which lets the constructor's RequestName
  // get its answer. Unreferencing the message and returning null drops it.
  if (incoming != FALSE &&
      g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

}  // namespace

// The filter goes in before the name is taken, so no call arriving after ownership is ever
// answered.
SilentService::SilentService(const std::string& address, const std::string& name)
    : connection_(std::make_unique<Connection>()) {
  GError* error = nullptr;
  connection_->bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_->bus == nullptr) {
    const std::string problem = std::string("cannot connect to ") + address + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(problem);
  }
  g_dbus_connection_set_exit_on_close(connection_->bus, FALSE);
  connection_->filter =
      g_dbus_connection_add_filter(connection_->bus, drop_calls, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      connection_->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), 4U /* no queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kStartLimitMilliseconds, nullptr, &error);
  guint32 answer = 0;
  if (reply != nullptr) {
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  // Any answer but 1, including a failed call that leaves it at 0, means the name is not owned,
  // and the connection is closed before throwing.
  if (answer != 1) {
    g_dbus_connection_close_sync(connection_->bus, nullptr, nullptr);
    g_object_unref(connection_->bus);
    throw std::runtime_error("cannot own " + name + " on " + address);
  }
}

// The filter is removed before the connection closes and is released.
SilentService::~SilentService() {
  g_dbus_connection_remove_filter(connection_->bus, connection_->filter);
  g_dbus_connection_close_sync(connection_->bus, nullptr, nullptr);
  g_object_unref(connection_->bus);
}

SilentSocket::SilentSocket() : path_(dir_ / "silent") {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  // The struct is zero-initialised, so copying at most sizeof sun_path - 1 bytes keeps the path
  // terminated.
  std::strncpy(where.sun_path, path_.c_str(), sizeof where.sun_path - 1);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(fd_, 16) != 0) {
    throw std::runtime_error("cannot listen on " + path_.string() + ": " + std::strerror(errno));
  }
}

// Closing the descriptor does not remove the socket file from its folder.
SilentSocket::~SilentSocket() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace ferry::testing
