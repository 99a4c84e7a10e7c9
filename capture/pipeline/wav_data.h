// What a RIFF WAVE file's header says of its audio against what the file
// holds. A recorder that crashed or was killed leaves the data size it
// wrote first (0, or a placeholder far beyond the file) or the one of its
// last update; a file cut off in the middle has less than its header says.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/pipeline/file_view.h"

struct WavDataCheck {
  std::int64_t headerFrames;      // the frames the header gives
  std::int64_t heldFrames;        // the whole frames the file holds
  std::vector<BytePatch> repair;  // header sizes that let a decoder read every held frame; empty when it
                                  // needs none (decoders already stop at the end of a file cut short)
};

// Nothing when the file is not a little-endian RIFF WAVE file of PCM, float,
// A-law or µ-law samples, or when header and data agree. A data size of
// 0xFFFFFFFF is the streaming writers' "up to the end of the file" and
// agrees with any size. Data that goes on past its size counts only when
// what follows is not a run of chunks that ends where the file ends (the
// LIST or cue chunks a finished recording may have after its audio).
// Throws PlatformError when the file cannot be read.
std::optional<WavDataCheck> checkWavData(const FileView& file);
