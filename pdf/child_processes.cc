#include "pdf/child_processes.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The processes whose parent is this one, from /proc/<pid>/stat: "pid
// (command) state ppid ...", where the command may itself hold ") ".
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (rest >> state >> parent && parent == self) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

void signalAll(int signalNumber) {
  for (const pid_t child : children()) ::kill(child, signalNumber);
}

// Signals the children not signalled before. Those that come after the
// first round were adopted meanwhile: the first process of a sandbox whose
// bubblewrap launcher has just ended. As the init of its PID namespace it
// ignores SIGTERM, so it is killed; that ends everything in its sandbox.
void signalNewcomers(std::set<pid_t>& signalled) {
  const int signalNumber = signalled.empty() ? SIGTERM : SIGKILL;
  for (const pid_t child : children()) {
    if (signalled.insert(child).second) ::kill(child, signalNumber);
  }
}

// Reaps what has ended; true when no child is left at all.
bool reapEnded() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    return pid < 0 && errno == ECHILD;
  }
}

}  // namespace

void adoptOrphanedDescendants() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void endChildProcesses(std::chrono::milliseconds grace) {
  std::set<pid_t> signalled;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (signalNewcomers(signalled); !reapEnded(); signalNewcomers(signalled)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      signalAll(SIGKILL);
      while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
