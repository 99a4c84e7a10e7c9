// A test fixture for races on paths: a tree whose directory "site/sub"
// (holding file.txt: "inside") is exchanged, over and over on a thread of
// its own, with a symbolic link to a directory outside the tree whose
// file.txt says "outside". Each exchange is atomic (renameat2 with
// RENAME_EXCHANGE), so at every moment "site/sub" is one or the other.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

class SwappingTree {
 public:
  explicit SwappingTree(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "site" / "sub");
    std::filesystem::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "site" / "sub" / "file.txt") << "inside";
    std::ofstream(dir_ / "outside" / "file.txt") << "outside";
    std::filesystem::create_directory_symlink("../outside", dir_ / "site" / "swap");
  }
  ~SwappingTree() { std::filesystem::remove_all(dir_); }

  std::filesystem::path site() const { return dir_ / "site"; }

  // Calls `read` (which returns what "sub/file.txt" holds, or "" when
  // refused) `tries` times while the exchanges run, from the first
  // exchange on; returns how many reads saw "outside".
  int readsOutside(int tries, const std::function<std::string()>& read) {
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::thread swapper([&] {
      const std::string sub = (dir_ / "site" / "sub").string(), swap = (dir_ / "site" / "swap").string();
      while (!stop.load()) {
        if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0) ++done;
      }
    });
    while (done.load() == 0) std::this_thread::yield();
    int outside = 0;
    for (int i = 0; i < tries; ++i) outside += read() == "outside";
    stop = true;
    swapper.join();
    return outside;
  }

 private:
  std::filesystem::path dir_;
};
