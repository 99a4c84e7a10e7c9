// The desktop entries through GIO's real index, on entries of the test's
// own (XDG_DATA_HOME; the system's folders are left out).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "calls/desktop_entries.h"

namespace {

namespace fs = std::filesystem;

// Creates the parent folders, including the nested applications/wine/Programs/Zoom folder.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + extra + "Exec=" + exec + "\n";
}

// One temporary tree per suite; each test builds its own entries object on it.
class GioDesktopEntriesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("vantro-calls-entries-" + std::to_string(::getpid())));
    const fs::path apps = *root_ / "data" / "applications";
    write(apps / "org.example.Zoomish.desktop",
          entry("Zoomish Meeting", "true %U", "Name[de]=Zoomisch Besprechung\n"));
    write(apps / "org.example.Native.desktop", entry("Native Call", "sleep 1"));
    // GNOME's own entries carry a long name for its overview.
    write(apps / "org.example.Long.desktop", entry("Long", "tac", "X-GNOME-FullName=Long Application Name\n"));
    // Snap's entries start the program through env.
    write(apps / "zoom-client_zoom-client.desktop",
          entry("Zoom Client", "env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/"
                               "zoom-client_zoom-client.desktop /usr/bin/nl %U"));
    // As Wine's winemenubuilder writes them (under applications/wine/).
    write(apps / "wine" / "Programs" / "WinBox.desktop",
          entry("WinBox",
                "env WINEPREFIX=\"/home/user/.wine\" wine C:\\\\\\\\windows\\\\\\\\command\\\\\\\\start.exe /Unix "
                "/home/user/.wine/dosdevices/c:/winbox.exe",
                "StartupNotify=true\nStartupWMClass=winbox.exe\n"));
    // Backslashes are written doubled twice, once for the key file and once for the shell-style
    // split of Exec, so the words keep single backslashes and the escaped spaces keep "Start Menu"
    // and "Zoom Workplace.lnk" whole; as the Exec line names only a .lnk, StartupWMClass alone
    // gives zoom.exe.
    write(apps / "wine" / "Programs" / "Zoom" / "Zoom Workplace.desktop",
          entry("Zoom Workplace",
                "env WINEPREFIX=\"/home/user/.wine\" wine C:\\\\\\\\ProgramData\\\\\\\\Microsoft\\\\\\\\Windows"
                "\\\\\\\\Start\\\\ Menu\\\\\\\\Programs\\\\\\\\Zoom\\\\\\\\Zoom\\\\ Workplace.lnk",
                "StartupWMClass=zoom.exe\n"));
    // XDG_DATA_DIRS points at this empty folder, so no system entry competes with the test's own.
    fs::create_directories(*root_ / "system");
    // Set before GLib first reads them, which it does once per process.
    ::setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (*root_ / "system").c_str(), 1);
    // Clearing these leaves LANG alone to choose the locale of entry names.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
    ::setenv("LANG", "C", 1);
  }

  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }

  static fs::path* root_;
  // Created per test, after SetUpTestSuite has set the environment GLib reads.
  std::unique_ptr<DesktopEntries> entries = makeGioDesktopEntries();
};

fs::path* GioDesktopEntriesTest::root_ = nullptr;

MATCHER_P2(IsEntry, id, name, "") { return arg && arg->id == id && arg->name == name; }

// Long's X-GNOME-FullName is passed over for its Name, and the entry under
// applications/wine/Programs gets its subfolders joined by "-" into its id.
TEST_F(GioDesktopEntriesTest, ByIdWithItsNameNotGnomesFullName) {
  EXPECT_THAT(entries->withId("org.example.Zoomish"), IsEntry("org.example.Zoomish", "Zoomish Meeting"));
  EXPECT_THAT(entries->withId("org.example.Long"), IsEntry("org.example.Long", "Long"));
  EXPECT_THAT(entries->withId("wine-Programs-WinBox"), IsEntry("wine-Programs-WinBox", "WinBox"));
  // The empty id and one containing "/" are turned away before GIO is asked, so no path can name
  // an entry.
  for (const char* id : {"org.example.NotInstalled", "", "../applications/org.example.Zoomish"}) {
    EXPECT_EQ(entries->withId(id), std::nullopt) << id;
  }
}

TEST_F(GioDesktopEntriesTest, ByTheProgramItsExecLineStarts) {
  // Made canonical because the index keys on the real path of the program found in PATH.
  EXPECT_THAT(entries->runningProgram(fs::canonical("/bin/sleep")), IsEntry("org.example.Native", "Native Call"));
  // A launcher that starts a binary of the same name elsewhere.
  EXPECT_THAT(entries->runningProgram("/opt/native/sleep"), IsEntry("org.example.Native", "Native Call"));
  // Through env, as Snap's entries start theirs.
  EXPECT_THAT(entries->runningProgram(fs::canonical("/usr/bin/nl")),
              IsEntry("zoom-client_zoom-client", "Zoom Client"));
  // env is looked through and never indexed as a program, and cat has no entry.
  EXPECT_EQ(entries->runningProgram("/usr/bin/env"), std::nullopt);
  EXPECT_EQ(entries->runningProgram("/usr/bin/cat"), std::nullopt);
  // Wine runs every Windows program: its loader names none of them.
  EXPECT_EQ(entries->runningProgram("/usr/bin/wine"), std::nullopt);
}

TEST_F(GioDesktopEntriesTest, WindowsProgramsByTheirExe) {
  // WinBox matches through the .exe after start.exe in its Exec line and through its
  // StartupWMClass, Zoom Workplace only through StartupWMClass; the nested id keeps its space.
  EXPECT_THAT(entries->runningWindowsProgram("winbox.exe"), IsEntry("wine-Programs-WinBox", "WinBox"));
  EXPECT_THAT(entries->runningWindowsProgram("zoom.exe"), IsEntry("wine-Programs-Zoom-Zoom Workplace", "Zoom Workplace"));
  // Wine's start.exe is never indexed, and notepad.exe has no entry.
  EXPECT_EQ(entries->runningWindowsProgram("start.exe"), std::nullopt);
  EXPECT_EQ(entries->runningWindowsProgram("notepad.exe"), std::nullopt);
}

TEST_F(GioDesktopEntriesTest, AnApplicationInstalledWhileRunningIsFound) {
  // tail has no entry until one is written below; its path is canonical since the index keys on
  // real paths.
  const std::string program = fs::canonical("/usr/bin/tail");
  EXPECT_EQ(entries->runningProgram(program), std::nullopt);
  write(*root_ / "data" / "applications" / "org.example.Late.desktop", entry("Late Arrival", "tail"));
  // GIO notices the new entry on its own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each lookup first runs GLib's default main context, which delivers GIO's change report and
  // drops the cached index; polling gives GIO up to 30 s.
  while (!entries->runningProgram(program) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(entries->runningProgram(program), IsEntry("org.example.Late", "Late Arrival"));
  // withId reads the entry file directly, so it finds the new entry too.
  EXPECT_THAT(entries->withId("org.example.Late"), IsEntry("org.example.Late", "Late Arrival"));
}

// Each lookup reads the entry afresh in the current locale; Native has no Name[de] and keeps its
// Name, and LANG returns to C for later tests.
TEST_F(GioDesktopEntriesTest, TheNameFollowsTheProcessLocale) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_THAT(entries->withId("org.example.Zoomish"), IsEntry("org.example.Zoomish", "Zoomisch Besprechung"));
  EXPECT_THAT(entries->withId("org.example.Native"), IsEntry("org.example.Native", "Native Call"));
  ::setenv("LANG", "C", 1);
  EXPECT_THAT(entries->withId("org.example.Zoomish"), IsEntry("org.example.Zoomish", "Zoomish Meeting"));
}

}  // namespace
