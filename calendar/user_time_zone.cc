#include "calendar/user_time_zone.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class LocalTime final : public TimeZone {
 public:
  int utcOffsetAt(std::int64_t utcSeconds) const override {
    const auto when = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return 0;
    return static_cast<int>(local.tm_gmtoff);
  }
};

bool isFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A zone file the C library would find: an absolute path, or a name under
// TZDIR or the system's zone directory.
bool namesZoneFile(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  if (name.front() == '/') return isFile(name);
  const char* directory = std::getenv("TZDIR");
  return isFile(std::string(directory != nullptr && *directory != '\0' ? directory : "/usr/share/zoneinfo") + "/" +
                name);
}

// A POSIX rule begins with a zone abbreviation (three letters or more, or
// anything in angle brackets) followed by the offset.
bool isPosixRule(const std::string& rule) {
  std::size_t at = 0;
  if (!rule.empty() && rule.front() == '<') {
    at = rule.find('>');
    if (at == std::string::npos || at < 2) return false;
    ++at;
  } else {
    while (at < rule.size() && std::isalpha(static_cast<unsigned char>(rule[at]))) ++at;
    if (at < 3) return false;
  }
  if (at < rule.size() && (rule[at] == '+' || rule[at] == '-')) ++at;
  return at < rule.size() && std::isdigit(static_cast<unsigned char>(rule[at]));
}

}  // namespace

void settleUserTimeZone() {
  const char* value = std::getenv("TZ");
  if (value == nullptr) return;
  std::string name = value;
  if (!name.empty() && name.front() == ':') name.erase(0, 1);
  if (namesZoneFile(name) || isPosixRule(name)) {
    // Without the colon the C library tries the file and then the rule.
    setenv("TZ", name.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

const TimeZone& userTimeZone() {
  static const LocalTime local;
  return local;
}
