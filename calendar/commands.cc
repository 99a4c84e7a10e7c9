#include "calendar/commands.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "calendar/access.h"
#include "calendar/event_listing.h"
#include "common/c_number.h"
#include "common/json_line.h"

namespace {

// Raised once by the access request's completion, on whichever thread the
// store calls it; shared so a late completion still finds it alive.
class Answered {
 public:
  void raise() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      raised_ = true;
    }
    changed_.notify_all();
  }

  void waitAtMost(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, limit, [this] { return raised_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

Reply emit(const json::Object& object) { return {0, json::line(object), ""}; }

Reply usage() { return {2, "", kUsage}; }

Reply accessReport(CalendarStore& store) { return emit({{"access", accessValue(store.authorizationStatus())}}); }

Reply request(CalendarStore& store, std::chrono::milliseconds limit) {
  auto answered = std::make_shared<Answered>();
  store.requestFullAccess([answered] { answered->raise(); });
  // The request's own outcome is never looked at: the status is read back.
  answered->waitAtMost(limit);
  return accessReport(store);
}

Reply events(CalendarStore& store, const std::string& from, const std::string& to) {
  const auto fromMs = parseCNumber(from);
  const auto toMs = parseCNumber(to);
  // NaN fails the comparison and so is a bad range too.
  if (!fromMs || !toMs || !(*fromMs <= *toMs)) return emit({{"error", "bad range"}});
  Reply reply = emit(listEvents(store, *fromMs, *toMs));
  // The answer stands; what it could not include is told on stderr.
  for (const std::string& omission : store.omissions()) reply.err += "vantro-calendar: " + omission + "\n";
  return reply;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed stream: nothing more can be told
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Reply runCommand(const std::vector<std::string>& args, CalendarStore& store, std::chrono::milliseconds requestLimit) {
  if (args.empty()) return usage();
  const std::string& command = args.front();
  if (command == "status") return accessReport(store);
  if (command == "request") return request(store, requestLimit);
  if (command == "events" && args.size() == 3) return events(store, args[1], args[2]);
  return usage();
}

void deliver(const Reply& reply) {
  writeAll(STDOUT_FILENO, reply.out);
  writeAll(STDERR_FILENO, reply.err);
  std::exit(reply.exitStatus);
}
