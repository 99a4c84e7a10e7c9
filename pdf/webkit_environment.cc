#include "pdf/webkit_environment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

// The D-Bus proxy sockets go in here; their paths must fit a socket
// address (108 bytes) with WebKit's "/runtime/webkitgtk/bus-proxy-XXXXXX".
constexpr std::size_t longestScratchPath = 64;

std::string environment(const char* name) {
  const char* value = ::getenv(name);
  return value ? value : "";
}

}  // namespace

std::optional<ScratchDirectory> ScratchDirectory::create(std::string& problem) {
  const std::string tmpdir = environment("TMPDIR");
  for (const std::string& base : {tmpdir, std::string("/tmp")}) {
    if (base.empty()) continue;
    std::string pattern = base + "/vantro-pdf-XXXXXX";
    if (pattern.size() > longestScratchPath) continue;
    if (::mkdtemp(pattern.data()) == nullptr) {
      problem = "cannot create a temporary directory in " + base + ": " + std::strerror(errno);
      continue;
    }
    ScratchDirectory scratch(pattern);
    for (const char* inside : {"/runtime", "/tmp", "/data"}) {
      if (::mkdir((pattern + inside).c_str(), 0700) != 0) {
        problem = "cannot create a temporary directory in " + base + ": " + std::strerror(errno);
        return std::nullopt;
      }
    }
    return scratch;
  }
  if (problem.empty()) problem = "no temporary directory with a short enough path";
  return std::nullopt;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void prepareWebKitEnvironment(const ScratchDirectory& scratch) {
  // The session bus that GLib would have found in the old runtime folder
  // stays the one used.
  const std::string runtime = environment("XDG_RUNTIME_DIR");
  struct stat bus {};
  if (environment("DBUS_SESSION_BUS_ADDRESS").empty() && !runtime.empty() &&
      ::stat((runtime + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode)) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime + "/bus").c_str(), 1);
  }
  ::setenv("XDG_RUNTIME_DIR", (scratch.path() + "/runtime").c_str(), 1);
  ::setenv("TMPDIR", (scratch.path() + "/tmp").c_str(), 1);
  // GTK's print-to-file backend adds what it writes to the desktop's list
  // of recently used files in $XDG_DATA_HOME (and saves that list even
  // when told not to keep one): that goes to the scratch directory too.
  // The user's own fonts stay where the web process looks for them.
  const std::string data = !environment("XDG_DATA_HOME").empty() ? environment("XDG_DATA_HOME")
                           : !environment("HOME").empty()         ? environment("HOME") + "/.local/share"
                                                                  : "";
  if (!data.empty() && ::symlink((data + "/fonts").c_str(), (scratch.path() + "/data/fonts").c_str()) != 0) {
    // Not fatal: the page is then printed with the system's fonts only.
  }
  ::setenv("XDG_DATA_HOME", (scratch.path() + "/data").c_str(), 1);

  // An invisible print job needs no accessibility bus. GTK_A11Y keeps GTK
  // from looking for one; an address given here keeps WebKit from asking
  // the session bus to start one (for its sandbox's proxy), and the empty
  // one keeps the web process from connecting to it.
  ::setenv("GTK_A11Y", "none", 1);
  ::setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + scratch.path() + "/runtime/no-accessibility-bus").c_str(), 1);
  ::setenv("WEBKIT_A11Y_BUS_ADDRESS", "", 1);
  // Printing needs no GPU. Without these, GTK sets up OpenGL when it opens
  // the display and when it draws the view's window, and WebKit a DMA-BUF
  // renderer to show pages, each loading Mesa's LLVM-based driver: tens of
  // milliseconds of start-up for nothing.
  const std::string gdkDebug = environment("GDK_DEBUG");
  ::setenv("GDK_DEBUG", gdkDebug.empty() ? "gl-disable" : (gdkDebug + ",gl-disable").c_str(), 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ::setenv("GSK_RENDERER", "cairo", 1);
}
