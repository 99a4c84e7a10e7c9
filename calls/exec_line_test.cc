/*
 * Checks programOfExec on Exec lines already split into words, and the two Wine helpers it relies
 * on, isWineLoader and windowsProgramName, case by case against the expected strings.
 */
#include "calls/exec_line.h"

#include <gtest/gtest.h>

#include "calls/wine_programs.h"

namespace {

using Words = std::vector<std::string>;

// Exec lines of real desktop entries, split into words as GIO splits them.
TEST(ExecLine, TheProgramThroughEnvAndTheWindowsProgramUnderWine) {
  struct Case {
    Words words;
    const char* program;
    const char* windowsProgram;
  };
  // Only env is looked through: "/usr/bin/env python3 …" gives python3, while "flatpak run …"
  // stays flatpak. Under Wine, start.exe is skipped for the .exe after it, a .lnk gives no Windows
  // program, and App.EXE comes out lower-cased.
  const Case cases[] = {
      {{"true", "%U"}, "true", ""},
      {{"/usr/bin/zoom", "%U"}, "/usr/bin/zoom", ""},
      // Snap's entries
      {{"env", "BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/firefox_firefox.desktop",
        "/snap/bin/firefox", "%u"},
       "/snap/bin/firefox", ""},
      {{"env", "-u", "GTK_MODULES", "GDK_BACKEND=x11", "/opt/app/app"}, "/opt/app/app", ""},
      {{"env", "-i", "--", "/usr/bin/app"}, "/usr/bin/app", ""},
      {{"/usr/bin/env", "python3", "/opt/tool.py"}, "python3", ""},
      {{"flatpak", "run", "--branch=stable", "--arch=x86_64", "--command=zoom", "us.zoom.Zoom"}, "flatpak", ""},
      // Wine's winemenubuilder: through start.exe to the program, or to a link
      {{"env", "WINEPREFIX=/home/user/.wine", "wine", "C:\\windows\\command\\start.exe", "/Unix",
        "/home/user/.wine/dosdevices/c:/winbox.exe"},
       "wine", "winbox.exe"},
      {{"env", "WINEPREFIX=/home/user/.wine", "wine",
        "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Zoom\\Zoom.lnk"},
       "wine", ""},
      {{"wine-stable", "C:\\Program Files\\App\\App.EXE"}, "wine-stable", "app.exe"},
      // nothing that can be told
      {{"env", "-S", "app --flag"}, "", ""},
      {{"env", "FOO=1"}, "", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    const ExecProgram exec = programOfExec(c.words);
    // Labels a failure with the line's first word, since several lines start with env.
    const std::string line = c.words.empty() ? "" : c.words.front() + " …";
    EXPECT_EQ(exec.program, c.program) << line;
    EXPECT_EQ(exec.windowsProgram, c.windowsProgram) << line;
  }
}

TEST(ExecLine, WineLoadersAndWindowsProgramNames) {
  for (const char* path : {"wine", "/usr/bin/wine64", "/usr/lib/wine/wine64-preloader", "wine-stable"}) {
    EXPECT_TRUE(isWineLoader(path)) << path;
  }
  // Wine's programs that are not its loader, and a name that merely ends in "wine", do not count.
  for (const char* path : {"wineserver", "/usr/bin/winecfg", "/opt/wine/bin/notwine", ""}) {
    EXPECT_FALSE(isWineLoader(path)) << path;
  }
  // A bare ".exe" has no name to give, and paths that are not an .exe give none either.
  const std::pair<const char*, const char*> names[] = {
      {"C:\\Program Files\\Zoom\\bin\\ZOOM.EXE", "zoom.exe"},
      {"/home/u/.wine/drive_c/App/App.exe", "app.exe"},
      {"Teams.exe", "teams.exe"},
      {".exe", ""},
      {"C:\\notes.txt", ""},
      {"", ""},
  };
  for (const auto& [path, name] : names) EXPECT_EQ(windowsProgramName(path), name) << path;
}

}  // namespace
