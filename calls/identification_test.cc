/*
 * Tests identify() against scripted process files and desktop entries rather than the real system.
 * Each table case puts one scripted process under the pid the decision reads, runs identify(), and
 * checks id, name and pid separately. The cases cover each rung of the evidence order and how a
 * weaker rung yields to a stronger one. Two further tests check that a verified id leads to no
 * process-file reads at all, and that Flatpak info counts only the name in its [Application]
 * group.
 */
#include "calls/identification.h"

#include <gtest/gtest.h>

#include "calls/scripted_desktop_entries.h"
#include "calls/scripted_process_files.h"

namespace {

using namespace std::string_literals;

// A cgroup line under the user's app.slice; kTerminalScope ends it in a terminal's scope, so a
// case can stand for a program that inherited the terminal's unit.
const std::string kSlice = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
const std::string kTerminalScope = kSlice + "app-gnome-org.gnome.Terminal-4011.scope\n";

// Applications as a GNOME desktop with Flatpak, Snap and Wine has them.
class IdentificationTest : public ::testing::Test {
 protected:
  // Fixture maps: names go from entry id to entry name, programs from an executable path to an
  // entry id, and windowsPrograms from an .exe name to an entry id.
  IdentificationTest() {
    entries.names = {
        {"org.gnome.Terminal", "Terminal"},
        {"org.example.Recorder", "Sound Recorder"},
        {"org.example.Zoomish", "Zoomish Meeting"},
        {"org.example.Meeting", "Meeting"},
        {"us.zoom.Zoom", "Zoom"},
        {"firefox_firefox", "Firefox"},
        {"wine-Programs-Zoom-Zoom Workplace", "Zoom Workplace"},
    };
    // Keyed by the path the process's program link shows, so a case's first ScriptedProcess field
    // must match a key exactly, or end with " (deleted)" after it.
    entries.programs = {
        {"/usr/bin/pw-cat", "org.example.Recorder"},  // Exec=pw-record, a link to pw-cat
        {"/usr/libexec/gnome-terminal-server", "org.gnome.Terminal"},
        {"/opt/meeting/meeting", "org.example.Meeting"},
    };
    // The Wine case's command line spells "Zoom.exe" yet expects this entry, so the lookup finds
    // the lower-case key.
    entries.windowsPrograms = {{"zoom.exe", "wine-Programs-Zoom-Zoom Workplace"}};
  }

  ScriptedProcessFiles files;
  ScriptedDesktopEntries entries;
};

// Arguments in this order: pid, socketPid, verifiedAppId, announcedId, announcedName, binary; the
// leading 1 fills the struct's first field.
AudioProcess client(std::int32_t pid, std::int32_t socketPid, std::string verifiedAppId, std::string announcedId,
                    std::string announcedName, std::string binary) {
  return AudioProcess{1, pid, socketPid, std::move(verifiedAppId), std::move(announcedId), std::move(announcedName),
                      std::move(binary)};
}

TEST_F(IdentificationTest, OneDecisionFromTheStrongestEvidence) {
  struct Case {
    const char* what;
    AudioProcess client;
    ScriptedProcess process;  // under the pid the decision reads
    // Identity has no equality operator here, so the loop compares its three fields one by one.
    Identity expected;
  };
  // Traced: for arecord, socketPid 4101 makes the process its own, /usr/bin/aplay has no program
  // entry and no id was announced, so the terminal scope's id names it. For "Meet" on PulseAudio,
  // the file name "meet" differs from gnome-terminal-server, so nothing under pid 7 counts and the
  // name is the announced one. For "nothing known", pid 0 reads nothing and gives "pid 0".
  const Case cases[] = {
      {"pw-record started in a terminal: its own program has an entry; the terminal's scope is inherited",
       client(0, 4100, "", "", "pw-record", "pw-cat"), {"/usr/bin/pw-cat", kTerminalScope, "", ""},
       {"org.example.Recorder", "Sound Recorder", 4100}},
      {"arecord started in a terminal, without an entry of its own: the terminal that started it",
       client(0, 4101, "", "", "PipeWire ALSA [aplay]", "aplay"), {"/usr/bin/aplay", kTerminalScope, "", ""},
       {"org.gnome.Terminal", "Terminal", 4101}},
      {"a program that announces its own id inside a terminal's scope: its id and its name",
       client(4102, 0, "", "org.example.Zoomish", "zoomish-bin", "zoomish"),
       {"/opt/zoomish/zoomish", kTerminalScope, "", ""}, {"org.example.Zoomish", "Zoomish Meeting", 4102}},
      {"an announced id that is not installed, inside a terminal's scope: still not the terminal",
       client(4103, 0, "", "org.example.Tool", "Tool", "tool"), {"/usr/bin/tool", kTerminalScope, "", ""},
       {"org.example.Tool", "Tool", 4103}},
      {"a program with its own entry that announces another id: its own entry",
       client(4104, 0, "", "org.example.Zoomish", "meeting", "meeting"), {"/opt/meeting/meeting", "", "", ""},
       {"org.example.Meeting", "Meeting", 4104}},
      {"its program replaced on disk by an upgrade: matched as it was",
       client(4105, 0, "", "", "meeting", "meeting"), {"/opt/meeting/meeting (deleted)", kTerminalScope, "", ""},
       {"org.example.Meeting", "Meeting", 4105}},
      {"a Flatpak app through pipewire-pulse: the server's verified id names the entry",
       client(2, 0, "us.zoom.Zoom", "", "ZOOM VoiceEngine", "zoom"), {}, {"us.zoom.Zoom", "Zoom", 2}},
      {"a Flatpak app as a native PipeWire client: the socket's pid, the sandbox's info file",
       client(3, 5200, "", "", "Zoom", "zoom"),
       {"/app/zoom/zoom", kSlice + "app-flatpak-us.zoom.Zoom-5200.scope\n",
        "[Application]\nname=us.zoom.Zoom\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n\n"
        "[Instance]\ninstance-id=1203385519\n",
        ""},
       {"us.zoom.Zoom", "Zoom", 5200}},
      {"a verified id that is not installed: the id, and the name the client gave",
       client(5, 0, "org.example.Sandboxed", "", "Sandboxed", "sandboxed"), {}, {"org.example.Sandboxed", "Sandboxed", 5}},
      {"a sandboxed app on PulseAudio: its sandbox pid names a host process that runs another program",
       client(7, 0, "", "", "Meet", "meet"), {"/usr/libexec/gnome-terminal-server", kTerminalScope, "", ""},
       {"", "Meet", 7}},
      {"Firefox from Snap: its snap's scope names the entry",
       client(4106, 0, "", "", "Firefox", "firefox"),
       {"/snap/firefox/3836/usr/lib/firefox/firefox",
        kSlice + "snap.firefox.firefox-2b6ac0a2-1f93-4c3e-9c4f-1c0f5d9e8a27.scope\n", "", ""},
       {"firefox_firefox", "Firefox", 4106}},
      {"a Windows program under Wine: the .exe it runs",
       client(4107, 0, "", "", "wine64-preloader", "wine64-preloader"),
       {"/usr/lib/wine/wine64-preloader", kTerminalScope, "", "C:\\Program Files\\Zoom\\bin\\Zoom.exe\0--silent\0"s},
       {"wine-Programs-Zoom-Zoom Workplace", "Zoom Workplace", 4107}},
      {"a Python script: the interpreter tells nothing, the session scope neither",
       client(4108, 0, "", "", "Dictation", "python3.11"),
       {"/usr/bin/python3.11", "0::/user.slice/user-1000.slice/session-2.scope\n", "", ""}, {"", "Dictation", 4108}},
      {"a process gone before its files were read: what the client said",
       client(4109, 0, "", "", "Quick Recorder", "parecord"), {}, {"", "Quick Recorder", 4109}},
      {"nothing known at all", client(0, 0, "", "", "", ""), {}, {"", "pid 0", 0}},
  };
  for (const Case& c : cases) {
    // Cleared per case, so a process left by an earlier case can never answer under this case's
    // pid.
    files.processes.clear();
    // The same pid choice identify() makes: the socket pid when positive, else the client's.
    files.processes[c.client.socketPid > 0 ? c.client.socketPid : c.client.pid] = c.process;
    const Identity identity = identify(c.client, files, entries);
    EXPECT_EQ(identity.id, c.expected.id) << c.what;
    EXPECT_EQ(identity.name, c.expected.name) << c.what;
    EXPECT_EQ(identity.pid, c.expected.pid) << c.what;
  }
}

// The verified id returns before any read, so the host's pid 2, with another program and another
// Flatpak id, cannot sway the result; an empty read record proves no file was opened.
TEST_F(IdentificationTest, ASandboxPidIsNeverLookedUpOnTheHost) {
  // Process 2 on the host is someone else; the client's 2 is its sandbox's.
  files.processes[2] = {"/usr/libexec/gnome-terminal-server", kTerminalScope, "[Application]\nname=org.other\n", ""};
  const Identity identity = identify(client(2, 0, "us.zoom.Zoom", "", "Zoom", "zoom"), files, entries);
  EXPECT_EQ(identity.id, "us.zoom.Zoom");
  EXPECT_TRUE(files.read.empty());
}

TEST_F(IdentificationTest, FlatpakInfoIsReadByItsApplicationGroupOnly) {
  // Second case: a name in [Instance] is skipped, and spaces and a trailing \r around key and
  // value are trimmed. Fourth: a name before any group header does not count.
  const std::pair<const char*, const char*> cases[] = {
      {"[Application]\nname=us.zoom.Zoom\n", "us.zoom.Zoom"},
      {"[Instance]\nname=not.this\n[Application]\nruntime=x\n name = us.zoom.Zoom \r\n", "us.zoom.Zoom"},
      {"[Instance]\nname=not.this\n", ""},
      {"name=us.zoom.Zoom\n", ""},
      {"", ""},
  };
  for (const auto& [info, id] : cases) {
    files.processes[9] = {"/app/bin/x", "", info, ""};
    // A socket pid of 9 makes the process the client's without comparing binaries, so the Flatpak
    // info is read; /app/bin/x has no entry and the cgroup is empty, so the id is the info's or
    // empty.
    EXPECT_EQ(identify(client(9, 9, "", "", "X", "x"), files, entries).id, id) << info;
  }
}

}  // namespace
