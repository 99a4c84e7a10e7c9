#include <cstring>
#include <optional>

#include "capture/pipeline/file_parts.h"

namespace {

struct FrameHeader {
  std::int64_t bytes;
  std::int64_t infoOffset;  // where a Xing or Info header would stand; 0 when the layer has none
};

// The frame whose 4-byte header is at `h`; nothing for anything else,
// including free-format frames, whose length the header does not give.
std::optional<FrameHeader> frameHeader(const unsigned char* h) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (h[1] >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  const int layer = 4 - ((h[1] >> 1) & 3);
  const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;
  static constexpr int kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5, layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2 and 2.5, layers II, III
  };
  static constexpr int kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int row = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const std::int64_t bitrate = kBitrates[row][bitrateIndex] * 1000LL;
  const std::int64_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const bool mono = (h[3] >> 6) == 3;
  if (layer == 1) return FrameHeader{(12 * bitrate / rate + padding) * 4, 0};
  const std::int64_t perSlot = (layer == 3 && !mpeg1) ? 72 : 144;
  const std::int64_t sideInfo = layer != 3 ? 0 : mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  return FrameHeader{perSlot * bitrate / rate + padding, sideInfo ? 4 + sideInfo : 0};
}

// The length of the ID3v2 tag at `h` (10 bytes read), or 0 when there is none.
std::int64_t id3v2Bytes(const unsigned char* h) {
  if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF) return 0;
  std::int64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (h[i] & 0x80) return 0;
    size = (size << 7) | h[i];
  }
  return 10 + size + ((h[5] & 0x10) ? 10 : 0);  // a footer repeats the header
}

// Whether the frame at `at` carries a file's own header (Xing, Info, VBRI)
// instead of audio: the first frame of an encoder's output.
bool opensAFile(ScanReader& scan, std::int64_t at, const FrameHeader& frame) {
  if (frame.infoOffset == 0) return false;
  const unsigned char* info = scan.bytes(at + frame.infoOffset, 4);
  if (info && (std::memcmp(info, "Xing", 4) == 0 || std::memcmp(info, "Info", 4) == 0)) return true;
  const unsigned char* vbri = scan.bytes(at + 36, 4);
  return vbri && std::memcmp(vbri, "VBRI", 4) == 0;
}

}  // namespace

std::vector<FilePart> mp3Parts(const FileView& file) {
  const std::int64_t size = file.size();
  ScanReader scan(file);
  std::vector<FilePart> parts{{{0, size}}};
  bool audio = false;   // the current part has audio frames
  bool closed = false;  // and an ID3v1 tag ended it
  const auto split = [&](std::int64_t at) {
    if (!audio) return;
    parts.back().bytes.end = at;
    parts.push_back({{at, size}});
    audio = closed = false;
  };
  std::int64_t at = 0;
  while (at < size) {
    if (const unsigned char* tag = scan.bytes(at, 10)) {
      if (const std::int64_t bytes = id3v2Bytes(tag)) {
        split(at);
        at += bytes;
        continue;
      }
    }
    const unsigned char* header = scan.bytes(at, 4);
    if (!header) break;
    if (std::memcmp(header, "TAG", 3) == 0) {
      closed = audio;
      at += 128;
      continue;
    }
    const auto frame = frameHeader(header);
    if (!frame) break;
    const bool opens = opensAFile(scan, at, *frame);
    if (closed || opens) split(at);
    if (!audio) parts.back().declaresLength = opens;
    audio = true;
    at += frame->bytes;
  }
  parts.back().cutShort = at > size;  // the last frame runs past the end
  return parts;
}
