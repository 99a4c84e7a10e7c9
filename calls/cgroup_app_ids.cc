#include "calls/cgroup_app_ids.h"

#include <algorithm>
#include <span>

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// systemd's unit-name escapes ("\x2d" and the like) undone.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\\x" && i + 3 < text.size() && hexDigit(text[i + 2]) >= 0 &&
        hexDigit(text[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3])));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The parts of `text` between separators; none for empty text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
    if (start == text.size()) parts.emplace_back();  // after a final separator
  }
  return parts;
}

std::string join(std::span<const std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) {
    if (!out.empty()) out.push_back('-');
    out += part;
  }
  return out;
}

// Snap's random part of a scope's name: a UUID, 8-4-4-4-12 hex digits.
bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : hexDigit(text[i]) < 0) return false;
  }
  return true;
}

// The desktop entry id of a snap's app unit, or empty for other units.
std::string snapIdOfUnit(std::string_view unit) {
  std::string_view body;
  if (unit.ends_with(".scope")) {
    body = unit.substr(0, unit.size() - 6);
    // "-<uuid>", or "." and the UUID in the older names.
    const std::size_t random = body.size() > 36 ? body.size() - 36 : 0;
    if (random == 0 || !isUuid(body.substr(random)) || (body[random - 1] != '-' && body[random - 1] != '.')) return "";
    body = body.substr(0, random - 1);
  } else if (unit.ends_with(".service")) {
    body = unit.substr(0, unit.size() - 8);
  } else {
    return "";
  }
  const std::vector<std::string_view> parts = split(body, '.');
  // snap.<snap>.<app>; a hook's unit has snap.<snap>.hook.<hook>.
  if (parts.size() != 3 || parts[0] != "snap" || parts[1].empty() || parts[2].empty()) return "";
  return unescape(parts[1]) + "_" + unescape(parts[2]);
}

// The ids one unit name may carry, most likely first; none for other units.
std::vector<std::string> idsOfUnit(std::string_view unit) {
  if (std::string snap = snapIdOfUnit(unit); !snap.empty()) return {std::move(snap)};
  std::string_view body;
  bool scope = false;
  if (unit.ends_with(".scope")) {
    body = unit.substr(0, unit.size() - 6);
    scope = true;
  } else if (unit.ends_with(".service")) {
    body = unit.substr(0, unit.size() - 8);
    body = body.substr(0, body.find('@'));  // the instance
  } else {
    return {};
  }
  if (!body.starts_with("app-")) return {};
  std::vector<std::string_view> parts = split(body.substr(4), '-');
  if (scope) {
    if (parts.size() < 2) return {};
    parts.pop_back();  // the random part
  }
  std::vector<std::string> ids;
  const auto offer = [&ids](std::span<const std::string_view> words) {
    if (words.empty() || std::ranges::any_of(words, &std::string_view::empty)) return;
    ids.push_back(unescape(join(words)));
  };
  if (parts.size() >= 2) offer(std::span(parts).subspan(1));  // after the launcher
  offer(parts);
  return ids;
}

}  // namespace

std::vector<std::string> appIdsFromCgroup(std::string_view cgroupFile) {
  std::vector<std::string> ids;
  for (const std::string_view line : split(cgroupFile, '\n')) {
    // hierarchy-id:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::vector<std::string_view> units = split(line.substr(second + 1), '/');
    for (auto unit = units.rbegin(); unit != units.rend(); ++unit) {
      std::vector<std::string> found = idsOfUnit(*unit);
      if (found.empty()) continue;
      for (std::string& id : found) {
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(std::move(id));
      }
      break;
    }
  }
  return ids;
}
