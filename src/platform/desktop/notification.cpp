// The notification server on the session bus, through GDBus: a private connection to the
// address the environment names (platform/bus), bounded in time at each step, then closed.
#include "platform/desktop/notification.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/bus/session_bus.hpp"
#include "platform/secrets/redaction.hpp"
#include "platform/text/one_line.hpp"

namespace ferry::desktop {
namespace {

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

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

}  // namespace

bool notify(const Notification& notification) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return false;
  const bus::Connection connection = bus::connect(address, kBusTimeoutMilliseconds).connection;
  if (!connection) return false;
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
      connection.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify", parameters, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMilliseconds, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  raw = nullptr;
  // The call has had its answer: nothing is left to send.
  g_dbus_connection_close_sync(connection.get(), nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> closing(raw);
  return reply != nullptr;
}

}  // namespace ferry::desktop
