// Lower-casing on arbitrary bytes, in a Turkish process locale (whose own
// rules would turn "I" into a dotless i): ASCII text is lowered byte for byte
// and keeps its length, UTF-8 stays UTF-8, lowering twice changes nothing
// more, and text lowers piece by piece across any ASCII byte.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/lower_case.h"
#include "common/fuzz_support.h"
#include "common/strict_json.h"

namespace {

using fuzz::require;

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "tr_TR.UTF-8");  // where installed; the C locale otherwise
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string lowered = toLowerCase(text);
  if (isAscii(text)) require(lowered == asciiLowered(text), "ASCII text not lowered byte for byte");
  if (json::isUtf8(text)) require(json::isUtf8(lowered), "UTF-8 text lowered into something that is not UTF-8");
  require(toLowerCase(lowered) == lowered, "lowering lowered text changed it again");
  // The mapping has no context: an ASCII byte ends whatever came before it.
  // One split per input, before the first ASCII byte from the middle on.
  for (std::size_t i = size / 2; i < size; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) continue;
    require(toLowerCase(text.substr(0, i)) + toLowerCase(text.substr(i)) == lowered,
            "text lowered differently in two pieces split before an ASCII byte");
    break;
  }
  return 0;
}
