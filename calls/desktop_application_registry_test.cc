// The registry against GIO's real desktop-entry index, on entries of the
// test's own (XDG_DATA_HOME; the system's folders are left out) and a fake
// /proc tree that gives each process what it needs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include "calls/application_registry.h"

namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, so entries and fake /proc files can go into folders
// that do not exist yet; an existing file is overwritten.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A minimal desktop entry; `extra` lands between Name and Exec, so a Name[de] line passed as
// `extra` gives the entry a German name.
std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + extra + "Exec=" + exec + "\n";
}

// One temporary tree per suite, named after the process id; each test builds its own registry on
// it.
class DesktopApplicationRegistryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("vantro-calls-registry-" + std::to_string(::getpid())));
    const fs::path apps = *root_ / "data" / "applications";
    write(apps / "org.example.Zoomish.desktop",
          entry("Zoomish Meeting", "true %U", "Name[de]=Zoomisch Besprechung\n"));
    write(apps / "org.example.Flat.desktop", entry("Flat App", "true"));
    write(apps / "org.example.Scoped.desktop", entry("Scoped App", "true"));
    write(apps / "org.example.Native.desktop", entry("Native Call", "sleep 1"));
    write(apps / "org.example.Script.desktop", entry("Shell Script", "sh -c true"));
    // An empty folder as XDG_DATA_DIRS keeps the machine's own installed applications out of every
    // lookup.
    fs::create_directories(*root_ / "system");
    // Set before GLib first reads them, which it does once per process.
    ::setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (*root_ / "system").c_str(), 1);
    // GLib prefers LANGUAGE, LC_ALL and LC_MESSAGES over LANG, so clearing them leaves LANG alone
    // to pick the locale of entry names.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
    ::setenv("LANG", "C", 1);
  }

  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }

  // Gives process `pid` of the fake tree a Flatpak info file, a cgroup file
  // or an executable.
  static fs::path proc(std::int32_t pid) { return *root_ / "proc" / std::to_string(pid); }
  // The registry takes the Flatpak app id from the [Application] name key of this file under the
  // process's root/.
  static void flatpak(std::int32_t pid, const std::string& appId) {
    write(proc(pid) / "root" / ".flatpak-info", "[Application]\nname=" + appId + "\nruntime=runtime/x\n");
  }
  // A cgroup v2 line of a systemd user unit; the unit's name carries the application id, as in
  // app-gnome-<id>-<n>.scope.
  static void cgroup(std::int32_t pid, const std::string& unit) {
    write(proc(pid) / "cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit + "\n");
  }
  static void executable(std::int32_t pid, const std::string& program) {
    fs::create_directories(proc(pid));
    // create_symlink throws when the link already exists, so an earlier link is removed first.
    fs::remove(proc(pid) / "exe");
    fs::create_symlink(program, proc(pid) / "exe");
  }

  std::optional<RunningApplication> lookUp(std::int32_t pid, const std::string& announcedId = "") {
    return registry->applicationFor(pid, announcedId);
  }

  static fs::path* root_;
  // Built per test, after SetUpTestSuite has set root_, on the fake proc folder in place of /proc.
  std::unique_ptr<ApplicationRegistry> registry = makeDesktopApplicationRegistry((*root_ / "proc").string());
};

fs::path* DesktopApplicationRegistryTest::root_ = nullptr;

MATCHER_P2(IsApplication, id, name, "") { return arg && arg->bundleIdentifier == id && arg->localizedName == name; }

// Pid 10 has only a Flatpak file, 11 only a cgroup, 12 only an executable matching Native's Exec
// "sleep 1", and 13 nothing at all, so its announced id decides.
TEST_F(DesktopApplicationRegistryTest, EachWayOfFindingTheApplication) {
  flatpak(10, "org.example.Flat");
  cgroup(11, "app-gnome-org.example.Scoped-4242.scope");
  executable(12, "/bin/sleep");
  EXPECT_THAT(lookUp(10), IsApplication("org.example.Flat", "Flat App"));
  EXPECT_THAT(lookUp(11), IsApplication("org.example.Scoped", "Scoped App"));
  EXPECT_THAT(lookUp(12), IsApplication("org.example.Native", "Native Call"));
  EXPECT_THAT(lookUp(13, "org.example.Zoomish"), IsApplication("org.example.Zoomish", "Zoomish Meeting"));
  // Without a process to read, the announced id still counts.
  EXPECT_THAT(lookUp(0, "org.example.Zoomish"), IsApplication("org.example.Zoomish", "Zoomish Meeting"));
}

// Candidates go Flatpak info, cgroup unit, announced id, executable; a candidate without an
// installed entry passes to the next.
TEST_F(DesktopApplicationRegistryTest, TheFirstCandidateWithAnEntryWins) {
  flatpak(20, "org.example.Flat");
  cgroup(20, "app-org.example.Scoped-1.scope");
  executable(20, "/bin/sleep");
  EXPECT_THAT(lookUp(20, "org.example.Zoomish"), IsApplication("org.example.Flat", "Flat App"));

  flatpak(21, "org.example.NotInstalled");  // no entry: the next candidate
  cgroup(21, "app-org.example.Scoped-1.scope");
  EXPECT_THAT(lookUp(21, "org.example.Zoomish"), IsApplication("org.example.Scoped", "Scoped App"));

  // The session scope names no application, so the announced id wins over the executable, and
  // /bin/sleep decides only when that id has no entry.
  cgroup(22, "session-2.scope");
  executable(22, "/bin/sleep");
  EXPECT_THAT(lookUp(22, "org.example.Zoomish"), IsApplication("org.example.Zoomish", "Zoomish Meeting"));
  EXPECT_THAT(lookUp(22, "org.example.NotInstalled"), IsApplication("org.example.Native", "Native Call"));
}

TEST_F(DesktopApplicationRegistryTest, ALauncherThatStartsABinaryElsewhereMatchesByFileName) {
  // /usr/bin/sleep is the entry's program; the process runs another "sleep".
  write(*root_ / "opt" / "native" / "sleep", "");
  // The link's real path is not the program GIO finds for "sleep", so only the file name ties it
  // to Native.
  executable(40, (*root_ / "opt" / "native" / "sleep").string());
  EXPECT_THAT(lookUp(40), IsApplication("org.example.Native", "Native Call"));
}

TEST_F(DesktopApplicationRegistryTest, AnApplicationInstalledWhileRunningIsFound) {
  executable(41, "/usr/bin/tac");
  EXPECT_EQ(lookUp(41), std::nullopt);
  write(*root_ / "data" / "applications" / "org.example.Late.desktop", entry("Late Arrival", "tac"));
  // GIO notices the new entry on its own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 20 ms for at most 30 s; the check after the loop reports a timeout.
  while (!lookUp(41) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_THAT(lookUp(41), IsApplication("org.example.Late", "Late Arrival"));
}

TEST_F(DesktopApplicationRegistryTest, ProcessesThatAreNoApplication) {
  executable(30, "/bin/sh");  // an entry runs sh, but so does every shell script
  executable(31, "/bin/cat");
  EXPECT_EQ(lookUp(30), std::nullopt);
  EXPECT_EQ(lookUp(31), std::nullopt);
  EXPECT_EQ(lookUp(32), std::nullopt);  // no such process
  EXPECT_EQ(lookUp(0), std::nullopt);
  // An id containing "/" is refused rather than taken as a path, even a path that leads to an
  // installed entry.
  EXPECT_EQ(lookUp(-1, "../applications/org.example.Flat"), std::nullopt);
  EXPECT_EQ(lookUp(33, "org.example.NotInstalled"), std::nullopt);
}

// Names are read afresh on each lookup, so changing LANG between lookups changes them; LANG goes
// back to C for the tests that follow.
TEST_F(DesktopApplicationRegistryTest, TheNameFollowsTheProcessLocale) {
  ::setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_THAT(lookUp(0, "org.example.Zoomish"), IsApplication("org.example.Zoomish", "Zoomisch Besprechung"));
  // Flat has no Name[de], so it keeps its plain Name.
  EXPECT_THAT(lookUp(0, "org.example.Flat"), IsApplication("org.example.Flat", "Flat App"));
  ::setenv("LANG", "C", 1);
  EXPECT_THAT(lookUp(0, "org.example.Zoomish"), IsApplication("org.example.Zoomish", "Zoomish Meeting"));
}

}  // namespace
