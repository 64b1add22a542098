// The notification server on the session bus, through GDBus: a private connection to the
// address the environment names (never the shared session bus, which would start one or look
// for it elsewhere), bounded in time at each step, then closed.
#include "platform/desktop/notification.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/secrets/redaction.hpp"
#include "platform/text/one_line.hpp"

namespace ferry::desktop {
namespace {

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceUnref {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;

// A text as the bus carries it: redacted and on one line as the console's lines are, and valid
// UTF-8 (which a D-Bus string must be).
std::string bus_text(const std::string& text) {
  std::string clean = text::one_line(secrets::redact(text));
  if (g_utf8_validate(clean.data(), static_cast<gssize>(clean.size()), nullptr)) return clean;
  gchar* valid = g_utf8_make_valid(clean.data(), static_cast<gssize>(clean.size()));
  std::string made(valid);
  g_free(valid);
  return made;
}

// `text` with the three characters a notification body's markup gives a meaning written as
// references.
std::string markup_escaped(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The connection being made, and whether its attempt has ended.
struct Connecting {
  GDBusConnection* connection = nullptr;
  bool ended = false;
};

void connected(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<Connecting*>(data);
  GError* raw = nullptr;
  state->connection = g_dbus_connection_new_for_address_finish(result, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  state->ended = true;
}

gboolean cancel(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// A private connection to the message bus at `address`, authenticated and registered on it
// (Hello), or nothing when that fails or takes longer than the timeout: the attempt runs in
// GIO's own thread, and this one waits on a context of its own, with a timer that cancels it.
Connection connect(const char* address) {
  std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
  std::unique_ptr<GSource, SourceUnref> timer(
      g_timeout_source_new(static_cast<guint>(kBusTimeoutMilliseconds)));
  g_source_set_callback(timer.get(), cancel, cancellable.get(), nullptr);
  g_source_attach(timer.get(), context.get());
  Connecting state;
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(), connected, &state);
  while (!state.ended) g_main_context_iteration(context.get(), TRUE);
  timer.reset();
  g_main_context_pop_thread_default(context.get());
  return Connection(state.connection);
}

}  // namespace

bool notify(const Notification& notification) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return false;
  Connection bus = connect(address);
  if (!bus) return false;
  const std::string summary = bus_text(notification.summary);
  // A server may read the body as markup (its "body-markup" capability): the text stays text.
  const std::string body = markup_escaped(bus_text(notification.body));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", "ferry", 0U, "", summary.c_str(),
                                       body.c_str(), &actions, &hints, kExpireMilliseconds);
  GError* raw = nullptr;
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMilliseconds, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  raw = nullptr;
  // The call has had its answer: nothing is left to send.
  g_dbus_connection_close_sync(bus.get(), nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> closing(raw);
  return reply != nullptr;
}

}  // namespace ferry::desktop
