/*
 * Tests for the JSON-line writer: exact output for key order, escaping, integers and the repair of
 * bad UTF-8, and a check of many awkward strings against a Python script used as an oracle. The
 * oracle test writes each key and string as hex, followed by the line written for them, into a
 * scratch file. It pipes that file into the script and expects the script's one-line verdict.
 */
#include "common/json_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/scratch_folder.h"

namespace {

TEST(JsonLine, WritesCompactSortedLineWithOneLineFeed) {
  // The keys are given out of order and come out sorted, with no spaces and exactly one line feed
  // at the end.
  json::Object event{{"system", true}, {"event", "ready"}, {"sampleRate", 16000}, {"mic", false}};
  EXPECT_EQ(json::line(event), "{\"event\":\"ready\",\"mic\":false,\"sampleRate\":16000,\"system\":true}\n");
}

TEST(JsonLine, SortsKeysByUtf8BytesAtEveryLevel) {
  json::Object inner{{"b", 1}, {"B", 2}, {"\xC3\xA9", 3}, {"a", 4}};
  // Bytes compare as unsigned values: "B" comes before "a", the two-byte é comes after every ASCII
  // key, and the empty key comes first.
  json::Object outer{{"z", json::Array{json::Value(inner), -7}}, {"Z", json::Object{}}, {"", json::Array{}}};
  EXPECT_EQ(json::serialise(outer),
            "{\"\":[],\"Z\":{},\"z\":[{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA9\":3},-7]}");
}

TEST(JsonLine, EscapesAsTheFormatRequires) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a/b", "\"a\\/b\""},
      {"\"\\", "\"\\\"\\\\\""},
      {std::string("\b\f\n\r\t\x01\x1f\x7f", 8), "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"8000\xE2\x80\xA6" "48000", "\"8000\xE2\x80\xA6" "48000\""},
      {"\xF0\x9F\x8E\x99", "\"\xF0\x9F\x8E\x99\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json::serialise(c.in), c.out) << c.in;
}

TEST(JsonLine, WritesIntegersInDecimal) {
  // Both int64 limits are checked, including the most negative one, whose magnitude no positive
  // int64 can hold.
  EXPECT_EQ(json::serialise(json::Array{0, -1, INT64_MAX, INT64_MIN}),
            "[0,-1,9223372036854775807,-9223372036854775808]");
}

TEST(JsonLine, ReplacesEachMaximalInvalidSubpartWithOneReplacementCharacter) {
  // r is U+FFFD encoded in UTF-8. A truncated sequence such as E2 80 is one maximal subpart and
  // gives one r. C0 can never start a valid sequence, so C0 and AF give one r each.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xFF", r},
      {"a\x80" "b", "a" + r + "b"},
      {"\xE2\x80", r},                       // truncated three-byte sequence
      {"\xE2\x80" "a", r + "a"},
      {"\xC0\xAF", r + r},                   // overlong: both bytes invalid
      {"\xED\xA0\x80", r + r + r},           // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
      {"\xF0\x9F\x8E", r},
  };
  for (const auto& c : cases) EXPECT_EQ(json::repairUtf8(c.in), c.out) << c.in;
}

TEST(JsonLine, RepairedKeysStillSortAndCollide) {
  // \xFF and \xFE both repair to U+FFFD, so the two keys collide; the expected line keeps one
  // member, with the value 2.
  json::Object o{{"\xFF", 1}, {"\xFE", 2}};
  EXPECT_EQ(json::serialise(o), "{\"\xEF\xBF\xBD\":2}");
}

// Hex keeps keys and strings that hold line feeds, NULs or invalid UTF-8 on one plain line for the
// oracle.
std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

// Python's json module is the oracle: every line must parse as strict UTF-8
// JSON to the expected object and match Python's canonical sorted rendering.
TEST(JsonLine, AgreesWithPythonJsonOnAwkwardStrings) {
  std::string all;
  // All 128 ASCII bytes, NUL and every control character included.
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  const std::string strings[] = {
      "",
      "plain",
      all,
      "/Users/me/Music/Meeting 1.wav",
      "\\/\"//\\\\",
      "caf\xC3\xA9 \xE2\x80\xA6 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x99",
      "\xE2\x80\xA8\xE2\x80\xA9\xEF\xBB\xBF",  // U+2028, U+2029, BOM
      "\xFF\xFE\x80\xBF\xC0\x80\xC1\xBF\xF5\x80",
      "\xE2\x82\xE2\x82\xAC\xED\xBF\xBF\xF4\x8F\xBF\xBF\xF0\x8F\xBF\xBF",
      "tail\xC3",
      std::string("nul\0inside", 10),
  };
  const std::string keys[] = {"k", "\xC3\xA9", "Z", "z/y", "\xFF"};
  std::string input;
  int n = 0;
  for (const auto& key : keys) {
    for (const auto& s : strings) {
      // Each string appears both as a member value and inside an array under a key that contains
      // '/'.
      json::Object o{{key, s}, {"z/", json::Array{s}}};
      // Each case is two lines: the hex of the key and the string, then the written JSON line.
      input += hex(key) + " " + hex(s) + "\n" + json::line(o);
      ++n;
    }
  }
  const std::string path = scratchPath("json_oracle_input");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(input.data(), 1, input.size(), f);
  std::fclose(f);
  // JSON_ORACLE_PATH is a string literal joined in by the preprocessor. stderr is redirected, so a
  // script error ends up in the verdict.
  const std::string command = "python3 " JSON_ORACLE_PATH " < " + path + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string verdict;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) verdict += buffer;
  // A non-zero exit status fails the test and prints what the script said.
  EXPECT_EQ(pclose(p), 0) << verdict;
  EXPECT_EQ(verdict, "checked " + std::to_string(n) + " cases, 0 failures\n");
}

}  // namespace
