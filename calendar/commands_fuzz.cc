// vantro-calendar's command line on arbitrary arguments (NUL-separated in
// the input after one byte that sets the store's authorization), against a
// scripted store whose events carry the arguments as their texts: a bad
// command line gives the usage line and status 2; everything else one valid
// JSON line and status 0, with the access word, "bad range", or the events.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calendar/commands.h"
#include "calendar/scripted_calendar_store.h"
#include "common/c_number.h"
#include "common/fuzz_support.h"
#include "common/strict_json.h"

namespace {

using fuzz::require;

// The test's own expectation of the access word: only notDetermined and fullAccess have words of
// their own, and every other value, named or not, must read as "denied".
std::string accessWord(AuthorizationStatus status) {
  if (status == AuthorizationStatus::notDetermined) return "not_asked";
  if (status == AuthorizationStatus::fullAccess) return "granted";
  return "denied";
}

// std::get throws when the member is not a string, so a member of the wrong type ends the run as a
// failure instead of passing unnoticed.
const std::string& text(const json::Object& object, const std::string& key) {
  return std::get<std::string>(object.members().at(key).variant());
}

// One event per argument, the argument as its title, location and notes;
// its start is the argument read as seconds where it is a number.
std::vector<CalendarEvent> eventsOf(const std::vector<std::string>& args) {
  std::vector<CalendarEvent> events;
  for (std::size_t i = 0; i < args.size(); ++i) {
    CalendarEvent event;
    auto details = std::make_shared<EventDetails>();
    details->title = details->location = details->notes = args[i];
    event.details = std::move(details);
    // An argument that is not a number starts at its index times 3600.5 seconds, so the third
    // argument (index 2) starts at 7201.0; every event lasts 1800 seconds.
    event.start = parseCNumber(args[i]).value_or(static_cast<double>(i) * 3600.5);
    event.end = event.start + 1800;
    events.push_back(std::move(event));
  }
  return events;
}

void checkEvents(const json::Array& listed, const std::vector<CalendarEvent>& stored) {
  require(listed.size() == stored.size(), "events were lost or added");
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto& event = std::get<json::Object>(listed[i].variant());
    require(event.members().size() == 5, "an event object without exactly five members");
    // Arbitrary input bytes need not be valid UTF-8, so the title is compared with the stored text
    // after the same repair.
    require(text(event, "title") == json::repairUtf8(*stored[i].details->title), "a title was changed");
    const auto start = std::get<std::int64_t>(event.members().at("start").variant());
    // Milliseconds are the seconds times 1000, truncated: 1.2345 seconds gives 1234. The check is
    // held to magnitudes below 9e15, under 2^53, where a double holds every integer exactly and
    // the conversion to int64 cannot overflow.
    const double ms = std::trunc(stored[i].start * 1000);
    if (std::fabs(ms) < 9e15) require(start == static_cast<std::int64_t>(ms), "a start is not in milliseconds");
    require(std::holds_alternative<bool>(event.members().at("allDay").variant()) &&
                std::holds_alternative<bool>(event.members().at("online").variant()),
            "allDay or online is not a boolean");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ScriptedCalendarStore store;
  // The remainder by 8 gives 0 to 7: the five named statuses and three beyond them, which must
  // behave as no access.
  store.status = static_cast<AuthorizationStatus>(data[0] % 8);
  const std::vector<std::string> args = fuzz::fields(data + 1, size - 1);
  store.storedEvents = eventsOf(args);

  const Reply reply = runCommand(args, store, std::chrono::milliseconds(0));
  const std::string command = args.empty() ? "" : args[0];
  // The same dispatch as runCommand: exact command words, and events only with exactly two further
  // arguments.
  const bool known = command == "status" || command == "request" || (command == "events" && args.size() == 3);
  if (!known) {
    require(reply.exitStatus == 2 && reply.out.empty() && reply.err == kUsage, "a bad command line not refused");
    return 0;
  }
  require(reply.exitStatus == 0 && reply.err.empty(), "a command line refused or with text on standard error");
  const json::Reading reading = json::readLine(reply.out);
  require(reading.value.has_value(), "the answer is not one JSON line: " + reading.problem);
  const auto& answer = std::get<json::Object>(reading.value->variant());
  if (command != "events") {
    require(answer.members().size() == 1 && text(answer, "access") == accessWord(store.status),
            "the access answer is not the access word");
    // Only the request command may ask the platform for access; status must leave the request
    // count at zero.
    require(store.requests == (command == "request" ? 1 : 0), "access requested other than by request");
    return 0;
  }
  const auto from = parseCNumber(args[1]), to = parseCNumber(args[2]);
  // The same rule as the command itself: a NaN bound fails the comparison and counts as a bad
  // range, and such a range must never reach the store.
  if (!from || !to || !(*from <= *to)) {
    require(answer.members().size() == 1 && text(answer, "error") == "bad range", "a bad range not answered so");
    require(store.queriedRanges.empty(), "the store was asked for a bad range");
    return 0;
  }
  require(answer.members().size() == 2 && text(answer, "access") == accessWord(store.status),
          "the listing does not carry the access word");
  const auto& listed = std::get<json::Array>(answer.members().at("events").variant());
  // Without full access the listing carries the access word but no events, and the store is not
  // queried at all.
  if (store.status != AuthorizationStatus::fullAccess) {
    require(listed.empty() && store.queriedRanges.empty(), "events listed without full access");
    return 0;
  }
  // The bounds must arrive as exactly the milliseconds divided by 1000: "1500" reaches the store
  // as 1.5.
  require(store.queriedRanges.size() == 1 && store.queriedRanges[0].first == *from / 1000 &&
              store.queriedRanges[0].second == *to / 1000,
          "the store was not asked for the range in seconds");
  // Listed events are matched to stored ones by position, so the listing must keep the store's
  // order.
  checkEvents(listed, store.storedEvents);
  return 0;
}
