#include <cstring>

#include "capture/pipeline/file_parts.h"

namespace {
constexpr int kPageHeaderBytes = 27;
constexpr unsigned char kBeginsStream = 0x02;
constexpr unsigned char kEndsStream = 0x04;
}  // namespace

std::vector<FilePart> oggLinks(const FileView& file) {
  const std::int64_t size = file.size();
  ScanReader scan(file);
  std::vector<FilePart> links{{{0, size}}};
  bool inData = false;  // past the current link's first pages
  bool ended = false;   // the current link's last page ends its stream
  std::int64_t at = 0;
  while (at < size) {
    const unsigned char* header = scan.bytes(at, kPageHeaderBytes);
    const int segments = header ? header[26] : 0;
    const unsigned char* lacing = header ? scan.bytes(at + kPageHeaderBytes, static_cast<std::size_t>(segments)) : nullptr;
    if (!lacing) {  // the file ends inside a page header
      links.back().cutShort = true;
      return links;
    }
    if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) return links;
    std::int64_t body = 0;
    for (int i = 0; i < segments; ++i) body += lacing[i];
    const bool begins = (header[5] & kBeginsStream) != 0;
    if (begins && inData) {
      links.back().bytes.end = at;
      links.push_back({{at, size}});
    }
    inData = !begins;
    ended = (header[5] & kEndsStream) != 0;
    at += kPageHeaderBytes + segments + body;
  }
  // The last page must be whole and end the stream.
  links.back().cutShort = at > size || !ended;
  return links;
}
