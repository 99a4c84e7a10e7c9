#include "calendar/lower_case.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(ToLowerCase, AppliesTheUnicodeDefaultMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"TEAMS.MICROSOFT.COM/", "teams.microsoft.com/"},
      {"\xE2\x84\xAA" "ELVIN", "kelvin"},  // KELVIN SIGN (U+212A) lowers to ASCII "k"
      {"M\xC4\xB0" "CROSOFT", "mi\xCC\x87" "crosoft"},  // U+0130: "i" and a combining dot above
      {"ÄÖÜ ΣΑ Ǆ", "äöü σα ǆ"},
      {"already lower / 123", "already lower / 123"},
      {"", ""},
      {"A\xFF" "B\xE2\x82", "a\xFF" "b\xE2\x82"},  // invalid bytes kept, the rest lowered
  };
  for (const auto& [text, lower] : cases) EXPECT_EQ(toLowerCase(text), lower) << text;
}

TEST(ToLowerCase, IsTheSameInATurkishLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "tr_TR.UTF-8");
  EXPECT_EQ(toLowerCase("MEET.GOOGLE.COM/ FACETIME.APPLE.COM/ I"), "meet.google.com/ facetime.apple.com/ i");
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
