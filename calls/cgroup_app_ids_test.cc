/*
 * Checks appIdsFromCgroup against whole cgroup files: one table pairs each file with the exact ids
 * it must give, in order, and a list of files must give none. Together they cover launcher and
 * launcher-less app units, escaped dashes, service instances, sub-groups inside a scope, both snap
 * scope spellings and snap services, and several lines in one file.
 */
#include "calls/cgroup_app_ids.h"

#include <gtest/gtest.h>

namespace {

using Ids = std::vector<std::string>;

TEST(CgroupAppIds, AppUnitsGiveTheirIds) {
  // For "app-org.kde.konsole-0a1b2c3d.scope" the words after "app-" are "org.kde.konsole" and
  // "0a1b2c3d". The scope's random word is dropped, which leaves one word, so only one reading is
  // offered.
  const std::pair<const char*, Ids> cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Nautilus-4242.scope\n",
       {"org.gnome.Nautilus", "gnome-org.gnome.Nautilus"}},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-1234.scope",
       {"firefox-esr", "gnome-firefox-esr"}},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.kde.konsole-0a1b2c3d.scope",
       {"org.kde.konsole"}},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-gnome-org.gnome.Evolution\\x2dalarm\\x2dnotify@autostart.service",
       {"org.gnome.Evolution-alarm-notify", "gnome-org.gnome.Evolution-alarm-notify"}},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-org.example.Tool.service",
       {"org.example.Tool"}},
      // A sub-group inside the app's scope: the scope still names the app.
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-12345.scope/tab",
       {"org.mozilla.firefox", "flatpak-org.mozilla.firefox"}},
      // Snap: the app's scope (new and old names) or service, with "-" in names escaped.
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "snap.firefox.firefox-2b6ac0a2-1f93-4c3e-9c4f-1c0f5d9e8a27.scope",
       {"firefox_firefox"}},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "snap.zoom\\x2dclient.zoom\\x2dclient.2b6ac0a2-1f93-4c3e-9c4f-1c0f5d9e8a27.scope",
       {"zoom-client_zoom-client"}},
      {"0::/system.slice/snap.example.daemon.service", {"example_daemon"}},
      // cgroup v1 and v2 side by side: every line is read.
      {"12:pids:/user.slice/app-gnome-org.example.Call-1.scope\n0::/user.slice/app-gnome-org.example.Call-1.scope\n",
       {"org.example.Call", "gnome-org.example.Call"}},
  };
  // The comparison covers order and count, so the v1-and-v2 case shows that an id found on two
  // lines appears once.
  for (const auto& [file, ids] : cases) EXPECT_EQ(appIdsFromCgroup(file), ids) << file;
}

TEST(CgroupAppIds, OtherUnitsAndBrokenLinesGiveNothing) {
  // "snap.firefox.firefox-1.scope" fails the 36-character UUID check and has no "app-" prefix. A
  // hook's name splits into four dotted parts. "app-.scope" has no words. "app--1.scope" leaves an
  // empty word. "application-x" lacks "app-".
  for (const char* file : {"", "0::/", "0::/user.slice/user-1000.slice/session-2.scope",
                           "0::/user.slice/user-1000.slice/user@1000.service/app.slice/snap.firefox.firefox-1.scope",
                           "0::/app.slice/snap.firefox.hook.configure-2b6ac0a2-1f93-4c3e-9c4f-1c0f5d9e8a27.scope",
                           "0::/app.slice/snap.firefox-2b6ac0a2-1f93-4c3e-9c4f-1c0f5d9e8a27.scope",
                           "0::/system.slice/snapd.service",
                           "4:memory:/process_api/xyz\n0::/", "garbage without colons",
                           "0::/app.slice/app-.scope", "0::/app.slice/app--1.scope",
                           "0::/app.slice/application-x.scope"}) {
    EXPECT_EQ(appIdsFromCgroup(file), Ids{}) << file;
  }
}

}  // namespace
