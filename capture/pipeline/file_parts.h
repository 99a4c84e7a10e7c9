// Where the parts of a file made by joining whole files begin. libsndfile
// decodes only the first of them and takes it for the whole; each part is
// shown to it as a file of its own instead.
#pragma once

#include <vector>

#include "capture/pipeline/file_view.h"

struct FilePart {
  ByteRange bytes;
  // The file ends inside the part's last page or frame, or (Ogg) before
  // the page that ends its stream: the file was cut off there.
  bool cutShort = false;
  // (MP3) The part begins with a Xing, Info or VBRI header, which gives its
  // length; without one a decoder can only guess it from the part's size.
  bool declaresLength = false;
  bool operator==(const FilePart&) const = default;
};

// The links of a chained Ogg file (each begins with the pages that start
// its streams): one part for a file of one link, or one whose pages stop
// making sense (the rest is left to the decoder, which finds its way).
// Throws PlatformError when the file cannot be read.
std::vector<FilePart> oggLinks(const FileView& file);

// The files of a concatenation of MP3 files: a new one begins where an
// ID3v2 tag, or a frame holding a Xing, Info or VBRI header, follows audio
// frames. One part for a single file, or when the frames cannot be
// followed (free-format streams, data that is not MP3). Throws
// PlatformError when the file cannot be read.
std::vector<FilePart> mp3Parts(const FileView& file);
