// An audio file open for reading, decoded to float frames.
//
// A file is one or more parts, played one after the other, each in one
// format: most files are one part; a chained Ogg file has one per link, a
// concatenation of MP3 files one per file, and an MP4 track a new one
// wherever its rate or channel count changes. A reader reads a part until
// read() gives 0 frames, then asks nextPart() for the next one.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "capture/pipeline/audio_format.h"

class AudioFile {
 public:
  // length() when nothing tells the length before the part is decoded.
  static constexpr std::int64_t kUnknownLength = std::numeric_limits<std::int64_t>::max();

  virtual ~AudioFile() = default;

  // 32-bit float, non-interleaved, the current part's rate and channel count.
  virtual const AudioFormat& processingFormat() const = 0;

  // Frames read from the current part so far.
  virtual std::int64_t framePosition() const = 0;

  // The current part's length in frames as far as it is known before
  // decoding it: what the file holds where its size tells (a header that
  // was never finished is corrected by it), else what the header gives, else
  // kUnknownLength. A damaged file may end before it; reads never stop
  // early because of it.
  virtual std::int64_t length() const = 0;

  // The current part's length as its header gives it, when the file's size
  // already shows that to be wrong (then length() is what the file holds);
  // nothing when they agree or the size cannot tell.
  virtual std::optional<std::int64_t> headerLength() const = 0;

  // Decodes up to `frameCount` frames (at most the buffer's capacity) from
  // the position into `buffer`, which must be in processingFormat(); sets
  // its frame length to the number read, 0 at the end of the part, and
  // advances the position. Data the decoder cannot go on with (a file cut
  // off in the middle of a frame, a damaged one) ends the part after the
  // frames before it; damage() then says why. Throws PlatformError when the
  // file cannot be read at all (the system fails the read). One thread at a
  // time.
  virtual void read(PcmBuffer& buffer, std::uint32_t frameCount) = 0;

  // Why the current part ended before its data did, in the decoder's own
  // words; empty when it ended where its data ends.
  virtual std::string damage() const = 0;

  // After a read gave 0 frames: moves to the next part and returns true,
  // or returns false at the end of the file. The next part's format may
  // differ from the last one's; its position starts at 0. Throws
  // PlatformError when the next part cannot be opened.
  virtual bool nextPart() = 0;
};
