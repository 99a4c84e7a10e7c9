// The process files under /proc. Every file is opened without blocking and
// read only when it is a regular file: a process decides what its own root
// holds, so .flatpak-info may be a FIFO or a device that would block a plain
// open or read for ever.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "calls/process_files.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// At most kProcessFileLimit bytes of the regular file at `path`; "" for
// anything else. /proc's own files count as regular files.
std::string readRegularFile(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status;
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return "";
  std::string text;
  char buffer[4096];
  while (text.size() < kProcessFileLimit) {
    const ssize_t n = ::read(file.get(), buffer, std::min(sizeof buffer, kProcessFileLimit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

class ProcFiles final : public ProcessFiles {
 public:
  explicit ProcFiles(std::string procRoot) : procRoot_(std::move(procRoot)) {}

  std::string executable(std::int32_t pid) override {
    if (pid <= 0) return "";
    char target[4096];
    const ssize_t n = ::readlink(path(pid, "exe").c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return "";  // unreadable, or cut short
    return std::string(target, static_cast<std::size_t>(n));
  }
  std::string cgroup(std::int32_t pid) override { return read(pid, "cgroup"); }
  std::string flatpakInfo(std::int32_t pid) override { return read(pid, "root/.flatpak-info"); }
  std::string commandLine(std::int32_t pid) override { return read(pid, "cmdline"); }

 private:
  std::string path(std::int32_t pid, const char* item) const {
    return procRoot_ + "/" + std::to_string(pid) + "/" + item;
  }
  std::string read(std::int32_t pid, const char* item) const { return pid > 0 ? readRegularFile(path(pid, item)) : ""; }

  const std::string procRoot_;
};

}  // namespace

std::unique_ptr<ProcessFiles> makeProcFiles(std::string procRoot) {
  return std::make_unique<ProcFiles>(std::move(procRoot));
}
