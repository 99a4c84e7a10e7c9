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
    // The process that renders the page ended by itself (it crashed, was
    // killed, ran out of memory): nothing more will come of the page.
    std::function<void(const std::string& description)> ended;
  };

  // Starts loading the regular file `file` (a real path inside
  // `readRoot`, a real directory) and returns. The page may read regular
  // files below `readRoot` and nothing else: no other file and no network.
  // Its scripts may run, in a view of the size the print's printable area
  // has, from their first line on unable to open windows, dialogs or a
  // print of their own; it cannot navigate away once the load has
  // finished. The callbacks arrive on the main loop, after load() has
  // returned, in the order the engine sees the events: `finished` and
  // `failed` may both come, in either order, and `failed` may come again
  // for later failures; `ended` may come at any time until printToFile()
  // calls its `done`. Call once, on the main thread.
  virtual void load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) = 0;

  // Lets the loaded page settle (lazy content loaded, its scripts' next
  // frames drawn), fits content wider than the printable area into it, and
  // prints the page into a PDF file at `pdfPath` with `setup`, showing no
  // user interface; then calls `done` once on the main loop, after
  // printToFile() has returned, with whether the engine reports the file
  // as written (which it may do for a file left empty or cut short). The
  // page is gone by then: nothing more can be asked of the engine. Main
  // thread only, after `finished`.
  virtual void printToFile(const PageSetup& setup, const std::string& pdfPath,
                           std::function<void(bool written)> done) = 0;
};

// WebKitGTK 6.0. Opens the display first (GTK needs one; so does WebKit's
// sandboxed web process); none, with `problem` set, when it cannot. The
// engine's helper processes (web and network) run only while it exists,
// and what they keep on disk (sockets, sandbox records) lives in a private
// temporary directory: destroying the engine ends them, waits until they
// have gone and removes that directory. Call once, on the main thread.
std::unique_ptr<WebEngine> openWebKitEngine(std::string& problem);
