// One run of vantro-pdf after its command line: check the paths, open the
// engine, load the page, print it to an A4 PDF, check and slim down what
// was printed, and settle the exit status and the line for stderr. The
// first outcome wins; whatever the engine reports after it is ignored.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pdf/event_loop.h"
#include "pdf/staged_output.h"
#include "pdf/web_engine.h"

// Exit statuses of vantro-pdf.
enum ExitStatus : int {
  exitPrinted = 0,      // the PDF file has been written
  exitLoadFailed = 2,   // the page could not be loaded
  exitPrintFailed = 3,  // the PDF could not be written (or there is no display)
  exitUsage = 4,        // not exactly two arguments
  exitTimedOut = 5,     // nothing of the above within the time limit
};

struct Outcome {
  int status = exitTimedOut;
  std::string message;  // the whole line for stderr, or empty for none
  int signal = 0;       // not 0: a termination signal ended the run, and the process is to end by it
};

// A4 (595.28 x 841.89 points), 36-point margins, content scaled to the
// printable width and broken into as many pages as it needs.
PageSetup a4PageSetup();

class Conversion {
 public:
  static constexpr std::chrono::milliseconds defaultTimeLimit{60'000};

  // Opens the engine, or says why not in `problem`.
  using EngineOpener = std::function<std::unique_ptr<WebEngine>(std::string& problem)>;

  // `loop` must outlive the conversion; `openEngine` is called at most once.
  Conversion(EngineOpener openEngine, EventLoop& loop, std::chrono::milliseconds timeLimit = defaultTimeLimit);

  // Renders the HTML file `input` into the PDF file `output` (absolute
  // paths) and returns the outcome once it is known. The input is checked
  // before the engine is opened. The time limit runs from the start of the
  // load and covers everything after it: load, print, check and font
  // subsetting. A printed file that is not a complete PDF is a failed
  // print. The PDF's embedded fonts are cut down to the glyphs it uses
  // where that can be done safely; otherwise it is kept as printed. An
  // existing `output` is replaced only on success. Before it returns,
  // whatever the run wrote is removed and the engine is closed (its
  // helper processes ended). SIGTERM, SIGINT and SIGHUP end the run the
  // same way. Call once, on the main thread.
  Outcome run(const std::string& input, const std::string& output);

 private:
  enum class Stage { loading, printing, done };

  void loadFinished();
  void loadFailed(const std::string& description);
  void engineEnded(const std::string& description);
  void printDone(bool written);
  void commit(bool complete, std::optional<std::string> subset);
  void end(Outcome outcome);

  EngineOpener openEngine_;
  EventLoop& loop_;
  const std::chrono::milliseconds timeLimit_;
  Stage stage_ = Stage::loading;
  std::string output_;
  std::unique_ptr<WebEngine> engine_;
  std::unique_ptr<StagedOutput> staged_;
  Outcome outcome_;
};
