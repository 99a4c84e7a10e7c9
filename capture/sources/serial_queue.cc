#include "capture/sources/serial_queue.h"

#include <exception>
#include <memory>

#include "common/worker_thread.h"

SerialQueue::SerialQueue() : thread_(startWorkerThread([this] { loop(); })) {}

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
  // What the task left: hand-over under a lock, so that the queue's thread
  // keeps no hold on a thrown exception once it has said it is done; the
  // exception then lives and dies on the waiting thread only.
  struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    std::exception_ptr error;
    void finish(std::exception_ptr thrown) {
      std::lock_guard<std::mutex> guard(lock);
      if (finished) return;
      error = std::move(thrown);
      finished = true;
      changed.notify_all();
    }
  };
  // Finishes the outcome when the last copy of the task goes, run or
  // dropped by a closed queue.
  struct Completion {
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    ~Completion() { outcome->finish(nullptr); }
  };
  auto completion = std::make_shared<Completion>();
  const std::shared_ptr<Outcome> outcome = completion->outcome;
  post([&task, completion] {
    std::exception_ptr thrown;
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    completion->outcome->finish(std::move(thrown));
  });
  completion.reset();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> guard(outcome->lock);
    outcome->changed.wait(guard, [&] { return outcome->finished; });
    error = std::move(outcome->error);
  }
  if (error) std::rethrow_exception(error);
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
