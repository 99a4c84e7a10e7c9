/*
 * Compares, hashes and orders MicUser records through the NFC form of their texts, each text first
 * repaired to valid UTF-8. Equality, hash and order share nfc(), so they agree.
 */
#include "calls/mic_user.h"

#include <glib.h>

#include <functional>
#include <tuple>

#include "common/json_line.h"

std::string nfc(std::string_view text) {
  const std::string valid = json::repairUtf8(text);
  // The explicit length means the string is not read up to a terminating NUL.
  gchar* normal = g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFC);
  std::string out = normal ? normal : valid;  // valid UTF-8 always normalises
  g_free(normal);
  return out;
}

bool operator==(const MicUser& a, const MicUser& b) {
  // pid is compared as is; only the texts are normalised.
  return nfc(a.id) == nfc(b.id) && nfc(a.name) == nfc(b.name) && a.pid == b.pid;
}

std::size_t MicUserHash::operator()(const MicUser& user) const {
  std::size_t seed = 0;
  // Mixes each hash into seed in turn, so the result depends on field order.
  const auto combine = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  combine(std::hash<std::string>{}(nfc(user.id)));
  combine(std::hash<std::string>{}(nfc(user.name)));
  combine(std::hash<std::int32_t>{}(user.pid));
  return seed;
}

bool listOrder(const MicUser& a, const MicUser& b) {
  // UTF-8 byte order is Unicode scalar value order.
  return std::forward_as_tuple(nfc(a.id), a.pid, nfc(a.name)) < std::forward_as_tuple(nfc(b.id), b.pid, nfc(b.name));
}
