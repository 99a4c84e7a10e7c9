#include "pdf/staged_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

StagedOutput::StagedOutput(std::string output) : output_(std::move(output)) {
  const auto slash = output_.rfind('/');
  const std::string directory = output_.substr(0, slash + 1);
  const std::string name = output_.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    const std::string candidate = directory + "." + name + "." + suffix + ".tmp";
    // Mode 0666 less the umask, as any newly written output would get.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temporary_ = candidate;
      return;
    }
    if (errno != EEXIST) {
      problem_ = output_ + ": " + std::strerror(errno);
      return;
    }
  }
  problem_ = output_ + ": no free temporary name beside it";
}

StagedOutput::~StagedOutput() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool StagedOutput::commit() {
  if (temporary_.empty()) return false;
  const bool renamed = ::rename(temporary_.c_str(), output_.c_str()) == 0;
  if (!renamed) {
    problem_ = output_ + ": " + std::strerror(errno);
    ::unlink(temporary_.c_str());
  }
  temporary_.clear();
  return renamed;
}
