// The folder tree that the path fuzz targets resolve paths in: a page's
// folder holding files, a sub-folder, links that stay inside and links that
// lead out, a FIFO, a folder and a link loop; beside it a secret file, a
// FIFO and a folder whose name begins with the page folder's. Removed when
// the process exits.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz {

struct FileTree {
  std::filesystem::path base;  // real path of the whole tree
  std::filesystem::path site;  // the page's folder, inside base
};

inline const FileTree& fileTree() {
  namespace fs = std::filesystem;
  // Never destroyed: the exit handler below still reads it.
  static const FileTree* tree = [] {
    char pattern[] = "/tmp/vantro-pdf-fuzz-XXXXXX";
    const fs::path base = fs::canonical(::mkdtemp(pattern));
    const fs::path site = base / "site";
    const auto write = [](const fs::path& path, const std::string& text) {
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << text;
    };
    write(site / "index.html", "<p>page</p>");
    write(site / "style.css", "p {}");
    write(site / "img" / "logo.png", "png");
    write(site / "a b%.css", "spaced");
    write(base / "secret.txt", "secret");
    write(base / "site-other" / "x.css", "beside");
    fs::create_directories(site / "empty");
    fs::create_symlink("style.css", site / "link-in");
    fs::create_symlink("../secret.txt", site / "link-out");
    fs::create_symlink("..", site / "link-up");
    fs::create_symlink(site / "img", site / "link-abs-in");
    fs::create_symlink("/etc/hostname", site / "link-abs-out");
    fs::create_symlink("loop", site / "loop");
    ::mkfifo((site / "fifo").c_str(), 0600);
    ::mkfifo((base / "fifo-outside").c_str(), 0600);
    std::atexit([] { fs::remove_all(fileTree().base); });
    return new FileTree{base, site};
  }();
  return *tree;
}

}  // namespace fuzz
