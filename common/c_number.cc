#include "common/c_number.h"

#include <locale.h>

#include <cstdlib>

namespace {

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<double> parseCNumber(const std::string& text) {
  // strtod skips leading white space itself, so it is refused here first.
  if (text.empty() || isCSpace(text.front())) return std::nullopt;
  // The C locale whatever the process locale: "16000.5" must mean the same
  // under a locale whose decimal separator is a comma.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}
