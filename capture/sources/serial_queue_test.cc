#include "capture/sources/serial_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInOrderOfTheirDueTime) {
  SerialQueue queue;
  std::string order;  // touched only by the queue's tasks and after they ran
  std::promise<void> lateRan;
  queue.post(
      [&] {
        order += "late";
        lateRan.set_value();
      },
      std::chrono::seconds(1));
  queue.post([&] { order += "a "; });
  queue.post([&] { throw std::runtime_error("dropped; the queue goes on"); });
  queue.post([&] { order += "b "; });
  queue.runAndWait([&] { order += "wait "; });
  EXPECT_EQ(order, "a b wait ");
  lateRan.get_future().wait();
  EXPECT_EQ(order, "a b wait late");
}

TEST(SerialQueue, RunAndWaitRethrowsWhatTheTaskThrew) {
  SerialQueue queue;
  EXPECT_THROW(queue.runAndWait([] { throw std::runtime_error("no"); }), std::runtime_error);
}

TEST(SerialQueue, CloseDropsPendingTasksAndLaterOnes) {
  SerialQueue queue;
  std::promise<void> started, release;
  bool ranPending = false, ranLater = false;
  queue.post([&] {
    started.set_value();
    release.get_future().wait();
  });
  queue.post([&] { ranPending = true; });
  started.get_future().wait();
  std::thread closer([&] { queue.close(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();  // the running task ends; the pending one is dropped
  closer.join();
  queue.post([&] { ranLater = true; });
  queue.runAndWait([&] { ranLater = true; });
  EXPECT_FALSE(ranPending);
  EXPECT_FALSE(ranLater);
}

}  // namespace
