// The files a page may read: regular files whose real path, after every
// symbolic link is resolved, lies inside one real directory. Everything
// else (paths that climb out with "..", links that point out of the tree,
// directories, FIFOs, devices) is refused.
#pragma once

#include <string>

class ReadRoot {
 public:
  // `directory` is a real path (no symbolic links, no trailing "/").
  explicit ReadRoot(std::string directory);

  const std::string& directory() const { return directory_; }

  struct Opened {
    int fd = -1;          // read-only, close-on-exec; the caller owns it
    std::string problem;  // why not, when fd is -1
  };

  // Opens the file that the URL path `urlPath` names under the directory
  // ("/" separated, percent-escapes still in it). Never blocks.
  Opened open(const std::string& urlPath) const;

 private:
  std::string directory_;
};

// Decodes every %XX escape of `text` into `decoded`; false when an escape
// is malformed or when a NUL byte, escaped or not, is in the text.
bool percentDecode(const std::string& text, std::string& decoded);
