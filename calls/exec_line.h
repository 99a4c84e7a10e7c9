// What a desktop entry's Exec line starts: the program, looked through the
// launchers that only set up its environment, and for Wine's desktop
// entries the Windows program.
#pragma once

#include <string>
#include <vector>

struct ExecProgram {
  // The program as the line names it: a path, or a name to look up in
  // PATH; empty when the line names none that can be told.
  std::string program;
  // When the program is Wine's loader: the .exe it is told to run, as
  // windowsProgramName() gives it; else empty. Wine's own start.exe, which
  // only opens the next argument, does not count.
  std::string windowsProgram;
};

// The program of an Exec line split into its words. "env" with its options
// and VAR=value assignments ("env BAMF_DESKTOP_FILE_HINT=… /snap/bin/x",
// "env WINEPREFIX=… wine …") is looked through.
ExecProgram programOfExec(const std::vector<std::string>& words);
