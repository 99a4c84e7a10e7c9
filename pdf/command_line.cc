/*
 * Makes each argument absolute by joining relative ones to the working directory, then rebuilds
 * the path from the components it keeps; currentDirectory supplies that directory.
 */
#include "pdf/command_line.h"

#include <unistd.h>

#include <climits>
#include <sstream>

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& arguments,
                                            const std::string& workingDirectory) {
  if (arguments.size() != 2) return std::nullopt;
  return CommandLine{standardizedAbsolutePath(arguments[0], workingDirectory),
                     standardizedAbsolutePath(arguments[1], workingDirectory)};
}

std::string standardizedAbsolutePath(const std::string& path, const std::string& workingDirectory) {
  // An empty path counts as relative, so it becomes the working directory itself.
  const std::string absolute = !path.empty() && path.front() == '/' ? path : workingDirectory + "/" + path;
  std::vector<std::string> components;
  std::istringstream parts(absolute);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root is dropped, so "/../a" gives "/a".
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(part);
  }
  std::string result;
  for (const auto& component : components) result += "/" + component;
  // No components left, as for "/..", yields the root.
  return result.empty() ? "/" : result;
}

std::string currentDirectory() {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr || buffer[0] != '/') return "/";
  return buffer;
}
