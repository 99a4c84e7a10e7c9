/*
 * Makes a uniquely named folder with mkdtemp under gtest's temporary folder. On destruction it
 * removes the folder and its contents, but only in the process that made it. scratchPath keeps one
 * such folder per process.
 */
#include "common/scratch_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

ScratchFolder::ScratchFolder() : owner_(getpid()) {
  std::string pattern = ::testing::TempDir() + "vantro-test.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
  root_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // A forked child inherits owner_ with the parent's pid, so its copy leaves the folder alone.
  if (getpid() != owner_) return;
  std::error_code ignored;  // nothing to do about a folder that will not go
  std::filesystem::remove_all(root_, ignored);
}

std::string ScratchFolder::path(const std::string& name) const { return root_ + "/" + name; }

std::string scratchPath(const std::string& name) {
  // A function-local static: made on the first call and destroyed at normal exit.
  static const ScratchFolder folder;
  return folder.path(name);
}
