// vantro-pdf's page check on arbitrary paths, taken from the page's folder
// of a tree with links in and out, a FIFO, folders and a link loop
// (pdf/fuzz_file_tree.h): a page it accepts is a regular file whose real
// path and folder it gives; a path it refuses is named in the reason; it
// never blocks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/fuzz_support.h"
#include "pdf/fuzz_file_tree.h"
#include "pdf/page_file.h"

using fuzz::require;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::current_path(fuzz::fileTree().site);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string path(reinterpret_cast<const char*>(data), size);
  const auto found = findPageFile(path);
  if (const auto* problem = std::get_if<std::string>(&found)) {
    require(problem->starts_with(path + ": "), "a refusal that does not name the path: " + *problem);
    return 0;
  }
  const PageFile& page = std::get<PageFile>(found);
  std::error_code error;
  require(fs::canonical(page.realPath, error) == page.realPath && !error, "not a real path: " + page.realPath);
  require(fs::canonical(path, error) == page.realPath, "the real path of another file: " + page.realPath);
  struct stat info {};
  require(::stat(page.realPath.c_str(), &info) == 0 && S_ISREG(info.st_mode), "not a regular file: " + page.realPath);
  require(page.directory == fs::path(page.realPath).parent_path().string(), "not the page's folder: " + page.directory);
  return 0;
}
