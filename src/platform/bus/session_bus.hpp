#pragma once
// A private connection to a message bus through GIO's GDBus, bounded in time: what the desktop
// notification and the keyring check connect with. glib's headers come with this header: only
// the platform's sources that talk to the bus include it.

#include <gio/gio.h>

#include <memory>

namespace ferry::bus {

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct Connected {
  Connection connection;   // authenticated and registered on the bus (Hello), or nothing
  bool timed_out = false;  // nothing, because the bus did not answer within the time-out
};

// A private connection to the message bus at `address` (never the shared session bus, which
// would start one or look for it elsewhere): the attempt runs in GIO's own thread, and this one
// waits on a context of its own, with a timer that cancels the attempt after
// `timeout_milliseconds`. A bus that goes away does not end the process.
Connected connect(const char* address, int timeout_milliseconds);

}  // namespace ferry::bus
