/*
 * Checks that a path names a regular file, then returns its resolved real path with the directory
 * that holds it, or a message that begins with the given path.
 */
#include "pdf/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

std::variant<PageFile, std::string> findPageFile(const std::string& path) {
  const auto problem = [&](const char* what) { return path + ": " + what; };
  // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return problem(std::strerror(errno));
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!regular) return problem("not a regular file");

  // realpath allocates its result, which std::free releases.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return problem(std::strerror(errno));
  std::string realPath = real.get();
  const auto slash = realPath.rfind('/');
  // "/tmp/site/index.html" gives "/tmp/site", while "/page.html" has its slash at 0 and gives "/".
  std::string directory = slash == 0 ? "/" : realPath.substr(0, slash);
  return PageFile{std::move(realPath), std::move(directory)};
}
