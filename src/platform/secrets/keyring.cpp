// The desktop keyring: the Secret Service (org.freedesktop.secrets) on the session bus, through
// libsecret. glib's headers stay in this file.
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/sys/owned.hpp"
#include "platform/secrets/store.hpp"

namespace ferry::secrets {
namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};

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

// Whether a session bus is there to ask, found as GDBus finds it, without starting one: its
// address in the environment, or the user's bus socket in XDG_RUNTIME_DIR.
bool session_bus_present() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return address[0] != '\0';
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
         info.st_uid == geteuid();
}

// Whether the bus's own service answers `method` on org.freedesktop.secrets with true, or with
// a list that holds the name.
bool bus_says_yes(GDBusConnection* bus, const char* method, const char* type) {
  GError* raw = nullptr;
  GVariant* params = std::strcmp(method, "NameHasOwner") == 0
                         ? g_variant_new("(s)", "org.freedesktop.secrets")
                         : nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      params, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) return false;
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

bool secret_service_answers() {
  if (!session_bus_present()) return false;
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!bus) return false;
  // A bus that goes away must not end the process, as it would by glib's default.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  return bus_says_yes(bus.get(), "NameHasOwner", "(b)") ||
         bus_says_yes(bus.get(), "ListActivatableNames", "(as)");
}

Error keyring_error(const std::string& what, const GError* error) {
  return Error(Kind::system, "the desktop keyring " + what + ": " + message_of(error));
}

class Keyring final : public Store {
 public:
  std::optional<Secret> load(std::string_view name) override {
    check_name(name);
    const std::string key(name);
    GError* raw = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &raw, "name", key.c_str(),
                                               nullptr);
    ErrorPtr error(raw);
    if (error) throw keyring_error("cannot be read", error.get());
    if (found == nullptr) return std::nullopt;
    const size_t size = std::strlen(found);
    Secret value(size);
    for (size_t i = 0; i < size; ++i) value.push_back(found[i]);
    secret_password_free(found);  // wipes it
    return value;
  }

  void save(std::string_view name, std::string_view value) override {
    check_name(name);
    if (value.find('\0') != std::string_view::npos || !g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
      throw Error(Kind::system, "the desktop keyring keeps only UTF-8 text without NUL bytes");
    }
    const std::string key(name);
    const std::string label = "ferry: " + key;
    std::string text(value);
    GError* raw = nullptr;
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                   text.c_str(), nullptr, &raw, "name", key.c_str(), nullptr);
    sys::wipe(text);
    ErrorPtr error(raw);
    if (!stored) throw keyring_error("did not keep the secret", error.get());
  }

  bool remove(std::string_view name) override {
    check_name(name);
    const std::string key(name);
    GError* raw = nullptr;
    const gboolean removed =
        secret_password_clear_sync(schema(), nullptr, &raw, "name", key.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error) throw keyring_error("cannot forget the secret", error.get());
    return removed != FALSE;
  }

  std::string where(std::string_view) const override { return "the desktop keyring"; }
};

}  // namespace

std::unique_ptr<Store> desktop_keyring() {
  if (!secret_service_answers()) return nullptr;
  return std::make_unique<Keyring>();
}

}  // namespace ferry::secrets
