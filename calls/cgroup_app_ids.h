// The application id that a desktop session puts in the name of the systemd
// unit it starts an application in: app[-<launcher>]-<id>-<random>.scope, or
// app[-<launcher>]-<id>[@<instance>].service, with "-" inside the id written
// as "\x2d". Snap's units name the snap and its app instead:
// snap.<snap>.<app>-<uuid>.scope (snap.<snap>.<app>.<uuid>.scope before
// snapd 2.60) and snap.<snap>.<app>.service, and Snap names the app's
// desktop entry <snap>_<app>. A process's children inherit the unit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The ids that the units named in a /proc/<pid>/cgroup file may carry, most
// likely first: for each line, the innermost app unit of its path. Without a
// launcher part the id is ambiguous, so both readings are offered (for
// "app-gnome-org.gnome.Maps-4242.scope": "org.gnome.Maps", then
// "gnome-org.gnome.Maps"); a snap's unit gives "<snap>_<app>". Other units
// (session-2.scope, a snap's hooks) give none.
std::vector<std::string> appIdsFromCgroup(std::string_view cgroupFile);
