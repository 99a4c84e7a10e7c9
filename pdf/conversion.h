// One run of vantro-pdf after its command line: load the page, print it to
// an A4 PDF, and settle the exit status and the line for stderr. The first
// outcome wins; whatever the engine reports after it is ignored.
#pragma once

#include <chrono>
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
};

// A4 (595.28 x 841.89 points), 36-point margins, content scaled to the
// printable width and broken into as many pages as it needs.
PageSetup a4PageSetup();

class Conversion {
 public:
  static constexpr std::chrono::milliseconds defaultTimeLimit{60'000};

  // `engine` and `loop` must outlive the conversion.
  Conversion(WebEngine& engine, EventLoop& loop, std::chrono::milliseconds timeLimit = defaultTimeLimit);

  // Renders the HTML file `input` into the PDF file `output` (absolute
  // paths) and returns the outcome once it is known. The time limit runs
  // from the start of the load and covers load and print together. The
  // printed PDF's embedded fonts are cut down to the glyphs it uses where
  // that can be done safely; otherwise it is kept as printed. An existing
  // `output` is replaced only on success; no temporary file is left
  // behind. Call once, on the main thread.
  Outcome run(const std::string& input, const std::string& output);

 private:
  enum class Stage { loading, printing, done };

  void loadFinished();
  void loadFailed(const std::string& description);
  void printDone(bool written);
  void subsetFonts();
  void end(Outcome outcome);

  WebEngine& engine_;
  EventLoop& loop_;
  const std::chrono::milliseconds timeLimit_;
  Stage stage_ = Stage::loading;
  std::string output_;
  std::unique_ptr<StagedOutput> staged_;
  Outcome outcome_;
};
