/*
 * Checks inflateZlib against data deflated here with zlib: several size hints, empty data,
 * truncated or foreign input, and the exact size limit.
 */
#include "pdf/flate.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Deflates `data` with zlib's compress into a buffer of compressBound size, then trims it to the
// length compress reports.
std::string deflated(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(size);
  return out;
}

TEST(Flate, InflatesWhateverTheSizeHintAndRefusesWhatIsNotWhole) {
  std::string data;
  // 100,000 bytes that cycle through 251 values, so every hint below needs several doublings or
  // none at all.
  for (int i = 0; i < 100'000; ++i) data += static_cast<char>(i * 7 % 251);
  const std::string zipped = deflated(data);
  for (const size_t hint : {size_t{0}, size_t{10}, data.size(), data.size() * 2}) {
    EXPECT_EQ(inflateZlib(zipped, hint, 1 << 20), data) << "hint " << hint;
  }
  EXPECT_EQ(inflateZlib(deflated(""), 0, 1 << 20), "");
  EXPECT_FALSE(inflateZlib(zipped.substr(0, zipped.size() / 2), data.size(), 1 << 20));  // truncated
  EXPECT_FALSE(inflateZlib("not zlib at all", 0, 1 << 20));
  // One byte under the data's size is refused, while the exact size on the next line passes.
  EXPECT_FALSE(inflateZlib(zipped, data.size(), data.size() - 1));  // over the limit
  EXPECT_EQ(inflateZlib(zipped, 0, data.size()), data);             // exactly at it
}

}  // namespace
