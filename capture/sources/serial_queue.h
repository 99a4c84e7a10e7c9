// A private serial queue: one thread that runs posted tasks one at a time,
// in order, each when its delay has passed. The live sources run their
// device handling and teardown on one, so those never overlap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

class SerialQueue {
 public:
  using Task = std::function<void()>;

  // Starts the queue's thread; throws std::system_error when it cannot.
  SerialQueue();
  // Closes the queue (see close()).
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Runs `task` on the queue after the tasks already due, or once `delay`
  // has passed. Any thread, also a task. Ignored once the queue is closed.
  // An exception that escapes a task is dropped.
  void post(Task task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  // Runs `task` on the queue and waits for it; rethrows what it throws.
  // Never from a task of this queue. Runs nothing once the queue is closed.
  void runAndWait(const Task& task);

  // Lets a running task finish, drops every pending one and ends the thread.
  // Never from a task of this queue; any number of times.
  void close();

 private:
  void loop();

  using Clock = std::chrono::steady_clock;
  std::mutex lock_;
  std::condition_variable changed_;
  // Pending tasks by due time, then by posting order.
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, Task> tasks_;
  std::uint64_t posted_ = 0;
  bool closed_ = false;
  std::thread thread_;
};
