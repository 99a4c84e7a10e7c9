/*
 * Reads a byte range of a shared descriptor with pread(), so views never move each other's
 * position. readBytes() serves every entry point: it limits the request to the view, retries
 * interrupted reads, then overlays the patches. read() and seek() keep a position; readAt() throws
 * instead.
 */
#include "capture/pipeline/file_view.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/pipeline/platform_error.h"

namespace {
// Requests are at most kMostScanBytes, far below a block, so a block loaded at a request's offset
// holds it unless the view ends first.
constexpr std::size_t kScanBlockBytes = 64 * 1024;
constexpr std::size_t kMostScanBytes = 4096;
}  // namespace

Descriptor::~Descriptor() { ::close(fd_); }

std::int64_t Descriptor::size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) throw PlatformError(std::string("cannot read the file's size: ") + std::strerror(errno));
  return status.st_size;
}

FileView::FileView(std::shared_ptr<const Descriptor> file, ByteRange range, std::vector<BytePatch> patches)
    : file_(std::move(file)), range_(range), patches_(std::move(patches)) {}

std::int64_t FileView::readBytes(std::int64_t offset, unsigned char* into, std::int64_t count) const {
  // A 100-byte view read at 90 for 50 gives 10 bytes; read at 120, after a seek past the end, it
  // gives 0.
  count = std::clamp<std::int64_t>(count, 0, size() - std::min(offset, size()));
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(file_->fd(), into + done, static_cast<std::size_t>(count - done),
                                range_.begin + offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;  // the file shrank under us: what was read stands
    done += got;
  }
  // Only the overlap of a patch with the bytes actually read is copied. Reading 8 bytes at 4 with
  // a 4-byte patch at 8 fills positions 4 to 7 of `into`. Where patches overlap, the later one
  // wins.
  for (const BytePatch& patch : patches_) {
    const std::int64_t patchEnd = patch.offset + static_cast<std::int64_t>(patch.bytes.size());
    const std::int64_t from = std::max(offset, patch.offset), to = std::min(offset + done, patchEnd);
    if (from < to) {
      std::memcpy(into + (from - offset), patch.bytes.data() + (from - patch.offset), static_cast<std::size_t>(to - from));
    }
  }
  return done;
}

std::int64_t FileView::read(void* into, std::int64_t count) {
  const std::int64_t got = readBytes(position_, static_cast<unsigned char*>(into), count);
  if (got < 0) {
    error_ = errno;
    return -1;
  }
  position_ += got;
  return got;
}

std::int64_t FileView::seek(std::int64_t offset, int whence) {
  // Any other whence counts from the end. Places past the end are allowed.
  const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : size();
  if (offset < -base) return -1;
  position_ = base + offset;
  return position_;
}

std::size_t FileView::readAt(std::int64_t offset, void* into, std::size_t count) const {
  const std::int64_t got = readBytes(offset, static_cast<unsigned char*>(into), static_cast<std::int64_t>(count));
  if (got < 0) throw PlatformError(std::string("cannot read the file: ") + std::strerror(errno));
  return static_cast<std::size_t>(got);
}

const unsigned char* ScanReader::bytes(std::int64_t offset, std::size_t count) {
  if (count > kMostScanBytes || offset < 0) return nullptr;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  // The new block starts at the request itself, so a front-to-back scan reloads rarely.
  if (offset < blockStart_ || end > blockStart_ + static_cast<std::int64_t>(block_.size())) {
    block_.resize(kScanBlockBytes);
    block_.resize(view_.readAt(offset, block_.data(), kScanBlockBytes));
    blockStart_ = offset;
  }
  if (end > blockStart_ + static_cast<std::int64_t>(block_.size())) return nullptr;
  return block_.data() + (offset - blockStart_);
}
