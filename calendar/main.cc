// vantro-calendar: reports calendar access, or lists the events of a time
// range, as one JSON line on standard output.
#include <csignal>
#include <string>
#include <vector>

#include "calendar/commands.h"
#include "calendar/eds_calendar_store.h"

int main(int argc, char** argv) {
  // A host that closes stdout early must not turn the answer into a kill.
  std::signal(SIGPIPE, SIG_IGN);
  const auto store = makeEdsCalendarStore();
  deliver(runCommand(std::vector<std::string>(argv + 1, argv + argc), *store));
}
