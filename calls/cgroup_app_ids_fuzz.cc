// Application ids from an arbitrary /proc/<pid>/cgroup file: each id is
// offered once and is never empty, only app units ("app-…") and snaps'
// units ("snap.…") give ids, and the file reads line by line: its ids are
// those of its lines in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calls/cgroup_app_ids.h"
#include "common/fuzz_support.h"

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> ids = appIdsFromCgroup(file);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    require(!ids[i].empty(), "an empty id");
    require(std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids[i]) == ids.begin() + i,
            "an id offered twice");
  }
  if (file.find("app-") == std::string_view::npos && file.find("snap.") == std::string_view::npos) {
    require(ids.empty(), "an id from a unit that is not an app's");
  }

  std::vector<std::string> byLine;
  for (std::size_t start = 0; start <= size;) {
    const std::size_t end = std::min(file.find('\n', start), size);
    for (std::string& id : appIdsFromCgroup(file.substr(start, end - start))) {
      if (std::find(byLine.begin(), byLine.end(), id) == byLine.end()) byLine.push_back(std::move(id));
    }
    start = end + 1;
  }
  require(byLine == ids, "the file's ids are not those of its lines");
  return 0;
}
