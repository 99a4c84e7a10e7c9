/*
 * Checks that interpreter paths with and without version suffixes match, and that application
 * paths do not.
 */
#include "calls/interpreters.h"

#include <gtest/gtest.h>

namespace {

TEST(Interpreters, ShellsAndScriptRuntimesAreNotApplications) {
  for (const char* path : {"/usr/bin/python3.11", "/usr/bin/python3", "/bin/sh", "/usr/bin/bash", "/usr/bin/env",
                           "/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "/usr/bin/node", "/usr/bin/perl5.36.0",
                           "/usr/lib/electron/electron", "lua5.4"}) {
    EXPECT_TRUE(isInterpreter(path)) << path;
  }
  // "shell", "pythonista" and "javaws-like" only contain or begin with listed names; the empty
  // path gives an empty name.
  for (const char* path : {"/usr/lib/chromium/chromium", "/usr/bin/zoom", "/opt/app/shell", "/usr/bin/pythonista",
                           "/usr/bin/javaws-like", ""}) {
    EXPECT_FALSE(isInterpreter(path)) << path;
  }
}

}  // namespace
