/*
 * Tests for parseCNumber: a table of accepted spellings with their values, a list of texts that
 * must be refused, and a check that a process locale with a decimal comma changes nothing.
 */
#include "common/c_number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace {

TEST(ParseCNumber, ReadsWholeNumbersInStrtodSyntax) {
  const std::pair<std::string, double> cases[] = {
      {"0", 0},           {"-12.5", -12.5},  {"+3", 3},       {"1.5e3", 1500}, {"1E-3", 0.001},
      {"0x1p4", 16},      {".5", 0.5},       {"5.", 5},       {"INF", INFINITY}, {"-infinity", -INFINITY},
      {"1e999", INFINITY}, {"1700000000000.75", 1700000000000.75}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parseCNumber(text), value) << text;
  // nan gets its own check because nan compares unequal even to itself, so the table's equality
  // test could never pass for it.
  EXPECT_TRUE(std::isnan(parseCNumber("nan").value()));
}

TEST(ParseCNumber, RefusesAnythingButOneWholeNumber) {
  // "0x4p+-04" has two signs after the exponent mark, so strtod stops after "0x4" and leaves text
  // over.
  for (const char* text :
       {"", " 1", "\t1", "\n1", "1 ", "1\n", "1x", "x1", "1,5", "--1", "1e", "0x", "e5", " ", "0x4p+-04"}) {
    EXPECT_EQ(parseCNumber(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(ParseCNumber, IgnoresTheProcessLocale) {
  // A locale with a decimal comma where one is installed; the C locale
  // otherwise, which still shows the parse is locale-independent.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // setlocale may overwrite the string it returned on its next call, hence the copy.
  const std::string saved = previous ? previous : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(parseCNumber("16000.5"), 16000.5);
  EXPECT_EQ(parseCNumber("16000,5"), std::nullopt);
  // Restores the saved locale so the tests that follow run under the one the process started with.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
