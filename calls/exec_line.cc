#include "calls/exec_line.h"

#include <string_view>

#include "calls/wine_programs.h"

namespace {

std::string_view fileName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// The index of the first word after env's options and assignments, or
// words.size() when env's line cannot be told (env -S splits a string of
// its own).
std::size_t afterEnv(const std::vector<std::string>& words, std::size_t i) {
  while (i < words.size()) {
    const std::string_view word = words[i];
    if (word == "--") return i + 1;
    if (word.starts_with("-S") || word.starts_with("--split-string")) return words.size();
    if (word == "-u" || word == "-C") {
      i += 2;  // the option's value is the next word
    } else if (word.starts_with("-") || word.find('=') != std::string_view::npos) {
      ++i;
    } else {
      return i;
    }
  }
  return i;
}

}  // namespace

ExecProgram programOfExec(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size() && fileName(words[i]) == "env") i = afterEnv(words, i + 1);
  if (i >= words.size()) return {};
  ExecProgram exec{words[i], ""};
  if (isWineLoader(exec.program)) {
    for (std::size_t j = i + 1; j < words.size() && exec.windowsProgram.empty(); ++j) {
      const std::string name = windowsProgramName(words[j]);
      if (name != "start.exe") exec.windowsProgram = name;
    }
  }
  return exec;
}
