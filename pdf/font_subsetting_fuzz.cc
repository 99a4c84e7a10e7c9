// The font subsetter on arbitrary bytes (seeded with small PDFs shaped like
// WebKit's): it writes nothing to standard output or standard error, and a
// PDF it returns is smaller, reads back without a warning, and has the same
// pages drawing the same content.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <string>
#include <string_view>
#include <vector>

#include "common/fuzz_support.h"
#include "pdf/font_subsetting.h"

namespace {

using fuzz::require;

// Standard output and error point here while the subsetter runs; the real
// ones are kept aside, and the sanitizers report to the real error.
int captured = -1, realOutput = -1, realError = -1;

// Each page's content, as the page draws it.
std::vector<std::string> pageContents(std::string_view bytes) {
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(false);
  pdf.processMemoryFile("fuzzed", bytes.data(), bytes.size());
  std::vector<std::string> contents;
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    std::string text;
    Pl_String sink("content", nullptr, text);
    page.pipeContents(&sink);
    contents.push_back(std::move(text));
  }
  require(!pdf.anyWarnings(), "the PDF reads back with warnings");
  return contents;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  captured = ::memfd_create("subsetter-output", MFD_CLOEXEC);
  realOutput = ::dup(STDOUT_FILENO);
  realError = ::dup(STDERR_FILENO);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(realError)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ::dup2(captured, STDOUT_FILENO);
  ::dup2(captured, STDERR_FILENO);
  const std::optional<std::string> subset = subsetEmbeddedFonts(input);
  ::dup2(realOutput, STDOUT_FILENO);
  ::dup2(realError, STDERR_FILENO);
  struct stat written {};
  require(::fstat(captured, &written) == 0 && written.st_size == 0, "the subsetter wrote to stdout or stderr");
  if (!subset) return 0;

  require(subset->size() < size, "a subset PDF no smaller than the original");
  try {
    require(pageContents(*subset) == pageContents(input), "the pages draw other content after subsetting");
  } catch (const std::exception& error) {
    require(false, std::string("a subset PDF that does not read back: ") + error.what());
  }
  return 0;
}
