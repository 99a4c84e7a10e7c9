// The user's time zone, in which all-day dates and floating times are read:
// the C library's local time.
#pragma once

#include "calendar/time_zone.h"

// Settles the TZ environment variable before the C library first reads it:
// an Olson name ("Asia/Kolkata"), a path to a zone file (with or without a
// leading ':') and a POSIX rule ("IST-5:30", "EST5EDT") are kept; an empty
// value, or one that is none of these, is removed, so that the system zone
// (/etc/localtime) applies rather than the C library's fallback to UTC.
// Call once, early in main, before any thread starts.
void settleUserTimeZone();

// The zone of the C library's local time, as TZ (or /etc/localtime) sets it.
const TimeZone& userTimeZone();
