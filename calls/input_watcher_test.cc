#include "calls/input_watcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

namespace {

TEST(InputWatcher, ReadsAndDiscardsUntilEndOfFile) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  auto ended = std::make_shared<std::promise<void>>();
  startInputWatcher(pipe[0], [ended] { ended->set_value(); });
  // More than the pipe holds: the watcher keeps reading.
  const std::string line(1000, 'x');
  for (int i = 0; i < 200; ++i) ASSERT_EQ(::write(pipe[1], (line + "\n").data(), line.size() + 1), 1001);
  ::close(pipe[1]);
  ended->get_future().wait();
  ::close(pipe[0]);
}

}  // namespace
