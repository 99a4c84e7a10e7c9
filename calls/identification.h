// Which application a recording client belongs to, decided once from the
// strongest evidence at hand, so that its id and its name always come from
// the same application. Platform-free: the process files and the desktop's
// applications come through their interfaces.
//
// The evidence, strongest first:
// 1. the id the audio system verified itself (a sandboxed app's portal id),
//    else the one in the process's Flatpak info file;
// 2. the process's own program, when an installed application runs it (by
//    its Exec line; a Windows program under Wine by its .exe); shells and
//    interpreters say nothing of the script they run and do not count;
// 3. the id the client announced;
// 4. the systemd unit its session started it in (app-…-<id>-….scope, a
//    snap's scope), which children inherit from a terminal or launcher: the
//    first of its ids that names an installed application.
// The name is that application's entry name, else the name the client
// announced, else the id, else "pid " and the process id.
//
// A process's files are read only under a process id that is the client's
// own in this system: the one the audio system saw at the client's
// connection, else the one the client gave unless the audio system knows
// the client to be sandboxed (its id is then the sandbox's own) or the
// process under that id runs another program than the client named (a pid
// from another pid namespace, or one reused since).
#pragma once

#include <cstdint>
#include <string>

#include "calls/audio_clients.h"
#include "calls/desktop_entries.h"
#include "calls/process_files.h"

struct Identity {
  std::string id;    // empty when nothing names an application
  std::string name;
  std::int32_t pid;  // the audio system's own process id, else the client's
};

Identity identify(const AudioProcess& client, ProcessFiles& files, DesktopEntries& entries);
