// vantro-pdf <in.html> <out.pdf>: renders an HTML file into an A4 PDF file.
// The result is told by the exit status and, for some failures, one line
// on stderr; nothing is written to stdout.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pdf/command_line.h"
#include "pdf/conversion.h"

int main(int argc, char** argv) {
  const auto line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), currentDirectory());
  if (!line) {
    std::fputs(usageLine, stderr);
    return exitUsage;
  }

  auto loop = makeGlibEventLoop();
  const Outcome outcome = Conversion(openWebKitEngine, *loop).run(line->input, line->output);
  if (outcome.signal != 0) {
    // Cleaned up: now end as the signal would have ended us.
    std::signal(outcome.signal, SIG_DFL);
    std::raise(outcome.signal);
  }
  std::fputs(outcome.message.c_str(), stderr);
  if (outcome.status == exitTimedOut) {
    // Font subsetting cut short by the limit may still run on its worker
    // thread: end without destroying static objects under it.
    std::fflush(stderr);
    std::_Exit(exitTimedOut);
  }
  return outcome.status;
}
