#include "capture/pipeline/wav_data.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kStreamingSize = 0xFFFFFFFF;

std::uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::vector<unsigned char> bytesLe32(std::uint32_t value) {
  return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
          static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}

// Formats in which every frame is `blockAlign` bytes: PCM, IEEE float,
// A-law and µ-law, also as the subformat of WAVE_FORMAT_EXTENSIBLE.
bool hasFixedFrames(std::uint32_t formatTag) {
  return formatTag == 1 || formatTag == 3 || formatTag == 6 || formatTag == 7;
}

// A chunk header: four printable ASCII characters and a size.
bool isChunkId(const unsigned char* id) {
  return std::all_of(id, id + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

std::int64_t padded(std::int64_t size) { return size + (size & 1); }

// Whether the bytes from `at` to the end of the file are whole chunks.
bool chunksToTheEnd(ScanReader& scan, std::int64_t at, std::int64_t fileSize) {
  while (fileSize - at >= 8) {
    const unsigned char* header = scan.bytes(at, 8);
    if (!header || !isChunkId(header)) return false;
    at += 8 + padded(le32(header + 4));
  }
  // A last chunk that runs past the end is not a run that ends with the
  // file; fewer than 8 bytes left over may be a writer's padding.
  return at <= fileSize;
}

}  // namespace

std::optional<WavDataCheck> checkWavData(const FileView& file) {
  const std::int64_t fileSize = file.size();
  ScanReader scan(file);
  const unsigned char* riff = scan.bytes(0, 12);
  if (!riff || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return std::nullopt;

  std::uint32_t formatTag = 0, blockAlign = 0;
  std::int64_t at = 12;
  for (;;) {
    const unsigned char* header = scan.bytes(at, 8);
    if (!header) return std::nullopt;  // no data chunk: nothing to read at all
    const std::uint32_t size = le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      const unsigned char* fmt = scan.bytes(at + 8, std::min<std::uint32_t>(size, 40));
      if (!fmt || size < 16) return std::nullopt;
      formatTag = le16(fmt);
      blockAlign = le16(fmt + 12);
      if (formatTag == 0xFFFE && size >= 40) formatTag = le16(fmt + 24);  // the subformat's GUID starts with it
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!hasFixedFrames(formatTag) || blockAlign == 0 || size == kStreamingSize) return std::nullopt;
      const std::int64_t dataStart = at + 8, held = fileSize - dataStart;
      const std::int64_t headerFrames = size / blockAlign, heldFrames = held / blockAlign;
      if (headerFrames == heldFrames) return std::nullopt;
      if (headerFrames > heldFrames) return WavDataCheck{headerFrames, heldFrames, {}};
      if (chunksToTheEnd(scan, dataStart + padded(size), fileSize)) return std::nullopt;
      // Sizes beyond 32 bits take the streaming writers' mark.
      const auto data = static_cast<std::uint32_t>(std::min<std::int64_t>(held, kStreamingSize));
      const auto whole = static_cast<std::uint32_t>(std::min<std::int64_t>(fileSize - 8, kStreamingSize));
      return WavDataCheck{headerFrames, heldFrames, {{4, bytesLe32(whole)}, {at + 4, bytesLe32(data)}}};
    }
    at += 8 + padded(size);
  }
}
