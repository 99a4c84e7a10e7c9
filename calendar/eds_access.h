// Whether vantro-calendar can reach the user's calendars through Evolution
// Data Server on the session bus it was given.
#pragma once

#include <chrono>

// True when the session bus answers and the calendar registry service
// (org.gnome.evolution.dataserver.Sources5) runs on it or is started by it
// within `limit`. False when no session bus was given, when none of the
// bus's services provides the registry (Evolution Data Server is not
// installed), and when the bus or the registry does not answer in time.
//
// Only a bus given through DBUS_SESSION_BUS_ADDRESS or the user's runtime
// directory counts: X11 autolaunch, which would start a bus of its own, is
// never tried. Main thread only.
bool calendarRegistryAnswers(std::chrono::milliseconds limit);
