#include "pdf/conversion.h"

#include <fstream>
#include <iterator>
#include <variant>

#include "pdf/font_subsetting.h"
#include "pdf/page_file.h"

namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  return !out.fail();
}

}  // namespace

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
  if (!written) return end({exitPrintFailed, {}});
  subsetFonts();
  end({staged_->commit() ? exitPrinted : exitPrintFailed, {}});
}

// The engine embeds whole fonts; the subset PDF is written to a second
// temporary file and takes the place of the printed one only once it is
// complete. Whatever fails here, the printed PDF is kept as it is.
void Conversion::subsetFonts() {
  const auto printed = readFile(staged_->temporaryPath());
  if (!printed) return;
  const auto subset = subsetEmbeddedFonts(*printed);
  if (!subset) return;
  auto smaller = std::make_unique<StagedOutput>(output_);
  if (smaller->ok() && writeFile(smaller->temporaryPath(), *subset)) staged_ = std::move(smaller);
}

void Conversion::end(Outcome outcome) {
  if (stage_ == Stage::done) return;
  stage_ = Stage::done;
  outcome_ = std::move(outcome);
  loop_.quit();
}
