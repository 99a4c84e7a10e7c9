// A strict reader of the JSON-line format (common/json_line.h), for the fuzz
// targets that check what the writer produced. It accepts RFC 8259 JSON
// only in the writer's own form: no white space, no null, integers only
// (canonical decimal, 64-bit), object keys strictly ascending by their
// bytes, "/" always escaped, control characters escaped (\b \f \n \r \t,
// the others as \u00xx) and nothing else escaped, all other text as
// well-formed UTF-8 bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_line.h"

namespace json {

struct Reading {
  std::optional<Value> value;  // none when the text breaks the format
  std::string problem;         // what broke it, and where
};

// The value that `text` (one serialised value, no line feed) holds.
Reading readStrict(std::string_view text);

// The object of one JSON line: `line` must be one serialised object and a
// single line feed.
Reading readLine(std::string_view line);

// Same kinds and contents: texts byte for byte, members in the same order.
bool sameValue(const Value& a, const Value& b);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool isUtf8(std::string_view text);

}  // namespace json
