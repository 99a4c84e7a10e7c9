#include "capture/sources/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInOrderOfTheirDueTime) {
  SerialQueue queue;
  std::string order;  // touched only by the queue's tasks, and after runAndWait()
  std::promise<void> release;
  queue.post([&] { release.get_future().wait(); });  // holds the queue while the rest is posted
  queue.post([&] { order += "later "; }, std::chrono::milliseconds(50));
  queue.post([&] { order += "a "; });
  queue.post([] { throw std::runtime_error("dropped; the queue goes on"); });
  queue.post([&] { order += "b "; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // everything is due now
  release.set_value();
  queue.runAndWait([&] { order += "wait"; });
  EXPECT_EQ(order, "a b later wait");
}

TEST(SerialQueue, RunAndWaitRethrowsWhatTheTaskThrew) {
  SerialQueue queue;
  EXPECT_THROW(queue.runAndWait([] { throw std::runtime_error("no"); }), std::runtime_error);
}

TEST(SerialQueue, CloseDropsPendingTasksAndLaterOnes) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  SerialQueue queue;
  queue.post([ran] { ++*ran; }, std::chrono::seconds(10));  // pending when the queue closes
  queue.close();
  queue.post([ran] { ++*ran; });
  queue.runAndWait([ran] { ++*ran; });
  EXPECT_EQ(*ran, 0);
}

}  // namespace
