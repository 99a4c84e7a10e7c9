#include "pdf/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <sstream>
#include <vector>

namespace {

// As many links as the kernel follows in one path.
constexpr int mostLinksFollowed = 40;

// The path relative to the root: "." for the root itself.
std::string relativeForm(const std::string& path) {
  const auto first = path.find_first_not_of('/');
  return first == std::string::npos ? "." : path.substr(first);
}

std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  std::istringstream stream(path);
  for (std::string part; std::getline(stream, part, '/');) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  return parts;
}

int failWith(int error) {
  errno = error;
  return -1;
}

// Closes the directories opened on the way (the root stays open).
class Walk {
 public:
  explicit Walk(int root) : directories_{root} {}
  ~Walk() {
    for (std::size_t i = 1; i < directories_.size(); ++i) ::close(directories_[i]);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int current() const { return directories_.back(); }
  bool atRoot() const { return directories_.size() == 1; }
  void enter(int directory) { directories_.push_back(directory); }
  void leave() {
    ::close(directories_.back());
    directories_.pop_back();
  }

 private:
  std::vector<int> directories_;
};

}  // namespace

int openBeneath(int root, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned>(flags) | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string relative = relativeForm(path);
  // EAGAIN: a rename elsewhere on the file system raced with the lookup.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) return openBeneathByWalking(root, path, flags);
    if (errno != EAGAIN) return -1;
  }
  return -1;
}

int openBeneathByWalking(int root, const std::string& path, int flags) {
  Walk walk(root);
  auto left = components(path);
  if (left.empty()) return ::openat(root, ".", flags | O_CLOEXEC);
  int links = 0;
  while (!left.empty()) {
    const std::string name = left.front();
    left.pop_front();
    if (name == "..") {
      if (walk.atRoot()) return failWith(EXDEV);
      walk.leave();
      continue;
    }
    const int step = ::openat(walk.current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (step < 0) return -1;
    struct stat info {};
    if (::fstat(step, &info) != 0) {
      ::close(step);
      return -1;
    }
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t length = ::readlinkat(step, "", target, sizeof target);
      ::close(step);
      if (length < 0) return -1;
      if (length == sizeof target) return failWith(ENAMETOOLONG);
      if (++links > mostLinksFollowed) return failWith(ELOOP);
      if (target[0] == '/') return failWith(EXDEV);
      auto inserted = components(std::string(target, length));
      left.insert(left.begin(), inserted.begin(), inserted.end());
      continue;
    }
    if (left.empty()) {
      // The name was checked through `step`; opening it again by name
      // without following links cannot leave the pinned directory.
      ::close(step);
      return ::openat(walk.current(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    }
    if (!S_ISDIR(info.st_mode)) {
      ::close(step);
      return failWith(ENOTDIR);
    }
    walk.enter(step);
  }
  // The path ended in ".." or a link to a directory: open where it led.
  return ::openat(walk.current(), ".", flags | O_CLOEXEC);
}
