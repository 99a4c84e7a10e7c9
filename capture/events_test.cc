/*
 * Tests the event stream by pointing descriptor 2 at a scratch file. They check a warning's exact
 * serialised form, whole lines from two concurrent writers, survival of a broken or closed stderr,
 * and fatal's exit status.
 */
#include "capture/events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/scratch_folder.h"

namespace {

// Points descriptor 2 at a file for the life of the object.
class CapturedStderr {
 public:
  CapturedStderr() : path_(scratchPath("events_stderr")) {
    // The original stderr is kept in saved_ for restore().
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~CapturedStderr() {
    restore();
    unlink(path_.c_str());
  }
  // Descriptor 2 is put back before reading, so nothing written afterwards lands in the file.
  std::string text() {
    restore();
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  // Runs once: saved_ becomes -1, so the destructor's call after text() does nothing.
  void restore() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  std::string path_;
  int saved_;
};

TEST(Events, WarningIsOneSortedLine) {
  CapturedStderr err;
  Events::warning("mic", "replay_failed", "/tmp/a b.wav");
  EXPECT_EQ(err.text(),
            "{\"code\":\"replay_failed\",\"event\":\"warning\",\"message\":\"\\/tmp\\/a b.wav\",\"source\":\"mic\"}\n");
}

TEST(Events, LinesFromConcurrentThreadsNeverMix) {
  const int perThread = 2000;
  const std::string longText(3000, 'x');  // beyond one atomic pipe write
  std::string output;
  {
    CapturedStderr err;
    auto body = [&](const char* name) {
      for (int i = 0; i < perThread; ++i) Events::emit({{"event", name}, {"n", i}, {"pad", longText}});
    };
    std::thread a(body, "a"), b(body, "b");
    a.join();
    b.join();
    output = err.text();
  }
  std::istringstream lines(output);
  std::string line;
  int count[2] = {0, 0};
  while (std::getline(lines, line)) {
    const bool isA = line.find("\"event\":\"a\"") != std::string::npos;
    // Each thread's lines must arrive whole and with n counting up from 0, so a torn or
    // interleaved line fails the match.
    const int n = count[isA ? 0 : 1]++;
    EXPECT_EQ(line, "{\"event\":\"" + std::string(isA ? "a" : "b") + "\",\"n\":" + std::to_string(n) +
                        ",\"pad\":\"" + longText + "\"}");
  }
  EXPECT_EQ(count[0], perThread);
  EXPECT_EQ(count[1], perThread);
}

TEST(Events, IgnoresAClosedOrBrokenStderr) {
  // With SIGPIPE ignored, writing to a pipe whose read end is closed fails with EPIPE instead of
  // killing the test.
  std::signal(SIGPIPE, SIG_IGN);
  const int saved = dup(2);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  dup2(fds[1], 2);
  close(fds[1]);
  Events::warning("system", "start_failed", "broken pipe");  // EPIPE, ignored
  close(2);
  Events::emit({{"event", "stopped"}});  // EBADF, ignored
  dup2(saved, 2);
  close(saved);
}

TEST(EventsDeathTest, FatalExitsWithItsStatusEvenWithStderrClosed) {
  // The regex covers everything the death test captured from stderr, so the error line must be the
  // only output.
  EXPECT_EXIT(Events::fatal("no_source", "none", 3), ::testing::ExitedWithCode(3),
              "^\\{\"code\":\"no_source\",\"event\":\"error\",\"message\":\"none\"\\}\n$");
  // With descriptor 2 closed, only the exit status is checked; the empty pattern accepts any
  // output.
  EXPECT_EXIT(
      {
        close(2);
        Events::fatal("usage", "x", 2);
      },
      ::testing::ExitedWithCode(2), "");
}

}  // namespace
