#include "pdf/staged_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class StagedOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("staged_output." + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "out.pdf") << "old";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string content(const fs::path& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

  fs::path dir;
};

TEST_F(StagedOutputTest, CommitReplacesTheOutputAtOnce) {
  {
    StagedOutput staged((dir / "out.pdf").string());
    ASSERT_TRUE(staged.ok());
    EXPECT_EQ(fs::path(staged.temporaryPath()).parent_path(), dir);
    EXPECT_EQ(fs::path(staged.temporaryPath()).filename().string().rfind(".out.pdf.", 0), 0u);
    std::ofstream(staged.temporaryPath()) << "new";
    EXPECT_EQ(content(dir / "out.pdf"), "old");
    EXPECT_TRUE(staged.commit());
  }
  EXPECT_EQ(content(dir / "out.pdf"), "new");
  EXPECT_EQ(entries(), 1u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(dir / "out.pdf").permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(StagedOutputTest, UncommittedOrFailedStagingLeavesTheOldFile) {
  {
    StagedOutput abandoned((dir / "out.pdf").string());
    std::ofstream(abandoned.temporaryPath()) << "partial";
  }
  EXPECT_EQ(content(dir / "out.pdf"), "old");
  EXPECT_EQ(entries(), 1u);

  fs::create_directory(dir / "taken.pdf");
  StagedOutput overDirectory((dir / "taken.pdf").string());
  ASSERT_TRUE(overDirectory.ok());
  EXPECT_FALSE(overDirectory.commit());
  EXPECT_EQ(overDirectory.problem(), (dir / "taken.pdf").string() + ": Is a directory");
  EXPECT_EQ(entries(), 2u);

  StagedOutput missing((dir / "missing" / "out.pdf").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.problem(), (dir / "missing" / "out.pdf").string() + ": No such file or directory");
  EXPECT_FALSE(missing.commit());
}

}  // namespace
