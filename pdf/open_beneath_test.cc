// Both ways of opening beneath a directory (openat2, and the walk used
// where the kernel lacks it) on one table of paths, and against a tree
// that another thread keeps changing.
#include "pdf/open_beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pdf/swapping_tree.h"

namespace {

namespace fs = std::filesystem;

using OpenFunction = int (*)(int, const std::string&, int);

// Each test runs once per open function, openat2 first and then the walk, so that both ways keep
// the same contract on the same tree.
class OpenBeneathTest : public ::testing::TestWithParam<OpenFunction> {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart, and clearing first removes what an
    // earlier run may have left behind.
    dir = fs::canonical(::testing::TempDir()) / ("open_beneath." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "root" / "a" / "b");
    // The secret lies beside the root, not in it: reaching it through "..", "out" or any other
    // path would mean the open left the tree.
    std::ofstream(dir / "secret") << "secret";
    std::ofstream(dir / "root" / "top") << "top";
    std::ofstream(dir / "root" / "a" / "b" / "deep") << "deep";
    fs::create_symlink("a/b/deep", dir / "root" / "to-deep");
    fs::create_symlink("b", dir / "root" / "a" / "to-b");
    fs::create_symlink("../top", dir / "root" / "a" / "up-top");
    fs::create_symlink("../secret", dir / "root" / "out");
    // This target lies inside the root, but it is absolute, so both ways must still refuse it.
    fs::create_symlink(dir / "root" / "top", dir / "root" / "absolute");
    fs::create_symlink("loop", dir / "root" / "loop");
    // An O_PATH descriptor is enough for the root, since the contract accepts one.
    root = ::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
  }
  void TearDown() override {
    ::close(root);
    fs::remove_all(dir);
  }

  // What the file holds, or the errno name of the refusal.
  std::string read(const std::string& path) const {
    const int fd = GetParam()(root, path, O_RDONLY);
    // Only the errors that the table expects get names; any other errno reads as "other".
    if (fd < 0) return errno == EXDEV ? "EXDEV" : errno == ENOENT ? "ENOENT" : errno == ELOOP ? "ELOOP" : "other";
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // Reading a directory descriptor fails, so a negative count means the path opened a directory.
    // Each fixture file is shorter than the 64-byte buffer.
    return n < 0 ? "directory" : std::string(buffer, n);
  }

  fs::path dir;
  int root = -1;
};

TEST_P(OpenBeneathTest, FollowsOnlyWhatStaysBeneath) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"top", "top"},
      {"/top", "top"},
      {"//a/./b//deep", "deep"},
      {"a/b/../../top", "top"},
      {"to-deep", "deep"},
      {"a/to-b/deep", "deep"},
      {"a/up-top", "top"},
      {"a/to-b/../../top", "top"},
      {"..", "EXDEV"},
      {"../secret", "EXDEV"},
      {"a/../../secret", "EXDEV"},
      {"out", "EXDEV"},
      {"absolute", "EXDEV"},  // even though it points inside
      {"missing", "ENOENT"},
      {"a/missing/top", "ENOENT"},
      {"loop", "ELOOP"},
      {"", "directory"},
      {"a/b", "directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.path), c.expected) << c.path;
}

TEST_P(OpenBeneathTest, NeverLeavesWhileTheTreeIsBeingChanged) {
  SwappingTree tree(dir / "race");
  const int site = ::open(tree.site().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(site, 0);
  const int outside = tree.readsOutside(3000, [&] {
    const int fd = GetParam()(site, "sub/file.txt", O_RDONLY);
    // A refused or failed open counts as reading nothing.
    if (fd < 0) return std::string();
    char buffer[16];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return std::string(buffer, n > 0 ? n : 0);
  });
  ::close(site);
  EXPECT_EQ(outside, 0);
}

// The instances are named "openat2" and "walking", so a failure shows which way broke.
INSTANTIATE_TEST_SUITE_P(Methods, OpenBeneathTest, ::testing::Values(&openBeneath, &openBeneathByWalking),
                         [](const auto& info) { return info.param == &openBeneath ? "openat2" : "walking"; });

}  // namespace
