#include "pdf/read_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pdf/swapping_tree.h"

namespace {

namespace fs = std::filesystem;

class ReadRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::canonical(::testing::TempDir()) / ("read_root." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "site" / "img");
    fs::create_directories(dir / "site2");
    std::ofstream(dir / "secret.txt") << "secret";
    std::ofstream(dir / "site2" / "other.txt") << "other";
    std::ofstream(dir / "site" / "page.html") << "page";
    std::ofstream(dir / "site" / "img" / "a b%.png") << "image";
    fs::create_symlink("../secret.txt", dir / "site" / "out-link.txt");
    fs::create_symlink(dir / "secret.txt", dir / "site" / "absolute-link.txt");
    fs::create_symlink("img", dir / "site" / "in-link");
    fs::create_symlink("..", dir / "site" / "up");
    ::mkfifo((dir / "site" / "fifo.png").c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(dir); }

  // What the file holds, or "refused".
  std::string read(const std::string& urlPath) const { return contentOf(ReadRoot((dir / "site").string()), urlPath); }

  static std::string contentOf(const ReadRoot& root, const std::string& urlPath) {
    const auto opened = root.open(urlPath);
    if (opened.fd < 0) return "refused";
    char buffer[64];
    const ssize_t n = ::read(opened.fd, buffer, sizeof buffer);
    ::close(opened.fd);
    return std::string(buffer, n > 0 ? n : 0);
  }

  fs::path dir;
};

TEST_F(ReadRootTest, OpensOnlyRegularFilesWhoseRealPathIsInside) {
  const struct {
    const char* urlPath;
    const char* expected;
  } cases[] = {
      {"/page.html", "page"},
      {"page.html", "page"},
      {"/img/a%20b%25.png", "image"},
      {"/in-link/a%20b%25.png", "image"},
      {"/img/../page.html", "page"},
      {"/../secret.txt", "refused"},
      {"/%2e%2e/secret.txt", "refused"},
      {"/%2E%2E/site2/other.txt", "refused"},  // a sibling that shares the name's prefix
      {"/out-link.txt", "refused"},
      {"/absolute-link.txt", "refused"},
      {"/up/secret.txt", "refused"},
      {"/etc/hostname", "refused"},
      {"/missing.png", "refused"},
      {"/img", "refused"},
      {"/", "refused"},
      {"/fifo.png", "refused"},  // and does not wait for a writer
      {"/page.html%00.png", "refused"},
      {"/bad%zzescape", "refused"},
      {"/truncated%2", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.urlPath), c.expected) << c.urlPath;
}

TEST_F(ReadRootTest, RefusesANulByteWrittenAsItselfToo) {
  // A file name cannot hold a NUL: taken as the end of the text, it would
  // open "/page.html" for a request that names something else.
  const std::string rawNul("/page.html\0.png", 15);
  EXPECT_EQ(read(rawNul), "refused");
  std::string decoded;
  EXPECT_FALSE(percentDecode(rawNul, decoded));
}

TEST_F(ReadRootTest, SaysWhyARequestWasRefused) {
  const ReadRoot root((dir / "site").string());
  EXPECT_EQ(root.open("/out-link.txt").problem, "/out-link.txt: outside the page's directory");
  EXPECT_EQ(root.open("/missing.png").problem, "/missing.png: No such file or directory");
  EXPECT_EQ(root.open("/img").problem, "/img: not a regular file");
}

// Another process swaps a directory of the tree for a link out of it, again
// and again, while the page's files are opened: no open may ever follow
// the link out, whatever the timing.
TEST_F(ReadRootTest, NeverLeavesTheTreeWhileItIsBeingChanged) {
  SwappingTree tree(dir / "race");
  const ReadRoot root(tree.site().string());
  EXPECT_EQ(tree.readsOutside(3000, [&] { return contentOf(root, "/sub/file.txt"); }), 0);
}

}  // namespace
