// The command line of vantro-calendar: `status`, `request` and
// `events <fromMs> <toMs>`, each answered by one JSON line on standard
// output, or a usage line on standard error for anything else.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "calendar/calendar_store.h"

// What a run writes and how it ends.
struct Reply {
  int exitStatus = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline constexpr char kUsage[] = "usage: vantro-calendar status | request | events <fromMs> <toMs>\n";

// How long `request` waits for the platform to settle the request before it
// reports the status as it stands then.
inline constexpr std::chrono::milliseconds kRequestLimit = std::chrono::seconds(300);

// Runs the command in `args` (the arguments after the program name) against
// `store`. The command word is compared exactly; `status` and `request`
// ignore further arguments, `events` needs exactly two numbers. Call from
// the main thread.
Reply runCommand(const std::vector<std::string>& args, CalendarStore& store,
                 std::chrono::milliseconds requestLimit = kRequestLimit);

// Writes the reply's texts to standard output and standard error, unbuffered
// and whole, and exits with its status.
[[noreturn]] void deliver(const Reply& reply);
