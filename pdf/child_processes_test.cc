// Ending WebKit's helpers: a helper that is itself a launcher (bubblewrap)
// leaves its sandbox's first process to us when it ends; that process
// ignores SIGTERM, and teardown must not wait out its grace for it.
#include "pdf/child_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

TEST(ChildProcesses, EndsChildrenAndWhatTheyLeaveBehind) {
  adoptOrphanedDescendants();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {    // like bubblewrap: starts the sandbox, then waits
    if (::fork() == 0) {  // the sandbox's first process: deaf to SIGTERM
      ::signal(SIGTERM, SIG_IGN);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);

  // A grace far longer than the test's time limit: waiting it out would fail the test.
  endChildProcesses(std::chrono::hours(1));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// A process that is reaped while its stat file is being read makes the read
// fail (ESRCH): that process is simply no longer anyone's child.
TEST(ChildProcesses, AProcessThatGoesWhileItsStatIsReadHasNoParent) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (;;) ::pause();
  }
  const int stat = ::open(("/proc/" + std::to_string(child) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(stat, 0);
  EXPECT_EQ(parentInStat(stat), ::getpid());
  ::lseek(stat, 0, SEEK_SET);
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(parentInStat(stat), std::nullopt);
  ::close(stat);
}

}  // namespace
