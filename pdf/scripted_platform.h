// A scripted event loop and web engine for tests. The loop keeps its own
// clock, which jumps to the next scripted event whenever there is nothing
// else to do, so a minute-long script runs in microseconds. The engine
// answers load() and printToFile() with the events a test lists, at the
// times it gives, and records what it was asked.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/event_loop.h"
#include "pdf/web_engine.h"

class ScriptedLoop final : public EventLoop {
 public:
  void run() override {
    running_ = true;
    while (running_ && !pending_.empty()) {
      auto next = pending_.begin();
      now = next->first.first;
      auto callback = std::move(next->second);
      pending_.erase(next);
      callback();
    }
    ranDry = running_;  // a real loop would have waited forever
  }
  void quit() override {
    running_ = false;
    pending_.clear();
  }
  void after(std::chrono::milliseconds delay, std::function<void()> callback) override {
    pending_.emplace(std::make_pair(now + delay, sequence_++), std::move(callback));
  }

  std::chrono::milliseconds now{0};
  bool ranDry = false;

 private:
  bool running_ = false;
  long sequence_ = 0;
  std::map<std::pair<std::chrono::milliseconds, long>, std::function<void()>> pending_;
};

class ScriptedEngine final : public WebEngine {
 public:
  struct LoadEvent {
    std::chrono::milliseconds at;
    std::optional<std::string> failure;  // none: "finished"
  };

  explicit ScriptedEngine(ScriptedLoop& loop) : loop_(loop) {}

  // What the engine will do.
  std::vector<LoadEvent> loadEvents;
  std::optional<std::chrono::milliseconds> printTakes;  // none: never completes
  bool printWrites = true;
  std::string printedPdf = "%PDF-scripted";  // what a print that writes writes

  // What it was asked.
  std::vector<std::string> calls;
  std::optional<PageSetup> setup;

  void load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) override {
    calls.push_back("load " + file + " within " + readRoot);
    callbacks_ = std::move(callbacks);
    for (const auto& event : loadEvents) {
      loop_.after(event.at, [this, event] {
        if (event.failure) {
          callbacks_.failed(*event.failure);
        } else {
          callbacks_.finished();
        }
      });
    }
  }

  void printToFile(const PageSetup& pageSetup, const std::string& pdfPath,
                   std::function<void(bool written)> done) override {
    calls.push_back("print");
    setup = pageSetup;
    if (!printTakes) return;
    loop_.after(*printTakes, [this, pdfPath, done = std::move(done)] {
      if (printWrites) std::ofstream(pdfPath, std::ios::binary) << printedPdf;
      done(printWrites);
    });
  }

 private:
  ScriptedLoop& loop_;
  LoadCallbacks callbacks_;
};
