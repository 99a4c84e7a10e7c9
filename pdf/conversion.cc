#include "pdf/conversion.h"

#include <sys/stat.h>

#include <fstream>
#include <ios>
#include <iterator>
#include <variant>

#include "pdf/page_file.h"
#include "pdf/printed_pdf.h"

namespace {

// What the engine prints to, and the subset that may take its place, in
// the staging directory.
constexpr const char* printedName = "printed.pdf";
constexpr const char* subsetName = "subset.pdf";

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) return std::nullopt;
    return content;
  } catch (const std::ios_base::failure&) {  // a read error: the iterators throw it
    return std::nullopt;
  }
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  return !out.fail();
}

// Whether `output` names the input file itself (the same path, or the same
// file through a linked directory): renaming over it would destroy the page.
// A link at `output` itself is replaced, not written through, so it is fine.
bool namesTheInput(const std::string& output, const PageFile& page) {
  struct stat out {}, in {};
  return ::lstat(output.c_str(), &out) == 0 && ::stat(page.realPath.c_str(), &in) == 0 && out.st_dev == in.st_dev &&
         out.st_ino == in.st_ino;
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

Conversion::Conversion(EngineOpener openEngine, EventLoop& loop, std::chrono::milliseconds timeLimit)
    : openEngine_(std::move(openEngine)), loop_(loop), timeLimit_(timeLimit) {}

Outcome Conversion::run(const std::string& input, const std::string& output) {
  // From here on a termination signal is seen by the loop, which runs the
  // clean-up below, instead of ending the process on the spot.
  loop_.onTerminationSignal([this](int signalNumber) { end({exitPrintFailed, {}, signalNumber}); });
  output_ = output;
  const auto page = findPageFile(input);
  if (const auto* problem = std::get_if<std::string>(&page)) return {exitLoadFailed, "vantro-pdf: " + *problem + "\n"};
  const auto& file = std::get<PageFile>(page);
  if (namesTheInput(output, file)) return {exitPrintFailed, "vantro-pdf: " + output + ": is the input file\n"};

  std::string problem;
  engine_ = openEngine_(problem);
  if (!engine_) return {exitPrintFailed, "vantro-pdf: " + problem + "\n"};
  engine_->load(file.realPath, file.directory,
                {[this] { loadFinished(); }, [this](const std::string& description) { loadFailed(description); },
                 [this](const std::string& description) { engineEnded(description); }});
  loop_.after(timeLimit_, [this] { end({exitTimedOut, "vantro-pdf: timed out\n"}); });
  loop_.run();
  // In this order: what this run wrote goes first, then the helpers.
  staged_.reset();
  engine_.reset();
  return outcome_;
}

void Conversion::loadFinished() {
  if (stage_ != Stage::loading) return;
  stage_ = Stage::printing;
  staged_ = std::make_unique<StagedOutput>(output_);
  if (!staged_->ok()) return end({exitPrintFailed, {}});
  engine_->printToFile(a4PageSetup(), staged_->path(printedName), [this](bool written) { printDone(written); });
}

// A failure after the finish belongs to something the page tried later (a
// navigation the engine refused, say); the loaded page still prints.
void Conversion::loadFailed(const std::string& description) {
  if (stage_ != Stage::loading) return;
  end({exitLoadFailed, "vantro-pdf: " + description + "\n"});
}

void Conversion::engineEnded(const std::string& description) {
  if (stage_ == Stage::loading) return end({exitLoadFailed, "vantro-pdf: " + description + "\n"});
  if (stage_ == Stage::printing) end({exitPrintFailed, {}});
}

// The printed file is checked, and its fonts subset, on a worker thread,
// so that the time limit and the signals still end the run meanwhile.
void Conversion::printDone(bool written) {
  if (stage_ != Stage::printing) return;
  if (!written) return end({exitPrintFailed, {}});
  auto printed = readFile(staged_->path(printedName));
  if (!printed) return end({exitPrintFailed, {}});
  loop_.inBackground([this, printed = std::move(*printed)]() -> std::function<void()> {
    auto examined = examinePrintedPdf(printed);
    return [this, examined = std::move(examined)]() mutable {
      commit(examined.complete, std::move(examined.subset));
    };
  });
}

// The subset takes the place of the printed PDF only once it is complete
// on disk; whatever fails there, the printed PDF is kept as it is.
void Conversion::commit(bool complete, std::optional<std::string> subset) {
  if (stage_ != Stage::printing) return;
  if (!complete) return end({exitPrintFailed, {}});
  const bool subsetWritten = subset && writeFile(staged_->path(subsetName), *subset);
  end({staged_->commit(subsetWritten ? subsetName : printedName) ? exitPrinted : exitPrintFailed, {}});
}

void Conversion::end(Outcome outcome) {
  if (stage_ == Stage::done) return;
  stage_ = Stage::done;
  outcome_ = std::move(outcome);
  loop_.quit();
}
