/*
 * Checks findPageFile on a throwaway tree: a link to a page resolves to the real file and its
 * folder, and a link to the root directory is refused.
 */
#include "pdf/page_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(PageFile, RealPathAndItsDirectoryThroughSymbolicLinks) {
  // The temporary directory is made canonical so that the expected paths match the real paths
  // findPageFile resolves; the process id keeps parallel runs apart.
  const fs::path dir = fs::canonical(::testing::TempDir()) / ("page_file." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "real");
  std::ofstream(dir / "real" / "page.html") << "<p>x</p>";
  fs::create_symlink(dir / "real" / "page.html", dir / "linked.html");
  fs::create_symlink("/", dir / "root");

  const auto page = std::get<PageFile>(findPageFile((dir / "linked.html").string()));
  EXPECT_EQ(page.realPath, (dir / "real" / "page.html").string());
  EXPECT_EQ(page.directory, (dir / "real").string());
  EXPECT_EQ(std::get<std::string>(findPageFile((dir / "root").string())), (dir / "root").string() + ": not a regular file");
  fs::remove_all(dir);
}

}  // namespace
