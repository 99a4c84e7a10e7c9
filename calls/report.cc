/*
 * Builds the one-line JSON report of microphone users and writes bytes to standard output,
 * retrying partial writes.
 */
#include "calls/report.h"

#include <unistd.h>

#include <cerrno>

#include "common/json_line.h"

std::string reportLine(const std::vector<MicUser>& users) {
  json::Array apps;
  apps.reserve(users.size());
  for (const MicUser& user : users) {
    apps.emplace_back(json::Object{{"id", user.id}, {"name", user.name}, {"pid", user.pid}});
  }
  return json::line(json::Object{{"apps", std::move(apps)}, {"event", "mic"}});
}

void writeToStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    // An interrupted write is retried. Any other error, or a write of zero bytes, abandons the
    // rest.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    // After a partial write, the loop continues with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}
