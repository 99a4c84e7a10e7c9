// The HTML file to render, checked before anything is loaded: WebKit would
// otherwise render a directory as a listing and wait forever on a FIFO.
#pragma once

#include <string>
#include <variant>

struct PageFile {
  std::string realPath;   // symbolic links resolved
  std::string directory;  // the real directory that holds it: the page's read root
};

// The page at `path`, or why it cannot be loaded, naming the path ("<path>:
// No such file or directory", "<path>: not a regular file", ...). Opens the
// file once to prove it readable; never blocks on a FIFO.
std::variant<PageFile, std::string> findPageFile(const std::string& path);
