// Inflating zlib data (a PDF stream's FlateDecode filter) on any thread,
// without a PDF library: font programs are inflated on worker threads
// while the PDF itself is read on the main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The data that the zlib stream `compressed` holds, or none when it is not
// a complete zlib stream or inflates to more than `limit` bytes.
// `expectedSize` (0 for unknown) sizes the first buffer. Thread-safe.
std::optional<std::string> inflateZlib(std::string_view compressed, size_t expectedSize, size_t limit);
