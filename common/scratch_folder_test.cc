/*
 * Tests that a forked child destroying its copy of a scratch folder leaves the files in place for
 * the parent, and that the parent's destruction removes the folder. Also tests that scratchPath
 * gives sibling paths in one folder under the test temporary folder.
 */
#include "common/scratch_folder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

TEST(ScratchFolder, GoesWithItsFilesButNotWhenAForkedChildLetsGoOfIt) {
  auto folder = std::make_unique<ScratchFolder>();
  const fs::path file = folder->path("made by a test.wav");
  std::ofstream(file) << "samples";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's copy records the parent's pid, so its destructor must leave the folder alone;
    // _exit skips the child's static destructors.
    folder.reset();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(fs::exists(file)) << "a child removed its parent's folder";
  folder.reset();
  EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST(ScratchFolder, GivesEachProcessItsOwnFolderInTheTestTemporaryFolder) {
  const fs::path path = scratchPath("a");
  EXPECT_EQ(path.filename(), "a");
  EXPECT_EQ(path.parent_path(), fs::path(scratchPath("b")).parent_path());
  // The folder name is appended straight to TempDir(), which ends in a separator, so both sides
  // name the temporary folder itself.
  EXPECT_EQ(path.parent_path().parent_path(), fs::path(::testing::TempDir()).parent_path());
  EXPECT_TRUE(fs::is_directory(path.parent_path()));
}
