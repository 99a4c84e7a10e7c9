// The user's time zone, in which all-day dates and floating times are read.
#pragma once

#include <libecal/libecal.h>  // with libical-glib

// $TZ when it names a zone libical knows (a leading ':' dropped; unset or
// empty means none), else the system zone as Evolution Data Server reads it
// (/etc/timezone, /etc/localtime), else UTC. Evolution Data Server's own
// lookup ignores $TZ, hence this one. Never null; the zone belongs to
// libical and lives as long as the process.
ICalTimezone* userTimeZone();
