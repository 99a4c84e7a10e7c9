/*
 * Exercises StagedOutput in a per-process temporary directory that holds an older out.pdf. A
 * commit replaces the output and leaves no staging directory behind. An abandoned stage, a commit
 * over a directory and a missing output folder each leave the old file in place and report the
 * output path.
 */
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
  // Counts the fixture directory's entries, so a leftover staging directory shows up as one extra.
  std::size_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

  fs::path dir;
};

TEST_F(StagedOutputTest, CommitReplacesTheOutputAtOnce) {
  // The longest name a file system takes: the staging name stays short.
  const fs::path output = dir / (std::string(251, 'n') + ".pdf");
  std::ofstream(output) << "old";
  {
    StagedOutput staged(output.string());
    ASSERT_TRUE(staged.ok());
    const fs::path staging = fs::path(staged.path("x")).parent_path();
    EXPECT_EQ(staging.parent_path(), dir);
    // mkdtemp replaces the six Xs in place, so the directory name keeps the pattern's length.
    EXPECT_EQ(staging.filename().string().size(), std::string(".vantro-pdf-XXXXXX").size());
    std::ofstream(staged.path("printed.pdf")) << "new";
    std::ofstream(staged.path(".goutputstream-ABC123")) << "a library's partial file";
    EXPECT_EQ(content(output), "old");
    EXPECT_TRUE(staged.commit("printed.pdf"));
  }
  EXPECT_EQ(content(output), "new");
  EXPECT_EQ(entries(), 2u);  // out.pdf and the output, no staging directory
  // The umask can only be read by setting it, so it is set to 0 and restored at once. The rename
  // keeps the mode that ofstream gave the staged file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(output).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(StagedOutputTest, UncommittedOrFailedStagingLeavesTheOldFile) {
  {
    StagedOutput abandoned((dir / "out.pdf").string());
    std::ofstream(abandoned.path("printed.pdf")) << "partial";
  }
  EXPECT_EQ(content(dir / "out.pdf"), "old");
  EXPECT_EQ(entries(), 1u);

  fs::create_directory(dir / "taken.pdf");
  {
    StagedOutput overDirectory((dir / "taken.pdf").string());
    ASSERT_TRUE(overDirectory.ok());
    std::ofstream(overDirectory.path("printed.pdf")) << "new";
    // rename cannot put a file over a directory, so the commit fails with EISDIR and the directory
    // stays.
    EXPECT_FALSE(overDirectory.commit("printed.pdf"));
    EXPECT_EQ(overDirectory.problem(), (dir / "taken.pdf").string() + ": Is a directory");
  }
  EXPECT_EQ(entries(), 2u);

  StagedOutput missing((dir / "missing" / "out.pdf").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.problem(), (dir / "missing" / "out.pdf").string() + ": No such file or directory");
  EXPECT_FALSE(missing.commit("printed.pdf"));
}

}  // namespace
