/*
 * Checks that MicUser equality and hashing treat canonically equivalent and repaired texts as one,
 * and that listOrder sorts by id, then pid, then name.
 */
#include "calls/mic_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

const std::string kPrecomposed = "Caf\xC3\xA9";   // "Café", U+00E9
const std::string kDecomposed = "Cafe\xCC\x81";   // "Cafe" + U+0301

TEST(MicUser, CanonicallyEquivalentTextsAreEqualAndHashAlike) {
  const MicUser a{kPrecomposed, kPrecomposed, 7};
  const MicUser b{kDecomposed, kDecomposed, 7};
  EXPECT_EQ(a, b);
  EXPECT_EQ(MicUserHash{}(a), MicUserHash{}(b));
  EXPECT_NE(a, (MicUser{kPrecomposed, kPrecomposed, 8}));
  EXPECT_NE(a, (MicUser{kPrecomposed, "Cafe", 7}));
}

TEST(MicUser, ListOrderIsIdByScalarValueThenPid) {
  // Expected: the empty id first; "org.a" with pid -1 before pid 10; "org.a.longer" after "org.a",
  // which it begins with; then "org.b"; then both non-ASCII ids, the decomposed one sorting after
  // the precomposed one it begins with once normalised.
  std::vector<MicUser> list = {
      {"org.b", "B", 2},
      {"org.a.longer", "A2", 1},
      {"", "pid 9", 9},
      {"\xC3\xA9", "e-acute", 1},  // U+00E9, after every ASCII id
      {"org.a", "A", 10},
      {"org.a", "A", -1},
      {"e\xCC\x81" "a", "decomposed", 1},  // NFC "\u00E9a": after "\u00E9"
  };
  std::sort(list.begin(), list.end(), listOrder);
  std::vector<std::pair<std::string, std::int32_t>> order;
  for (const MicUser& user : list) order.emplace_back(user.name, user.pid);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int32_t>>{
                       {"pid 9", 9}, {"A", -1}, {"A", 10}, {"A2", 1}, {"B", 2}, {"e-acute", 1}, {"decomposed", 1}}));
}

TEST(MicUser, InvalidUtf8ComparesAsItsRepairedText) {
  // Equal because nfc() repairs the stray byte the same way the JSON writer does.
  EXPECT_EQ((MicUser{"a\xFF", "n", 1}), (MicUser{"a\xEF\xBF\xBD", "n", 1}));
}

}  // namespace
