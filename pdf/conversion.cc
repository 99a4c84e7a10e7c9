#include "pdf/conversion.h"

#include <variant>

#include "pdf/page_file.h"

PageSetup a4PageSetup() {
  PageSetup setup;
  setup.paperWidth = 595.28;
  setup.paperHeight = 841.89;
  setup.topMargin = setup.bottomMargin = setup.leftMargin = setup.rightMargin = 36;
  setup.horizontal = Pagination::fit;
  setup.vertical = Pagination::automatic;
  return setup;
}

Conversion::Conversion(WebEngine& engine, EventLoop& loop, std::chrono::milliseconds timeLimit)
    : engine_(engine), loop_(loop), timeLimit_(timeLimit) {}

Outcome Conversion::run(const std::string& input, const std::string& output) {
  output_ = output;
  const auto page = findPageFile(input);
  if (const auto* problem = std::get_if<std::string>(&page)) return {exitLoadFailed, "vantro-pdf: " + *problem + "\n"};
  const auto& file = std::get<PageFile>(page);

  engine_.load(file.realPath, file.directory,
               {[this] { loadFinished(); }, [this](const std::string& description) { loadFailed(description); }});
  loop_.after(timeLimit_, [this] { end({exitTimedOut, "vantro-pdf: timed out\n"}); });
  loop_.run();
  staged_.reset();  // removes an uncommitted temporary file
  return outcome_;
}

void Conversion::loadFinished() {
  if (stage_ != Stage::loading) return;
  stage_ = Stage::printing;
  staged_ = std::make_unique<StagedOutput>(output_);
  if (!staged_->ok()) return end({exitPrintFailed, {}});
  engine_.printToFile(a4PageSetup(), staged_->temporaryPath(), [this](bool written) { printDone(written); });
}

// A failure after the finish belongs to something the page tried later (a
// navigation the engine refused, say); the loaded page still prints.
void Conversion::loadFailed(const std::string& description) {
  if (stage_ != Stage::loading) return;
  end({exitLoadFailed, "vantro-pdf: " + description + "\n"});
}

void Conversion::printDone(bool written) {
  if (stage_ != Stage::printing) return;
  end({written && staged_->commit() ? exitPrinted : exitPrintFailed, {}});
}

void Conversion::end(Outcome outcome) {
  if (stage_ == Stage::done) return;
  stage_ = Stage::done;
  outcome_ = std::move(outcome);
  loop_.quit();
}
