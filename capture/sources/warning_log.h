// Collects a live source's warnings for tests, and waits for them: the
// sources report from their own queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/sources/warning_sink.h"

class WarningLog {
 public:
  WarningSink sink() {
    return [this](std::string_view code, std::string_view message) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(std::string(code) + ": " + std::string(message));
      changed_.notify_all();
    };
  }

  // Waits until at least `count` warnings arrived (for at most 20 s, so a
  // broken test fails instead of hanging) and returns them all.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(20), [&] { return lines_.size() >= count; });
    return lines_;
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};
