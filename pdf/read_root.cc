#include "pdf/read_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pdf/open_beneath.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool percentDecode(const std::string& text, std::string& decoded) {
  decoded.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return false;  // no file name holds one
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

ReadRoot::ReadRoot(std::string directory)
    : directory_(std::move(directory)), fd_(::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

ReadRoot::~ReadRoot() {
  if (fd_ >= 0) ::close(fd_);
}

ReadRoot::Opened ReadRoot::open(const std::string& urlPath) const {
  std::string relative;
  if (!percentDecode(urlPath, relative)) return {-1, urlPath + ": malformed path"};
  if (fd_ < 0) return {-1, directory_ + ": cannot be opened"};
  // O_NONBLOCK so that a FIFO is refused below instead of waiting for a writer.
  const int fd = openBeneath(fd_, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == EXDEV) return {-1, relative + ": outside the page's directory"};
    return {-1, relative + ": " + std::strerror(errno)};
  }
  // What was opened, not what a path names now.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {-1, relative + ": not a regular file"};
  }
  // Reads must block normally from here on.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return {fd, {}};
}
