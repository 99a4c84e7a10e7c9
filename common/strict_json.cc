/*
 * A strict reader for the JSON the line writer produces: recursive descent over a string_view,
 * where any breach is thrown as Broken and turned into a Reading with a problem text and a byte
 * offset. It accepts only objects, arrays, strings, true, false and canonical integers. It demands
 * keys in strictly ascending byte order, an escaped '/', short escapes wherever they exist and
 * well-formed UTF-8, and it limits nesting to 512 levels. sameValue compares values by structure,
 * and isUtf8 reuses the same UTF-8 check.
 */
#include "common/strict_json.h"

#include <charconv>

namespace json {

namespace {

// The length of the well-formed UTF-8 character at text[at], or 0. Decodes
// the code point and checks it against the range its length may carry.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t point = 0, lowest = 0;
  if (lead < 0x80) return 1;
  // The lead byte's high bits give the length and its low bits start the code point; 80–BF and
  // F8–FF reach the else and are refused as leads.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, point = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, point = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, point = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused rather than read past.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    point = point << 6 | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms, surrogates and anything above U+10FFFF. For example, C0 AF decodes to
  // 0x2F, below the 0x80 a two-byte form must reach.
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

struct Broken {
  std::string problem;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // No step skips white space, so the text must be exactly one value with nothing around it.
  Value whole() {
    Value value = read(0);
    if (at_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  // Deeper input fails here instead of exhausting the stack through read's recursion.
  static constexpr int kDeepest = 512;

  [[noreturn]] void fail(const std::string& what) const {
    throw Broken{what + " at byte " + std::to_string(at_)};
  }

  char peek() const {
    // Every read of the next byte goes through peek, so running off the end becomes a failure and
    // never an out-of-bounds read.
    if (at_ >= text_.size()) fail("unexpected end");
    return text_[at_];
  }

  void expect(std::string_view word) {
    // substr stops at the end of the text, so a truncated word compares unequal and fails.
    if (text_.substr(at_, word.size()) != word) fail("expected " + std::string(word));
    at_ += word.size();
  }

  Value read(int depth) {
    if (depth > kDeepest) fail("nested too deep");
    const char c = peek();
    if (c == '{') return readObject(depth);
    if (c == '[') return readArray(depth);
    if (c == '"') return Value(readString());
    if (c == 't') return expect("true"), Value(true);
    if (c == 'f') return expect("false"), Value(false);
    // No fraction or exponent is read, so "1.5" fails later as text after the value; "null" has no
    // case and fails below.
    if (c == '-' || (c >= '0' && c <= '9')) return readInteger();
    // fail never returns, so no return follows it.
    fail(std::string("no value starts with '") + c + "'");
  }

  Value readInteger() {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::string_view digits = text_.substr(start, at_ - start);
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A lone '-' and digits beyond the int64 range both end up here.
    if (error != std::errc() || end != digits.data() + digits.size()) fail("integer out of range");
    // Canonical decimal only: no "-0", no leading zeros.
    if (std::to_string(value) != digits) fail("integer not in canonical form");
    return Value(value);
  }

  std::string readString() {
    ++at_;  // the opening quote
    std::string out;
    for (;;) {
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++at_;
        return out;
      }
      if (c < 0x20) fail("raw control character in a string");
      if (c == '/') fail("'/' not escaped");
      if (c == '\\') {
        out.push_back(readEscape());
        continue;
      }
      // Any other byte starts a UTF-8 character, which is checked and copied whole.
      const std::size_t length = utf8Length(text_, at_);
      if (length == 0) fail("not UTF-8");
      out.append(text_.substr(at_, length));
      at_ += length;
    }
  }

  char readEscape() {
    ++at_;  // the backslash
    const char c = peek();
    ++at_;
    switch (c) {
      case '"': return '"';
      case '\\': return '\\';
      case '/': return '/';
      case 'b': return '\b';
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'u': break;
      default: fail("unknown escape");
    }
    // Only the control characters without a short form come as \u00xx.
    const std::string_view hex = text_.substr(at_, 4);
    static constexpr std::string_view kDigits = "0123456789abcdef";
    if (hex.size() != 4 || hex.substr(0, 2) != "00" || (hex[2] != '0' && hex[2] != '1') ||
        kDigits.find(hex[3]) == std::string_view::npos) {
      fail("\\u escape of something that is not a control character");
    }
    at_ += 4;
    const char code = static_cast<char>((hex[2] - '0') * 16 + static_cast<int>(kDigits.find(hex[3])));
    if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') {
      fail("\\u escape of a character with a short escape");
    }
    return code;
  }

  Value readObject(int depth) {
    ++at_;
    Object object;
    std::optional<std::string> previous;
    // The empty object needs its own case because the loop below begins by demanding a key.
    if (peek() == '}') return ++at_, Value(object);
    for (;;) {
      if (peek() != '"') fail("expected a key");
      std::string key = readString();
      // std::string compares bytes as unsigned values; requiring strictly ascending keys also
      // refuses a duplicate key.
      if (previous && !(*previous < key)) fail("keys not strictly ascending");
      if (peek() != ':') fail("expected ':'");
      ++at_;
      object.set(key, read(depth + 1));
      previous = std::move(key);
      const char next = peek();
      // at_ moves past the separator before the check, so a failure message reports the offset one
      // byte later.
      ++at_;
      if (next == '}') return Value(object);
      if (next != ',') fail("expected ',' or '}'");
    }
  }

  Value readArray(int depth) {
    ++at_;
    Array array;
    if (peek() == ']') return ++at_, Value(array);
    for (;;) {
      array.push_back(read(depth + 1));
      const char next = peek();
      ++at_;
      if (next == ']') return Value(array);
      if (next != ',') fail("expected ',' or ']'");
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Reading readStrict(std::string_view text) {
  try {
    return {Reader(text).whole(), ""};
  } catch (const Broken& broken) {
    return {std::nullopt, broken.problem};
  }
}

Reading readLine(std::string_view line) {
  // The line feed must be the last byte; it is cut off before the strict read, which would
  // otherwise fail on it as text after the value.
  if (line.empty() || line.back() != '\n') return {std::nullopt, "no line feed at the end"};
  Reading reading = readStrict(line.substr(0, line.size() - 1));
  // A line must hold an object; any other value is refused.
  if (reading.value && !std::holds_alternative<Object>(reading.value->variant())) {
    return {std::nullopt, "the line is not an object"};
  }
  return reading;
}

bool sameValue(const Value& a, const Value& b) {
  // Equal indexes guarantee that the std::get calls below find the same alternative in b and never
  // throw.
  if (a.variant().index() != b.variant().index()) return false;
  if (const auto* object = std::get_if<Object>(&a.variant())) {
    const auto& left = object->members();
    const auto& right = std::get<Object>(b.variant()).members();
    if (left.size() != right.size()) return false;
    // Members are compared pairwise in iteration order, so keys must match position by position.
    for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
      if (l->first != r->first || !sameValue(l->second, r->second)) return false;
    }
    return true;
  }
  if (const auto* array = std::get_if<Array>(&a.variant())) {
    const auto& other = std::get<Array>(b.variant());
    if (array->size() != other.size()) return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (!sameValue((*array)[i], other[i])) return false;
    }
    return true;
  }
  if (const auto* text = std::get_if<std::string>(&a.variant())) return *text == std::get<std::string>(b.variant());
  if (const auto* number = std::get_if<std::int64_t>(&a.variant())) return *number == std::get<std::int64_t>(b.variant());
  // bool is the only kind left.
  return std::get<bool>(a.variant()) == std::get<bool>(b.variant());
}

bool isUtf8(std::string_view text) {
  // Each step moves on by the character's length; a length of 0 marks invalid UTF-8 and ends the
  // scan.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8Length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace json
