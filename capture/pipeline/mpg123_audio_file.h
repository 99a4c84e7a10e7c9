// MP3 (MPEG audio layers I to III) decoded with libmpg123 itself, which
// libsndfile also uses for it: through libsndfile a file without a Xing or
// Info header stops at a length libmpg123 guesses from its first frame (a
// variable bit rate file loses most of its audio), a concatenation of MP3
// files stops after the first, and libmpg123 prints on standard error.
// Here each file of a concatenation is a part of its own, with its own
// encoder delay and padding trimmed, every frame is read whatever the
// length, and libmpg123 is quiet.
#pragma once

#include <memory>

#include "capture/pipeline/audio_file.h"
#include "capture/pipeline/file_view.h"

// Opens a file libsndfile recognised as MPEG audio. Throws PlatformError
// with libmpg123's description when it cannot be read. Any thread.
std::unique_ptr<AudioFile> openWithMpg123(std::shared_ptr<const Descriptor> file);
