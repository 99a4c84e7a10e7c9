// Read-only views of an open file for the decoders: a byte range of it (one
// link of a chained file), with a few bytes replaced (a header whose sizes
// were never filled in), read with pread() so that several views share one
// descriptor without copying the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Owns an open file descriptor; closes it when the last view is gone.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int fd() const { return fd_; }
  // The file's size in bytes; throws PlatformError when fstat() fails.
  std::int64_t size() const;

 private:
  int fd_;
};

// Bytes that replace the file's own at `offset` (counted within the view).
struct BytePatch {
  std::int64_t offset;
  std::vector<unsigned char> bytes;
};

struct ByteRange {
  std::int64_t begin;
  std::int64_t end;
  bool operator==(const ByteRange&) const = default;
};

// The bytes [range.begin, range.end) of the file, patched, with a read
// position of its own: the shape of libsndfile's virtual I/O and of
// FFmpeg's I/O callbacks. Used by one thread at a time. The callbacks that
// use it run inside C libraries, so nothing here throws but readAt().
class FileView {
 public:
  FileView(std::shared_ptr<const Descriptor> file, ByteRange range, std::vector<BytePatch> patches = {});

  std::int64_t size() const { return range_.end - range_.begin; }

  // Reads up to `count` bytes from the position and advances it: the number
  // read, 0 at the end, -1 when the system failed the read (failed() then
  // tells why).
  std::int64_t read(void* into, std::int64_t count);
  // Moves the position (whence: SEEK_SET, SEEK_CUR or SEEK_END) and returns
  // it; -1, with the position unchanged, for a place before the start.
  std::int64_t seek(std::int64_t offset, int whence);
  std::int64_t tell() const { return position_; }

  // The errno of the last failed read, 0 when none failed.
  int failed() const { return error_; }

  // Up to `count` bytes at `offset`, without moving the position; the number
  // read, short at the end. Throws PlatformError when the system fails it.
  std::size_t readAt(std::int64_t offset, void* into, std::size_t count) const;

 private:
  // As readAt(), but -1 with errno set on failure.
  std::int64_t readBytes(std::int64_t offset, unsigned char* into, std::int64_t count) const;

  std::shared_ptr<const Descriptor> file_;
  ByteRange range_;
  std::vector<BytePatch> patches_;
  std::int64_t position_ = 0;
  int error_ = 0;
};

// Reads a view front to back in large blocks, for the scanners that walk a
// file's pages or frames a few bytes at a time.
class ScanReader {
 public:
  explicit ScanReader(const FileView& view) : view_(view) {}

  // The `count` bytes at `offset` (count at most 4096), or nullptr when the
  // view ends before them. Valid until the next call. Throws PlatformError.
  const unsigned char* bytes(std::int64_t offset, std::size_t count);

 private:
  const FileView& view_;
  std::vector<unsigned char> block_;
  std::int64_t blockStart_ = 0;
};
