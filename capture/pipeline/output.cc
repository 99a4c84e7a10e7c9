/*
 * Interleaves microphone and system samples into 16-bit stereo frames and writes them out. poll
 * waits whenever the descriptor would block.
 */
#include "capture/pipeline/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace Output {

void interleave(std::span<const float> mic, std::span<const float> system, std::span<std::int16_t> into) {
  for (std::size_t i = 0; i < mic.size(); ++i) {
    into[2 * i] = toPcm(mic[i]);
    into[2 * i + 1] = toPcm(system[i]);
  }
}

bool write(std::span<const std::int16_t> block, int fd, const std::atomic<bool>* giveUp) {
  const char* bytes = reinterpret_cast<const char*>(block.data());
  const std::size_t total = block.size_bytes();
  std::size_t done = 0;
  while (done < total) {
    const ssize_t n = ::write(fd, bytes + done, total - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;  // nothing accepted
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd writable{fd, POLLOUT, 0};
      // Timeout -1 waits indefinitely; an interrupted poll retries the write.
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) break;
    } else if (errno != EINTR) {
      break;
    }
    // Checked only after a write that failed or would block, so steady successful writes never
    // stop early.
    if (giveUp && giveUp->load()) break;
  }
  return done >= total;
}

}  // namespace Output
