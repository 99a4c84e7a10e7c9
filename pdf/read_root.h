// The files a page may read: regular files whose path, with every
// symbolic link followed, stays inside one directory. Everything else
// (paths that climb out with "..", links that point out of the tree or
// anywhere by an absolute path, directories, FIFOs, devices) is refused,
// also while the tree is being changed under the page.
#pragma once

#include <string>

class ReadRoot {
 public:
  // Opens `directory` (a real path: no symbolic links, no trailing "/")
  // and serves from that directory from now on, wherever it is moved.
  explicit ReadRoot(std::string directory);
  ~ReadRoot();
  ReadRoot(const ReadRoot&) = delete;
  ReadRoot& operator=(const ReadRoot&) = delete;

  const std::string& directory() const { return directory_; }

  struct Opened {
    int fd = -1;          // read-only, close-on-exec; the caller owns it
    std::string problem;  // why not, when fd is -1
  };

  // Opens the file that the URL path `urlPath` names under the directory
  // ("/" separated, percent-escapes still in it). Never blocks.
  // Thread-safe.
  Opened open(const std::string& urlPath) const;

 private:
  std::string directory_;
  int fd_;  // the directory, O_PATH; -1 when it could not be opened
};

// Decodes every %XX escape of `text` into `decoded`; false when an escape
// is malformed or when a NUL byte, escaped or not, is in the text.
bool percentDecode(const std::string& text, std::string& decoded);
