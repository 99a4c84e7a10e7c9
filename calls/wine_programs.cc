/*
 * Recognises Wine's loader by the last path component, and extracts a lower-cased .exe name from a
 * Windows or Unix path.
 */
#include "calls/wine_programs.h"

#include <algorithm>

bool isWineLoader(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  return name == "wine" || name == "wine64" || name.starts_with("wine-") || name.starts_with("wine64-");
}

std::string windowsProgramName(std::string_view path) {
  // Both separators are searched, so a backslash path and a slash path both reduce to their last
  // component.
  std::string name(path.substr(path.find_last_of("\\/") + 1));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // A bare ".exe" is no program name.
  if (name.size() <= 4 || !name.ends_with(".exe")) return "";
  return name;
}
