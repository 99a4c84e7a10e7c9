// vantro-pdf's command line on arbitrary arguments (NUL-separated in the
// input, the first field the working directory): exactly two arguments are
// taken, and each path comes out absolute and standardized, the same from
// any working directory when it was absolute, unchanged by a second pass,
// and made only of names the path and the directory hold.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz_support.h"
#include "pdf/command_line.h"

namespace {

using fuzz::require;

std::vector<std::string> componentsOf(std::string_view path) {
  std::vector<std::string> components;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

void checkStandardized(const std::string& path, const std::string& workingDirectory) {
  const std::string result = standardizedAbsolutePath(path, workingDirectory);
  require(result.starts_with("/"), "a path that is not absolute: " + result);
  require(result == "/" || !result.ends_with("/"), "a path with a separator at the end: " + result);
  const std::vector<std::string> components = componentsOf(std::string_view(result).substr(1));
  const std::set<std::string> given = [&] {
    const auto fromPath = componentsOf(path), fromDirectory = componentsOf(workingDirectory);
    std::set<std::string> names(fromPath.begin(), fromPath.end());
    names.insert(fromDirectory.begin(), fromDirectory.end());
    return names;
  }();
  for (const std::string& component : components) {
    if (result == "/") break;
    require(!component.empty() && component != "." && component != "..",
            "an empty, \".\" or \"..\" component in " + result);
    require(given.count(component) == 1, "a component that neither the path nor the directory holds: " + result);
  }
  require(standardizedAbsolutePath(result, "/elsewhere") == result, "a standardized path changed in a second pass");
  if (path.starts_with("/")) {
    require(standardizedAbsolutePath(path, "/elsewhere") == result, "an absolute path depends on the directory");
  } else {
    require(standardizedAbsolutePath(workingDirectory + "/" + path, "/elsewhere") == result,
            "a relative path is not taken against the directory");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> fields = fuzz::fields(data, size);
  if (fields.empty()) return 0;
  // The working directory is absolute, as currentDirectory() gives it.
  const std::string workingDirectory = "/" + fields.front();
  const std::vector<std::string> arguments(fields.begin() + 1, fields.end());
  const auto commandLine = parseCommandLine(arguments, workingDirectory);
  require(commandLine.has_value() == (arguments.size() == 2), "a command line without two paths was taken, or back");
  for (const std::string& argument : arguments) checkStandardized(argument, workingDirectory);
  if (commandLine) {
    require(commandLine->input == standardizedAbsolutePath(arguments[0], workingDirectory) &&
                commandLine->output == standardizedAbsolutePath(arguments[1], workingDirectory),
            "the command line's paths are not the standardized arguments");
  }
  return 0;
}
