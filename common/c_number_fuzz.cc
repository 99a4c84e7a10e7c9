// The command-line number rule on arbitrary text, under a process locale
// whose decimal separator is a comma: the result must be what std::from_chars
// (a parser of its own, locale-free) reads from the same text, whole.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/c_number.h"
#include "common/fuzz_support.h"

namespace {

using fuzz::require;

struct Expected {
  enum { none, value, outOfRange } kind = none;
  double number = 0;
};

// strtod's syntax in the C locale, read with from_chars: an optional sign,
// then a decimal number, "0x" and a hexadecimal one, or inf, infinity, nan
// or nan(chars); all of `text` must be used.
Expected expectedOf(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here and no white space at all,
  // which is what strtod accepts after the sign.
  if (text.empty() || text[0] == '+' || text[0] == '-') return {};
  auto format = std::chars_format::general;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    format = std::chars_format::hex;
    text.remove_prefix(2);
    // from_chars would read "inf" or a sign here; strtod reads only digits.
    if (std::string_view("0123456789abcdefABCDEF.").find(text[0]) == std::string_view::npos) return {};
    // libstdc++'s from_chars reads the exponent "p+-4" as "p-4"; strtod
    // takes one sign there, so it stops before the "p".
    const auto p = text.find_first_of("pP");
    const auto isSign = [&](std::size_t at) { return at < text.size() && (text[at] == '+' || text[at] == '-'); };
    if (p != std::string_view::npos && isSign(p + 1) && isSign(p + 2)) return {};
  }
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, format);
  if (end != text.data() + text.size()) return {};
  if (error == std::errc::result_out_of_range) return {Expected::outOfRange, 0};
  if (error != std::errc()) return {};
  return {Expected::value, negative ? -number : number};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // where installed; the C locale otherwise
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<double> parsed = parseCNumber(text);
  // A NUL ends what strtod sees; from_chars would stop there too.
  const Expected expected = expectedOf(text);
  switch (expected.kind) {
    case Expected::none:
      require(!parsed, "a text that is not one whole number was accepted: " + text);
      break;
    case Expected::value:
      require(parsed.has_value(), "a number was refused: " + text);
      if (std::isnan(expected.number)) {
        require(std::isnan(*parsed), "not-a-number read as a number: " + text);
      } else {
        require(*parsed == expected.number && std::signbit(*parsed) == std::signbit(expected.number),
                "a number read as another value: " + text);
      }
      break;
    case Expected::outOfRange:
      // As strtod gives it: the infinity of its sign, or towards zero.
      require(parsed.has_value(), "an out-of-range number was refused: " + text);
      require(std::isinf(*parsed) || std::fabs(*parsed) <= 2.2250738585072014e-308,
              "an out-of-range number read as an ordinary one: " + text);
      break;
  }
  return 0;
}
