/*
 * Inflates a zlib stream into a buffer that starts at the size hint and doubles up to `limit`.
 * Anything that does not reach the stream's end within that cap yields none.
 */
#include "pdf/flate.h"

#include <zlib.h>

#include <algorithm>

std::optional<std::string> inflateZlib(std::string_view compressed, size_t expectedSize, size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  // The first buffer is the hint, but at least 4096 bytes and never above the limit: a hint of 0
  // with a limit of 1 MiB starts at 4096.
  std::string out(std::min(limit, std::max<size_t>(expectedSize, 4096)), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (stream.total_out == out.size()) {
      // When the full buffer is already at the limit, the loop ends with status still Z_OK, so the
      // check below returns none.
      if (out.size() == limit) break;
      out.resize(std::min(limit, out.size() * 2));
    }
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    status = inflate(&stream, Z_NO_FLUSH);
  }
  const size_t inflated = stream.total_out;
  inflateEnd(&stream);
  // Truncated or corrupt input ends with a status other than Z_STREAM_END and is refused even when
  // some bytes came out.
  if (status != Z_STREAM_END) return std::nullopt;
  out.resize(inflated);
  return out;
}
