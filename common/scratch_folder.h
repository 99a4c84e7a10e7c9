// A test process's own folder for the files its tests make.
//
// Tests write sample files, captured streams and the like. Made straight in
// the temporary folder, a file is left there whenever a test forgets it or
// fails before removing it, and a CI machine's disk fills a run at a time.
// Made in a scratch folder, they all go when the process ends.
#pragma once

#include <sys/types.h>

#include <string>

// A new folder under the test temporary folder (TMPDIR, or /tmp), removed
// with everything in it when the object is destroyed. Only the process that
// made it removes it: a forked child that exits leaves it to its parent.
class ScratchFolder {
 public:
  // Throws std::system_error when the folder cannot be made.
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The path of `name`, a plain file name, in the folder.
  std::string path(const std::string& name) const;

 private:
  std::string root_;
  pid_t owner_;
};

// The path of `name` in the process's scratch folder, which is made on first
// use and removed when the process exits normally.
std::string scratchPath(const std::string& name);
