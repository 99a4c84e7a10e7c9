#include "calls/input_watcher.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

void startInputWatcher(int fd, std::function<void()> atEnd) {
  std::thread([fd, atEnd = std::move(atEnd)] {
    char discarded[4096];
    for (;;) {
      const ssize_t n = ::read(fd, discarded, sizeof discarded);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    atEnd();
  }).detach();
}
