// vantro-pdf's read-root check on arbitrary URL paths, in a tree with links
// in and out, a FIFO and a link loop (pdf/fuzz_file_tree.h): whatever it
// opens is a regular file inside the page's folder, opened read-only,
// close-on-exec and blocking; whatever it refuses comes with a reason; it
// never blocks. Percent-decoding never yields a NUL, leaves text without
// escapes as it is, and gives back any text without NUL fully escaped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/fuzz_support.h"
#include "pdf/fuzz_file_tree.h"
#include "pdf/read_root.h"

namespace {

using fuzz::require;

std::string escapedWhole(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
  }
  return out;
}

void checkOpened(int fd, const std::string& site) {
  char target[4096];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
  require(length > 0, "an opened descriptor without a path");
  const std::string path(target, static_cast<std::size_t>(length));
  require(path.starts_with(site + "/"), "opened a file outside the page's folder: " + path);
  struct stat info {};
  require(::fstat(fd, &info) == 0 && S_ISREG(info.st_mode), "opened something that is not a regular file: " + path);
  const int flags = ::fcntl(fd, F_GETFL);
  require((flags & O_ACCMODE) == O_RDONLY && !(flags & O_NONBLOCK), "not opened read-only and blocking: " + path);
  require(::fcntl(fd, F_GETFD) & FD_CLOEXEC, "not opened close-on-exec: " + path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string urlPath(reinterpret_cast<const char*>(data), size);
  const std::string site = fuzz::fileTree().site.string();
  const ReadRoot::Opened opened = ReadRoot(site).open(urlPath);
  if (opened.fd >= 0) {
    require(opened.problem.empty(), "a file opened with a problem");
    checkOpened(opened.fd, site);
    ::close(opened.fd);
  } else {
    require(!opened.problem.empty(), "a refusal without a reason");
  }

  std::string decoded;
  const bool plain = urlPath.find_first_of(std::string("%\0", 2)) == std::string::npos;
  if (percentDecode(urlPath, decoded)) {
    require(decoded.find('\0') == std::string::npos, "a NUL decoded");
  } else {
    require(!plain, "text without escapes or NUL refused");
  }
  if (plain) require(decoded == urlPath, "text without escapes changed");
  const bool decodes = percentDecode(escapedWhole(urlPath), decoded);
  require(decodes == (urlPath.find('\0') == std::string::npos) && (!decodes || decoded == urlPath),
          "escaped text does not decode back");
  return 0;
}
