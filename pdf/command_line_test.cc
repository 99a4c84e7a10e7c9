/*
 * Checks the argument count and traces standardization against the working directory "/home/u".
 */
#include "pdf/command_line.h"

#include <gtest/gtest.h>

TEST(CommandLine, TakesExactlyTwoArguments) {
  EXPECT_FALSE(parseCommandLine({}, "/w"));
  EXPECT_FALSE(parseCommandLine({"a.html"}, "/w"));
  EXPECT_FALSE(parseCommandLine({"a.html", "b.pdf", "c"}, "/w"));
  const auto line = parseCommandLine({"notes/a.html", "/tmp/b.pdf"}, "/w");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->input, "/w/notes/a.html");
  EXPECT_EQ(line->output, "/tmp/b.pdf");
}

// Names that merely contain dots, like "..a", are kept as they are; only whole "." and ".."
// components are special.
TEST(CommandLine, MakesPathsAbsoluteAndStandardized) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"a.html", "/home/u/a.html"},
      {"./a.html", "/home/u/a.html"},
      {"../a.html", "/home/a.html"},
      {"x/../../y/./a.html", "/home/y/a.html"},
      {"x//y///a.html", "/home/u/x/y/a.html"},
      {"/../../a.html", "/a.html"},
      {"/tmp/out/", "/tmp/out"},
      {"//tmp/./b.pdf", "/tmp/b.pdf"},
      {"", "/home/u"},
      {".", "/home/u"},
      {"../../../..", "/"},
      {"..a/b..", "/home/u/..a/b.."},
  };
  // For "x/../../y/./a.html": "/home/u/x", then ".." removes x, ".." removes u, "." is skipped,
  // giving "/home/y/a.html".
  for (const auto& c : cases) EXPECT_EQ(standardizedAbsolutePath(c.path, "/home/u"), c.expected) << c.path;
}
