// Decoding with libsndfile (WAV, AIFF, CAF, FLAC, Ogg Vorbis, Opus and the
// rest it reads; MP3 it recognises goes to libmpg123 itself), shown the file
// through views: a WAV header that a crashed recorder never finished is
// corrected from the file's size, and each link of a chained Ogg file is
// read as a part of its own.
#pragma once

#include <memory>

#include "capture/pipeline/audio_file.h"
#include "capture/pipeline/file_view.h"

// Nothing when libsndfile does not recognise the format, so that another
// decoder may try; throws PlatformError with libsndfile's description when
// it recognises the file but cannot read it. Any thread.
std::unique_ptr<AudioFile> openWithSndfile(std::shared_ptr<const Descriptor> file);

// libsndfile's description of a file it does not recognise.
const char* sndfileUnrecognisedDescription();
