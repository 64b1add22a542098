// The desktop keyring: the Secret Service (org.freedesktop.secrets) on the session bus, through
// libsecret. glib's headers stay in this file (and platform/bus). Every step on the bus is bounded
// in time: a bus or a Secret Service that takes a call and never answers it must not hold ferry
// (a scheduled run has no one to end it).
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/bus/session_bus.hpp"
#include "platform/secrets/store.hpp"
#include "platform/sys/owned.hpp"

namespace ferry::secrets {
namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

const SecretSchema* schema() {
  static const SecretSchema made = [] {
    SecretSchema s{};
    s.name = "org.ferry.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &made;
}

std::string message_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "no reason given";
}

// The session bus's address as GDBus finds it, without starting one: its address in the
// environment, or the user's bus socket in XDG_RUNTIME_DIR; nothing when neither is there.
std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (address[0] == '\0') return std::nullopt;
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return std::nullopt;
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
    return std::nullopt;
  }
  return "unix:path=" + socket;
}

// A cancellable that a watcher cancels once kKeyringTimeoutMilliseconds have passed, unless it
// is destroyed first. libsecret's calls wait on a main context of their own, which no timer of
// ours can join: the watcher is a thread.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this] {
      std::unique_lock<std::mutex> hold(mutex_);
      if (!ended_.wait_for(hold, std::chrono::milliseconds(kKeyringTimeoutMilliseconds),
                           [this] { return done_; })) {
        g_cancellable_cancel(cancellable_.get());
      }
    });
  }
  ~Deadline() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  // Whether the time ran out (and the call was cancelled).
  bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()) != FALSE; }

 private:
  std::unique_ptr<GCancellable, bus::ObjectUnref> cancellable_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;
};

// What the bus's own service says of org.freedesktop.secrets through `method`: true, or a list
// that holds the name; nothing when the bus did not answer within the time-out.
std::optional<bool> bus_says_yes(GDBusConnection* bus, const char* method, const char* type) {
  GError* raw = nullptr;
  GVariant* params = std::strcmp(method, "NameHasOwner") == 0
                         ? g_variant_new("(s)", "org.freedesktop.secrets")
                         : nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, params,
      G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, kKeyringTimeoutMilliseconds, nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) {
    if (g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) != FALSE) return std::nullopt;
    return false;
  }
  if (std::strcmp(type, "(b)") == 0) {
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
  }
  VariantPtr names(g_variant_get_child_value(reply.get(), 0));
  const gsize count = g_variant_n_children(names.get());
  for (gsize i = 0; i < count; ++i) {
    const char* name = nullptr;
    g_variant_get_child(names.get(), i, "&s", &name);
    if (name != nullptr && std::strcmp(name, "org.freedesktop.secrets") == 0) return true;
  }
  return false;
}

enum class Reach { none, answers, silent };

// Whether a Secret Service is there on the session bus, asked on a private connection of our
// own, each step bounded in time: none (no bus, one that refuses, or no Secret Service on it),
// one that answers, or a bus that did not answer in time.
Reach secret_service_reach(const std::string& address) {
  const bus::Connected made = bus::connect(address.c_str(), kKeyringTimeoutMilliseconds);
  if (!made.connection) return made.timed_out ? Reach::silent : Reach::none;
  Reach reach = Reach::none;
  for (const auto& [method, type] :
       {std::pair{"NameHasOwner", "(b)"}, std::pair{"ListActivatableNames", "(as)"}}) {
    const std::optional<bool> yes = bus_says_yes(made.connection.get(), method, type);
    if (!yes) {
      reach = Reach::silent;
      break;
    }
    if (*yes) {
      reach = Reach::answers;
      break;
    }
  }
  g_dbus_connection_close_sync(made.connection.get(), nullptr, nullptr);
  return reach;
}

Error keyring_error(const std::string& what, const GError* error) {
  return Error(Kind::system, "the desktop keyring " + what + ": " + message_of(error));
}

// The failure of a call that `deadline` bounded: the time-out, or what the keyring said.
[[noreturn]] void fail(const Deadline& deadline, const std::string& what, const GError* error) {
  if (deadline.passed()) throw KeyringTimeout();
  throw keyring_error(what, error);
}

class Keyring final : public Store {
 public:
  // Holds the shared session bus libsecret talks on, so that it is made once, bounded in time,
  // and a bus that goes away does not end the process (as it would by glib's default).
  explicit Keyring(bus::Connection shared) : shared_(std::move(shared)) {}

  std::optional<Secret> load(std::string_view name) override {
    check_name(name);
    const std::string key(name);
    GError* raw = nullptr;
    gchar* found = nullptr;
    {
      const Deadline deadline;
      found = secret_password_lookup_sync(schema(), deadline.cancellable(), &raw, "name",
                                          key.c_str(), nullptr);
      ErrorPtr error(raw);
      if (error) {
        if (found != nullptr) secret_password_free(found);
        fail(deadline, "cannot be read", error.get());
      }
    }
    if (found == nullptr) return std::nullopt;
    const size_t size = std::strlen(found);
    Secret value(size);
    for (size_t i = 0; i < size; ++i) value.push_back(found[i]);
    secret_password_free(found);  // wipes it
    return value;
  }

  void save(std::string_view name, std::string_view value) override {
    check_name(name);
    if (value.find('\0') != std::string_view::npos ||
        !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
      throw Error(Kind::system, "the desktop keyring keeps only UTF-8 text without NUL bytes");
    }
    const std::string key(name);
    const std::string label = "ferry: " + key;
    std::string text(value);
    GError* raw = nullptr;
    const Deadline deadline;
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                   deadline.cancellable(), &raw, "name", key.c_str(), nullptr);
    sys::wipe(text);
    ErrorPtr error(raw);
    if (!stored) fail(deadline, "did not keep the secret", error.get());
  }

  bool remove(std::string_view name) override {
    check_name(name);
    const std::string key(name);
    GError* raw = nullptr;
    const Deadline deadline;
    const gboolean removed = secret_password_clear_sync(schema(), deadline.cancellable(), &raw,
                                                        "name", key.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) fail(deadline, "cannot forget the secret", error.get());
    return removed != FALSE;
  }

  std::string where(std::string_view) const override { return "the desktop keyring"; }

 private:
  bus::Connection shared_;
};

// A keyring whose bus did not answer: every use says so at once, without waiting again.
class SilentKeyring final : public Store {
 public:
  std::optional<Secret> load(std::string_view name) override {
    check_name(name);
    throw KeyringTimeout();
  }
  void save(std::string_view name, std::string_view /*value*/) override {
    check_name(name);
    throw KeyringTimeout();
  }
  bool remove(std::string_view name) override {
    check_name(name);
    throw KeyringTimeout();
  }
  std::string where(std::string_view) const override { return "the desktop keyring"; }
};

}  // namespace

KeyringTimeout::KeyringTimeout()
    : Error(Kind::system, "the desktop keyring did not answer within " +
                              std::to_string(kKeyringTimeoutMilliseconds / 1000) + " seconds") {}

std::unique_ptr<Store> desktop_keyring() {
  const std::optional<std::string> address = session_bus_address();
  if (!address) return nullptr;
  const Reach reach = secret_service_reach(*address);
  if (reach == Reach::none) return nullptr;
  if (reach == Reach::silent) return std::make_unique<SilentKeyring>();
  GError* raw = nullptr;
  bus::Connection shared;
  {
    const Deadline deadline;
    shared.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &raw));
    ErrorPtr error(raw);
    if (!shared) {
      if (deadline.passed()) return std::make_unique<SilentKeyring>();
      return nullptr;
    }
  }
  g_dbus_connection_set_exit_on_close(shared.get(), FALSE);
  return std::make_unique<Keyring>(std::move(shared));
}

}  // namespace ferry::secrets
