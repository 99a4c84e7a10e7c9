#include "pdf/child_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The processes whose parent is this one. A process may end between the
// listing and the read of its file; it is then no child of ours.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    const int stat = ::openat(::dirfd(proc), (std::string(entry->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (stat < 0) continue;
    if (parentInStat(stat) == self) found.push_back(static_cast<pid_t>(pid));
    ::close(stat);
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

// "pid (command) state ppid ...", where the command may itself hold ") ".
std::optional<pid_t> parentInStat(int fd) {
  std::string stat;
  char buffer[512];
  for (off_t offset = 0;;) {
    const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    stat.append(buffer, static_cast<std::size_t>(count));
    offset += count;
  }
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  long parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return static_cast<pid_t>(parent);
}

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
