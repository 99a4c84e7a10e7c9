/*
 * Stages the output in a mkdtemp directory beside it, removes that directory on destruction, and
 * commits with a single rename.
 */
#include "pdf/staged_output.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

StagedOutput::StagedOutput(std::string output) : output_(std::move(output)) {
  // For a bare file name rfind gives npos, and npos + 1 wraps to 0, so the pattern lands in the
  // current directory.
  std::string pattern = output_.substr(0, output_.rfind('/') + 1) + ".vantro-pdf-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    problem_ = output_ + ": " + std::strerror(errno);
    return;
  }
  directory_ = pattern;
}

StagedOutput::~StagedOutput() {
  std::error_code ignored;
  if (ok()) std::filesystem::remove_all(directory_, ignored);
}

bool StagedOutput::commit(const std::string& name) {
  if (!ok()) return false;
  if (std::rename(path(name).c_str(), output_.c_str()) == 0) return true;
  problem_ = output_ + ": " + std::strerror(errno);
  return false;
}
