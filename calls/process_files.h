// The files the operating system keeps for each running process, as
// vantro-calls reads them to tell which application a process belongs to.
// One real implementation on /proc (proc_files.cc); tests script their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The most any one read takes of a file; what lies beyond is left unread.
inline constexpr std::size_t kProcessFileLimit = 64 * 1024;

class ProcessFiles {
 public:
  ProcessFiles() = default;
  ProcessFiles(const ProcessFiles&) = delete;
  ProcessFiles& operator=(const ProcessFiles&) = delete;
  virtual ~ProcessFiles() = default;

  // Each returns what one file of process `pid` holds, or "" when it cannot
  // be read (no such process, no permission, pid not above 0). Only regular
  // files are read, at most kProcessFileLimit bytes of them, and no call
  // waits on what a file is (a FIFO, a device), so a process cannot stop
  // its caller. Call from one thread at a time (vantro-calls: the main
  // thread).

  // The path of the program the process runs, as the kernel gives it: with
  // " (deleted)" after it once the file has been removed or replaced.
  virtual std::string executable(std::int32_t pid) = 0;
  // Its control groups, one "hierarchy:controllers:path" line each.
  virtual std::string cgroup(std::int32_t pid) = 0;
  // The .flatpak-info file at the root of its file system, which Flatpak
  // puts in every sandbox.
  virtual std::string flatpakInfo(std::int32_t pid) = 0;
  // Its arguments, each followed by a NUL byte.
  virtual std::string commandLine(std::int32_t pid) = 0;
};

// The files under `procRoot`, the folder with one folder per process id.
std::unique_ptr<ProcessFiles> makeProcFiles(std::string procRoot = "/proc");
