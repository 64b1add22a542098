/*
 * Opens a private message-bus connection with a time limit by running GIO's asynchronous connect
 * on a fresh main context, pushed as this thread's default. A timeout source on that context
 * cancels the shared GCancellable. The completion callback, connected, fills a Connecting record
 * on the caller's stack, and connect iterates the context until that record says the attempt
 * ended. The deleters release each GLib object on every path out.
 */
#include "platform/bus/session_bus.hpp"

namespace ferry::bus {
namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceUnref {
  // Destroying before unref detaches the timer from its context, so it cannot fire after release.
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};

// The connection being made, and whether its attempt has ended.
struct Connecting {
  GDBusConnection* connection = nullptr;
  bool ended = false;
  bool cancelled = false;
};

void connected(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<Connecting*>(data);
  GError* raw = nullptr;
  state->connection = g_dbus_connection_new_for_address_finish(result, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  // Only the timer cancels here, so a cancellation is reported as the time-out. On success raw is
  // null and g_error_matches gives false; on other errors the connection is null and cancelled
  // stays false.
  state->cancelled = g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE;
  state->ended = true;
}

gboolean cancel(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

}  // namespace

Connected connect(const char* address, int timeout_milliseconds) {
  std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  // The context is pushed before the async call, so the completion is dispatched on this context,
  // which the loop below iterates.
  g_main_context_push_thread_default(context.get());
  std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
  std::unique_ptr<GSource, SourceUnref> timer(
      g_timeout_source_new(static_cast<guint>(timeout_milliseconds)));
  g_source_set_callback(timer.get(), cancel, cancellable.get(), nullptr);
  g_source_attach(timer.get(), context.get());
  Connecting state;
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable.get(), connected, &state);
  while (!state.ended) g_main_context_iteration(context.get(), TRUE);
  // The timer goes before the context is popped, so a late expiry cannot cancel anything once the
  // attempt has ended.
  timer.reset();
  g_main_context_pop_thread_default(context.get());
  Connected made;
  made.connection.reset(state.connection);
  made.timed_out = state.cancelled;
  if (made.connection) g_dbus_connection_set_exit_on_close(made.connection.get(), FALSE);
  return made;
}

}  // namespace ferry::bus
