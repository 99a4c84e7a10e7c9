#include "calls/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Puts /dev/null on `fd`.
void nullOn(int fd) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || null == fd) return;  // `fd` was the lowest free descriptor
  ::dup2(null, fd);
  ::close(null);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's report is a test failure that must be read: it goes to a
// copy of the stderr the program was started with.
void keepSanitizerReports() {
  if (!isOpen(STDERR_FILENO)) return;
  const int reports = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (reports >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<long>(reports)));
}
#else
void keepSanitizerReports() {}
#endif

}  // namespace

void settleStandardStreams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (!isOpen(fd)) nullOn(fd);
  }
  keepSanitizerReports();
  nullOn(STDERR_FILENO);
}
