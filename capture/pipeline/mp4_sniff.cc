#include <algorithm>
#include <cstring>
#include <iterator>

#include "capture/pipeline/ffmpeg_audio_file.h"

bool isMp4File(const FileView& file) {
  // Every MP4 file starts with an "ftyp" box; QuickTime movies written
  // before it existed start with one of the others.
  static constexpr const char* kFirstBoxes[] = {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"};
  unsigned char head[8];
  if (file.readAt(0, head, sizeof head) < sizeof head) return false;
  return std::any_of(std::begin(kFirstBoxes), std::end(kFirstBoxes),
                     [&](const char* box) { return std::memcmp(head + 4, box, 4) == 0; });
}
