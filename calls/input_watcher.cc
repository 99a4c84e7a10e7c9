#include "calls/input_watcher.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

void startInputWatcher(int fd, std::function<void()> atEnd) {
  std::thread([fd, atEnd = std::move(atEnd)] {
    char discarded[4096];
    for (;;) {
      const ssize_t n = ::read(fd, discarded, sizeof discarded);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      // A descriptor in non-blocking mode that is open and empty: wait
      // until there is something to read or the writer has gone.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd input{fd, POLLIN, 0};
        if (::poll(&input, 1, -1) >= 0 || errno == EINTR) continue;
      }
      break;
    }
    atEnd();
  }).detach();
}
