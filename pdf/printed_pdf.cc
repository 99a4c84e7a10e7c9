/*
 * Decides whether the engine's output is a usable PDF and, only then, hands it to font subsetting.
 */
#include "pdf/printed_pdf.h"

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/font_subsetting.h"
#include "pdf/quiet_pdf_reading.h"

bool isCompletePdf(std::string_view bytes) {
  try {
    QPDF pdf;
    readQuietly(pdf, bytes);
    // A file that parses but has no page, or drew any warning, is refused too.
    return !QPDFPageDocumentHelper(pdf).getAllPages().empty() && !pdf.anyWarnings();
  } catch (const std::exception&) {
    return false;
  }
}

PrintedPdf examinePrintedPdf(std::string_view bytes) {
  PrintedPdf printed;
  printed.complete = isCompletePdf(bytes);
  if (printed.complete) printed.subset = subsetEmbeddedFonts(bytes);
  return printed;
}
