// MP4 audio (.m4a, .mp4, .mov: AAC-LC, HE-AAC, ALAC), which libsndfile does
// not read, decoded with FFmpeg's libraries. They are loaded (dlopen) the
// first time such a file is opened, so runs that never meet one do not pay
// for them, and a machine without them still runs everything else.
//
// Locked down to what this needs: the MP4/QuickTime demuxer and the AAC
// and ALAC decoders only, reading the already opened descriptor through
// its own I/O callbacks (no protocol, no other file: references to outside
// media are refused), no threads of their own, and nothing logged.
#pragma once

#include <memory>

#include "capture/pipeline/audio_file.h"
#include "capture/pipeline/file_view.h"

// Whether the file begins as MP4 or QuickTime boxes do. Reads its first
// bytes only; loads nothing. Throws PlatformError when it cannot read them.
bool isMp4File(const FileView& file);

// Opens the file's first AAC or ALAC track. Its length is exact: the
// encoder's delay and padding are trimmed as its edit list says. Throws
// UnsupportedAudioFormat when FFmpeg is not available (a build without its
// headers, a machine without its libraries) or the file holds no AAC or
// ALAC track; PlatformError with FFmpeg's description when the file cannot
// be read as MP4. Any thread; the file belongs to the caller and is used by
// one thread at a time.
std::unique_ptr<AudioFile> openWithFfmpeg(std::shared_ptr<const Descriptor> file);
