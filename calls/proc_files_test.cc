// The /proc reader on a fake /proc tree, where each process's files can be
// what a hostile or odd process makes of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "calls/process_files.h"

namespace {

namespace fs = std::filesystem;

class ProcFilesTest : public ::testing::Test {
 protected:
  // The folder is named by this test process's id, so parallel runs do not share it; process 10
  // gets a root folder for .flatpak-info.
  ProcFilesTest() : root(fs::temp_directory_path() / ("vantro-calls-proc-" + std::to_string(::getpid()))) {
    fs::create_directories(root / "10" / "root");
  }
  ~ProcFilesTest() override { fs::remove_all(root); }

  void write(const fs::path& path, const std::string& text) { std::ofstream(root / path) << text; }

  const fs::path root;
  // Initialized after `root`, which it reads, because members are initialized in declaration
  // order.
  std::unique_ptr<ProcessFiles> files = makeProcFiles(root.string());
};

TEST_F(ProcFilesTest, ReadsEachFileOfAProcess) {
  write("10/cgroup", "0::/user.slice/app.slice/app-gnome-org.example.Call-1.scope\n");
  write("10/root/.flatpak-info", "[Application]\nname=org.example.Call\n");
  write("10/cmdline", std::string("call\0--verbose\0", 15));
  // The exe symlink's target is returned as written, " (deleted)" included.
  fs::create_symlink("/opt/call/call (deleted)", root / "10" / "exe");
  EXPECT_EQ(files->cgroup(10), "0::/user.slice/app.slice/app-gnome-org.example.Call-1.scope\n");
  EXPECT_EQ(files->flatpakInfo(10), "[Application]\nname=org.example.Call\n");
  EXPECT_EQ(files->commandLine(10), std::string("call\0--verbose\0", 15));
  EXPECT_EQ(files->executable(10), "/opt/call/call (deleted)");
  // Pid 11 has no folder; 0 and -10 are refused before any path is built.
  for (const std::int32_t pid : {11, 0, -10}) {
    EXPECT_EQ(files->cgroup(pid) + files->flatpakInfo(pid) + files->commandLine(pid) + files->executable(pid), "");
  }
}

TEST_F(ProcFilesTest, AFifoInTheProcesssRootIsNotWaitedOn) {
  const fs::path fifo = root / "10" / "root" / ".flatpak-info";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Read on another thread, so a blocking open would time out the wait instead of hanging the
  // test.
  auto read = std::async(std::launch::async, [this] { return files->flatpakInfo(10); });
  if (read.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    ADD_FAILURE() << "reading a FIFO blocked";
    // Opening a writer completes the reader's blocked open; closing it at once then gives the read
    // end of file.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked open and read end
    ::close(writer);
  }
  EXPECT_EQ(read.get(), "");
}

TEST_F(ProcFilesTest, OnlyRegularFilesAndOnlyTheirStart) {
  write("10/cmdline", std::string(kProcessFileLimit + 1000, 'x'));
  // The read loop stops once the text reaches the limit.
  EXPECT_EQ(files->commandLine(10), std::string(kProcessFileLimit, 'x'));
  fs::create_symlink("/dev/zero", root / "10" / "root" / ".flatpak-info");
  // O_NOFOLLOW makes opening the symlink fail, so the device is never opened.
  EXPECT_EQ(files->flatpakInfo(10), "");
  fs::create_directory(root / "10" / "cgroup");
  // A directory opens, but fstat shows it is not a regular file.
  EXPECT_EQ(files->cgroup(10), "");
}

}  // namespace
