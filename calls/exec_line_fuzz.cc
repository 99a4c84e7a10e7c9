// The program of an arbitrary desktop entry's Exec line (its words
// NUL-separated in the input): it is one of the words, never a launcher
// that only sets up the environment, and a Windows program is named only
// for Wine's loader, as the lower-case name of an .exe other than Wine's
// own start.exe.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calls/exec_line.h"
#include "calls/wine_programs.h"
#include "common/fuzz_support.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = fuzz::fields(data, size);
  const ExecProgram exec = programOfExec(words);
  if (!exec.program.empty()) {
    require(std::find(words.begin(), words.end(), exec.program) != words.end(), "a program that no word names");
    require(exec.program.substr(exec.program.rfind('/') + 1) != "env", "env taken for the program");
  }
  if (exec.windowsProgram.empty()) return 0;
  require(isWineLoader(exec.program), "a Windows program without Wine");
  require(exec.windowsProgram.ends_with(".exe") && exec.windowsProgram != "start.exe" &&
              std::none_of(exec.windowsProgram.begin(), exec.windowsProgram.end(),
                           [](char c) { return (c >= 'A' && c <= 'Z') || c == '/' || c == '\\'; }),
          "a Windows program that is not the lower-case name of an .exe: " + exec.windowsProgram);
  return 0;
}
