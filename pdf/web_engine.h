// The web engine as vantro-pdf needs it: load one HTML file whose page may
// read only inside a given directory, say when the load has finished or
// failed, and print the loaded page into a PDF file with a given page
// geometry. One real implementation on WebKitGTK (webkit_engine.h); tests
// use a scripted engine to reach every outcome and ordering.
#pragma once

#include <functional>
#include <memory>
#include <string>

// How content wider or longer than the printable area is laid out.
enum class Pagination {
  automatic,  // broken into as many pages as it needs
  fit,        // scaled down to the printable extent
};

// The page geometry of a print, in points (1/72 inch).
struct PageSetup {
  double paperWidth = 0, paperHeight = 0;
  double topMargin = 0, bottomMargin = 0, leftMargin = 0, rightMargin = 0;
  Pagination horizontal = Pagination::automatic;
  Pagination vertical = Pagination::automatic;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;

  struct LoadCallbacks {
    std::function<void()> finished;
    std::function<void(const std::string& description)> failed;
  };

  // Starts loading the regular file `file` (a real path inside
  // `readRoot`, a real directory) and returns. The page may read regular
  // files whose real path lies inside `readRoot` and nothing else: no other
  // file and no network. Its scripts may run; it cannot open windows, and
  // it cannot navigate away once the load has finished.
  // The callbacks arrive on the main loop, after load() has returned, in
  // the order the engine sees the events: `finished` and `failed` may
  // both come, in either order, and `failed` may come again for later
  // failures. Call once, on the main thread.
  virtual void load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) = 0;

  // Prints the loaded page into a PDF file at `pdfPath` (an existing file
  // there is overwritten) with `setup`, showing no user interface, then
  // calls `done` once on the main loop, after printToFile() has returned,
  // with whether the file was written. The page is gone by then: nothing
  // more can be asked of the engine. Main thread only, after `finished`.
  virtual void printToFile(const PageSetup& setup, const std::string& pdfPath,
                           std::function<void(bool written)> done) = 0;
};

// WebKitGTK 6.0. Opens the display first (GTK needs one; so does WebKit's
// sandboxed web process); none, with `problem` set, when it cannot. The
// engine's helper processes (web and network) run only while it exists:
// destroying it ends them and waits until they have gone.
std::unique_ptr<WebEngine> openWebKitEngine(std::string& problem);
