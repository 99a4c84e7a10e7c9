#include "calendar/eds_access.h"

#include <gio/gio.h>

#include <algorithm>

#include "calendar/bounded_call.h"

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
  const auto remaining = [&] {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };

  const auto connecting = runBounded(
      [](GCancellable* c, GAsyncReadyCallback done, gpointer data) { g_bus_get(G_BUS_TYPE_SESSION, c, done, data); },
      remaining());
  const auto bus = adoptRef(g_bus_get_finish(connecting.get(), nullptr));
  if (!bus) return false;

  // Starting a service that runs already is a no-op that answers at once.
  const auto starting = runBounded(
      [&bus](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "StartServiceByName", g_variant_new("(su)", kRegistryName, 0u),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, c, done, data);
      },
      remaining());
  GVariant* reply = g_dbus_connection_call_finish(bus.get(), starting.get(), nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}
