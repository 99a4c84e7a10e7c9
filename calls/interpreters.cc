/*
 * Recognises interpreters by the executable's file name: trailing digits and dots are stripped,
 * then the rest must equal a name in a fixed list.
 */
#include "calls/interpreters.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 27> kInterpreters = {
    "bash", "busybox", "bwrap", "csh",     "dash",   "electron", "env",  "fish",  "gjs",
    "java", "ksh",     "lua",   "luajit",  "mksh",   "mono",     "node", "nodejs", "perl",
    "php",  "python",  "qemu",  "ruby",    "sh",     "tclsh",    "tcsh", "wish",  "zsh",
};

}  // namespace

bool isInterpreter(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  // "python3.11" is python, "lua5.4" is lua.
  while (!name.empty() && (name.back() == '.' || (name.back() >= '0' && name.back() <= '9'))) name.remove_suffix(1);
  // An exact match: "perl5.36.0" strips to "perl" and matches, while "pythonista" keeps its name
  // and does not.
  return std::ranges::find(kInterpreters, name) != kInterpreters.end();
}
