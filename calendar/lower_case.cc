#include "calendar/lower_case.h"

#include <glib.h>

namespace {

// CAPITAL LETTER I WITH DOT ABOVE, whose full lower-case mapping is two
// characters where the simple one-character mapping has only "i".
constexpr gunichar kDottedCapitalI = 0x0130;
constexpr std::string_view kDottedCapitalILower = "i\xCC\x87";

}  // namespace

std::string toLowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char* at = text.data() + i;
    const gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(text.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out.push_back(*at);  // not UTF-8: kept byte for byte
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(g_utf8_next_char(at) - at);
    if (c == kDottedCapitalI) {
      out += kDottedCapitalILower;
      continue;
    }
    // g_unichar_tolower reads Unicode's tables only, never the locale.
    char encoded[6];
    out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(c), encoded)));
  }
  return out;
}
