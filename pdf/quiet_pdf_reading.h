// Reading a PDF held in memory with qpdf, as the printed output is read:
// nothing reported on stdout or stderr, and no repair of a damaged file
// (a damaged file is one we do not touch). Throws what qpdf throws.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>
#include <string_view>

inline void readQuietly(QPDF& pdf, std::string_view bytes) {
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  pdf.setLogger(logger);
  pdf.setSuppressWarnings(true);
  pdf.setAttemptRecovery(false);
  pdf.processMemoryFile("printed PDF", bytes.data(), bytes.size());
}
