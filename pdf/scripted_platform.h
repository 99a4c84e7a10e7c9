// A scripted event loop and web engine for tests. The loop keeps its own
// clock, which jumps to the next scripted event whenever there is nothing
// else to do, so a minute-long script runs in microseconds. The engine
// answers load() and printToFile() with the events a test lists, at the
// times it gives, and records what it was asked.
#pragma once

#include <fstream>
#include <map>
#include <optional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <string>
#include <utility>
#include <vector>

#include "pdf/event_loop.h"
#include "pdf/font_fixtures.h"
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
  void onTerminationSignal(std::function<void(int)> callback) override {
    if (signalAt) after(signalAt->first, [callback, number = signalAt->second] { callback(number); });
  }
  // The work runs at once; its result arrives `backgroundTakes` later.
  void inBackground(std::function<std::function<void()>()> work) override { after(backgroundTakes, work()); }

  // What the loop will do.
  std::optional<std::pair<std::chrono::milliseconds, int>> signalAt;  // a termination signal, and when
  std::chrono::milliseconds backgroundTakes{0};

  std::chrono::milliseconds now{0};
  bool ranDry = false;

 private:
  bool running_ = false;
  long sequence_ = 0;
  std::map<std::pair<std::chrono::milliseconds, long>, std::function<void()>> pending_;
};

// A well-formed PDF of `pages` empty A4 pages.
inline std::string emptyPagesPdf(int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  for (int i = 0; i < pages; ++i) {
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
    page.replaceKey("/Contents", pdf.newStream(std::string()));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
  }
  return font_fixtures::written(pdf);
}

class ScriptedEngine final : public WebEngine {
 public:
  struct LoadEvent {
    enum Kind { finished, failed, ended };
    LoadEvent(std::chrono::milliseconds at, Kind kind = finished, std::string description = {})
        : at(at), kind(kind), description(std::move(description)) {}
    std::chrono::milliseconds at;
    Kind kind;
    std::string description;  // of a failure or an end
  };

  explicit ScriptedEngine(ScriptedLoop& loop) : loop_(loop) {}

  // What the engine will do.
  std::vector<LoadEvent> loadEvents;
  std::optional<std::chrono::milliseconds> printTakes;  // none: never completes
  bool printWrites = true;
  std::string printedPdf = emptyPagesPdf(1);  // what a print that writes writes

  // What it was asked, and whether it is still open.
  std::vector<std::string> calls;
  std::optional<PageSetup> setup;
  std::string printedTo;
  bool open = false;

  void load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) override {
    calls.push_back("load " + file + " within " + readRoot);
    callbacks_ = std::move(callbacks);
    for (const auto& event : loadEvents) {
      loop_.after(event.at, [this, event] {
        if (event.kind == LoadEvent::failed) {
          callbacks_.failed(event.description);
        } else if (event.kind == LoadEvent::ended) {
          callbacks_.ended(event.description);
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
    printedTo = pdfPath;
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

// Hands a conversion the scripted engine (which the test keeps; the
// conversion gets a stand-in that forwards to it and marks it closed when
// the conversion closes the engine), or fails with `problem` when set.
class ScriptedEngineOpener {
 public:
  explicit ScriptedEngineOpener(ScriptedEngine& engine) : engine_(engine) {}
  std::optional<std::string> problem;
  int opened = 0;

  std::unique_ptr<WebEngine> operator()(std::string& why) {
    ++opened;
    if (problem) {
      why = *problem;
      return nullptr;
    }
    return std::make_unique<Forwarder>(engine_);
  }

 private:
  class Forwarder final : public WebEngine {
   public:
    explicit Forwarder(ScriptedEngine& engine) : engine_(engine) { engine_.open = true; }
    ~Forwarder() override { engine_.open = false; }
    void load(const std::string& file, const std::string& readRoot, LoadCallbacks callbacks) override {
      engine_.load(file, readRoot, std::move(callbacks));
    }
    void printToFile(const PageSetup& setup, const std::string& pdfPath, std::function<void(bool)> done) override {
      engine_.printToFile(setup, pdfPath, std::move(done));
    }

   private:
    ScriptedEngine& engine_;
  };
  ScriptedEngine& engine_;
};
