// Helpers shared by the fuzz targets (the *_fuzz.cc files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A property the code under test promises: when it does not hold, says
// which and aborts, so that libFuzzer keeps the input as a crash.
inline void require(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// The input as text fields separated by NUL bytes, the way a command line
// reaches a program (no argument can hold a NUL). Empty input is no fields.
inline std::vector<std::string> fields(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> out;
  if (size == 0) return out;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\0', start);
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace fuzz
