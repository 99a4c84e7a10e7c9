#include "calendar/eds_access.h"

#include <gio/gio.h>

#include "calendar/bounded_call.h"
#include "calendar/g_object_ref.h"

namespace {

constexpr char kRegistryName[] = "org.gnome.evolution.dataserver.Sources5";

// GLib takes the session bus from DBUS_SESSION_BUS_ADDRESS, else from
// $XDG_RUNTIME_DIR/bus, else by X11 autolaunch through dbus-launch, which
// would leave a stray bus behind; only the first two are a bus we were given.
bool sessionBusGiven() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
  g_autofree gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  return g_file_test(socket, G_FILE_TEST_EXISTS);
}

}  // namespace

bool calendarRegistryAnswers(std::chrono::milliseconds limit) {
  if (!sessionBusGiven()) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  BoundedCalls calls;
  bool answered = false;
  GObjectRef<GDBusConnection> bus;
  calls.start([](GCancellable* c, GAsyncReadyCallback done,
                 gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, c, done, data); },
              deadline, [&](GAsyncResult* result, bool) {
                bus = adoptRef(g_bus_get_finish(result, nullptr));
                if (!bus) return;
                // Starting a service that runs already is a no-op that answers at once.
                calls.start(
                    [&bus](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
                      g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "StartServiceByName",
                                             g_variant_new("(su)", kRegistryName, 0u), G_VARIANT_TYPE("(u)"),
                                             G_DBUS_CALL_FLAGS_NONE, -1, c, done, data);
                    },
                    deadline, [&](GAsyncResult* started, bool) {
                      GVariant* reply = g_dbus_connection_call_finish(bus.get(), started, nullptr);
                      answered = reply != nullptr;
                      if (reply != nullptr) g_variant_unref(reply);
                    });
              });
  calls.wait(deadline + kCancellationGrace);
  return answered;
}
