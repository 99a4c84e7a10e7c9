/*
 * Tests startInputWatcher over pipes. A blocking pipe is filled past its capacity and then closed,
 * and the test waits for the end callback. A non-blocking pipe must be drained while it is open
 * yet empty, and may end only after its writer closes.
 */
#include "calls/input_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

TEST(InputWatcher, ReadsAndDiscardsUntilEndOfFile) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  auto ended = std::make_shared<std::promise<void>>();
  startInputWatcher(pipe[0], [ended] { ended->set_value(); });
  // More than the pipe holds: the watcher keeps reading.
  const std::string line(1000, 'x');
  // 200 writes of 1001 bytes, 200200 in all; on this blocking pipe a write blocks until the
  // watcher has read enough.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(::write(pipe[1], (line + "\n").data(), line.size() + 1), 1001);
  ::close(pipe[1]);
  ended->get_future().wait();
  ::close(pipe[0]);
}

TEST(InputWatcher, AnEmptyNonBlockingPipeIsNotTheEnd) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
  struct State {
    std::atomic<bool> closed{false};
    std::promise<bool> endedAfterClose;
  };
  auto state = std::make_shared<State>();
  // The callback reports whether closed was already set, so an end taken on an empty non-blocking
  // read would deliver false.
  startInputWatcher(pipe[0], [state] { state->endedAfterClose.set_value(state->closed.load()); });
  // The watcher reads what comes, whenever it comes...
  ASSERT_EQ(::write(pipe[1], "x", 1), 1);
  int unread = 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls the count of unread bytes until the watcher has drained the byte, for at most 30
  // seconds.
  while (::ioctl(pipe[0], FIONREAD, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(unread, 0);
  // ...and ends only when the writer has gone.
  state->closed = true;
  ::close(pipe[1]);
  EXPECT_TRUE(state->endedAfterClose.get_future().get());
  ::close(pipe[0]);
}

}  // namespace
