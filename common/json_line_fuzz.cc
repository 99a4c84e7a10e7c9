// The JSON-line writer on values built from arbitrary bytes: every line it
// writes must read back strictly (common/strict_json.h) as the value that
// was written, with its texts repaired to UTF-8, and the repair must keep
// what is already UTF-8 and every ASCII byte.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/fuzz_support.h"
#include "common/json_line.h"
#include "common/strict_json.h"

namespace {

using fuzz::require;

std::string asciiOf(std::string_view text) {
  std::string ascii;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x80) ascii.push_back(c);
  }
  return ascii;
}

// The text as it must come out: repaired, checked against what the repair
// promises.
std::string repaired(const std::string& raw) {
  const std::string text = json::repairUtf8(raw);
  require(json::isUtf8(text), "a repaired text is not UTF-8");
  require(!json::isUtf8(raw) || text == raw, "the repair changed UTF-8 text");
  require(json::repairUtf8(text) == text, "the repair is not idempotent");
  require(asciiOf(text) == asciiOf(raw), "the repair lost or added ASCII bytes");
  return text;
}

// Builds a value from the input bytes, together with the value it must read
// back as: a kind byte, then the kind's contents (texts are a length byte
// and that many bytes; containers a count byte and their items).
class Builder {
 public:
  Builder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::pair<json::Object, json::Object> object(int depth) {
    json::Object written, expected;
    const int count = byte() % 8;
    for (int i = 0; i < count && more(); ++i) {
      const std::string key = text();
      auto [value, readBack] = this->value(depth + 1);
      written.set(key, std::move(value));
      expected.set(repaired(key), std::move(readBack));
    }
    return {std::move(written), std::move(expected)};
  }

 private:
  static constexpr int kDeepest = 16;

  bool more() const { return at_ < size_; }
  std::uint8_t byte() { return more() ? data_[at_++] : 0; }

  std::string text() {
    const std::size_t length = std::min<std::size_t>(byte(), size_ - at_);
    std::string text(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return text;
  }

  std::int64_t integer() {
    switch (byte() % 4) {
      case 0: return std::numeric_limits<std::int64_t>::min();
      case 1: return std::numeric_limits<std::int64_t>::max();
      case 2: return static_cast<std::int8_t>(byte());
      default: {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        return static_cast<std::int64_t>(bits);
      }
    }
  }

  std::pair<json::Value, json::Value> value(int depth) {
    const int kind = depth >= kDeepest ? 2 : byte() % 5;
    switch (kind) {
      case 0: {
        const bool b = byte() & 1;
        return {b, b};
      }
      case 1: {
        const std::int64_t i = integer();
        return {json::Value(static_cast<long long>(i)), json::Value(static_cast<long long>(i))};
      }
      case 2: {
        std::string raw = text();
        return {json::Value(raw), json::Value(repaired(raw))};
      }
      case 3: {
        auto [written, expected] = object(depth);
        return {std::move(written), std::move(expected)};
      }
      default: {
        json::Array written, expected;
        const int count = byte() % 8;
        for (int i = 0; i < count && more(); ++i) {
          auto [value, readBack] = this->value(depth + 1);
          written.push_back(std::move(value));
          expected.push_back(std::move(readBack));
        }
        return {std::move(written), std::move(expected)};
      }
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [written, expected] = Builder(data, size).object(0);
  const std::string line = json::line(written);
  require(line.find('\n') == line.size() - 1, "the line feed is not the line's only and last byte");
  require(line == json::serialise(written) + "\n", "line() and serialise() disagree");
  const json::Reading reading = json::readLine(line);
  require(reading.value.has_value(), reading.problem + " in " + line);
  require(json::sameValue(*reading.value, json::Value(std::move(expected))), "the line reads back as another value");
  return 0;
}
