// The command line of vantro-pdf: exactly two paths, the HTML file and the
// PDF file, each made absolute and standardized before use.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
  std::string input;   // absolute, standardized path of the HTML file
  std::string output;  // absolute, standardized path of the PDF file
};

inline constexpr const char* usageLine = "usage: vantro-pdf <in.html> <out.pdf>\n";

// The two paths, or none when `arguments` (the program name not counted)
// are not exactly two. Relative paths are taken against `workingDirectory`.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& arguments,
                                            const std::string& workingDirectory);

// `path` made absolute against `workingDirectory` (itself absolute) and
// standardized: "." components dropped, each ".." removes the component
// before it (none above the root), repeated and trailing separators
// dropped. Works on the text alone: symbolic links are not followed.
std::string standardizedAbsolutePath(const std::string& path, const std::string& workingDirectory);

// The process's current directory, or "/" when it cannot be told (it was
// removed, say), so that a relative path still gets an absolute form.
std::string currentDirectory();
