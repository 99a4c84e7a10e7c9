// What the engine printed, checked before it may replace anything: WebKit
// reports a print as finished even when its web process died on the way
// and the file it wrote is empty or cut short.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PrintedPdf {
  bool complete = false;              // a well-formed PDF with at least one page
  std::optional<std::string> subset;  // the same PDF with its fonts cut down, when that can be done
};

// Checks `pdf` and, when it is complete, subsets its fonts
// (subsetEmbeddedFonts). Never writes to stdout or stderr. Thread-safe: the
// caller may run it on a worker thread.
PrintedPdf examinePrintedPdf(std::string_view pdf);

// Whether `pdf` parses as a PDF (no repair attempted) with at least one page.
bool isCompletePdf(std::string_view pdf);
