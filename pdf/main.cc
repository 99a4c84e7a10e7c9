// vantro-pdf <in.html> <out.pdf>: renders an HTML file into an A4 PDF file.
// The result is told by the exit status and, for some failures, one line
// on stderr; nothing is written to stdout.
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/command_line.h"
#include "pdf/conversion.h"

namespace {

int finish(const Outcome& outcome) {
  std::fputs(outcome.message.c_str(), stderr);
  return outcome.status;
}

}  // namespace

int main(int argc, char** argv) {
  const auto line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), currentDirectory());
  if (!line) return finish({exitUsage, usageLine});

  std::string problem;
  auto engine = openWebKitEngine(problem);
  if (!engine) return finish({exitPrintFailed, "vantro-pdf: " + problem + "\n"});
  auto loop = makeGlibEventLoop();
  const Outcome outcome = Conversion(*engine, *loop).run(line->input, line->output);
  engine.reset();  // ends the engine's processes before we go
  return finish(outcome);
}
