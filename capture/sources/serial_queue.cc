#include "capture/sources/serial_queue.h"

#include <exception>
#include <future>

SerialQueue::SerialQueue() : thread_([this] { loop(); }) {}

SerialQueue::~SerialQueue() { close(); }

void SerialQueue::post(Task task, std::chrono::milliseconds delay) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    tasks_.emplace(std::make_pair(Clock::now() + delay, posted_++), std::move(task));
  }
  changed_.notify_one();
}

void SerialQueue::runAndWait(const Task& task) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> result = done->get_future();
  // The promise lives only in the task: a dropped task breaks it.
  post([&task, done = std::move(done)] {
    try {
      task();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    result.get();
  } catch (const std::future_error& error) {
    // The queue closed before the task ran: it was dropped with the rest.
    if (error.code() != std::future_errc::broken_promise) throw;
  }
}

void SerialQueue::close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SerialQueue::loop() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!closed_) {
    if (tasks_.empty()) {
      changed_.wait(guard);
      continue;
    }
    const auto first = tasks_.begin();
    if (first->first.first > Clock::now()) {
      changed_.wait_until(guard, first->first.first);
      continue;
    }
    Task task = std::move(first->second);
    tasks_.erase(first);
    guard.unlock();
    try {
      task();
    } catch (...) {
      // The task's owner reports its own failures; the queue goes on.
    }
    task = nullptr;  // whatever it holds is released outside the lock
    guard.lock();
  }
  tasks_.clear();
}
