// MicUser: one application that is using the microphone, and the rules by
// which records are compared, hashed and ordered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct MicUser {
  std::string id;    // bundle identifier; empty when nobody knows one
  std::string name;  // display name
  std::int32_t pid = 0;
};

// `text` in Unicode Normalization Form C. Bytes that are not UTF-8 are first
// replaced by U+FFFD, as the JSON writer does, so texts that would print
// alike compare alike.
std::string nfc(std::string_view text);

// Equal when id, name and pid are: texts compare by their NFC forms, so
// canonically equivalent spellings ("é" precomposed or as "e" plus a
// combining accent) are the same text.
bool operator==(const MicUser& a, const MicUser& b);

// Consistent with ==: combines the NFC forms of id and name, and pid.
struct MicUserHash {
  std::size_t operator()(const MicUser& user) const;
};

// List order: ascending id (Unicode scalar values of the NFC form, so an
// empty id comes first and an id before every longer id it begins), then
// ascending pid. Records that tie on both are ordered by the NFC form of
// their name, so a list comes out the same on every poll.
bool listOrder(const MicUser& a, const MicUser& b);
