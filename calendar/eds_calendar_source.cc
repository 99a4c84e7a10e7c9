#include "calendar/eds_calendar_source.h"

#include <libecal/libecal.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <set>

#include "calendar/bounded_call.h"
#include "calendar/civil_time.h"
#include "calendar/eds_access.h"
#include "calendar/g_object_ref.h"
#include "calendar/ical_text.h"
#include "calendar/ical_time_zone.h"
#include "common/json_line.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SourceList {
  GList* list;
  ~SourceList() { g_list_free_full(list, g_object_unref); }
};

// The addresses of every mail identity in the registry, with their aliases.
UserAddresses identityAddresses(ESourceRegistry* registry) {
  UserAddresses user;
  const SourceList identities{e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_MAIL_IDENTITY)};
  for (GList* item = identities.list; item != nullptr; item = item->next) {
    auto* identity = static_cast<ESourceMailIdentity*>(
        e_source_get_extension(E_SOURCE(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
    if (const gchar* address = e_source_mail_identity_get_address(identity)) user.add(address);
    if (GHashTable* aliases = e_source_mail_identity_get_aliases_as_hash_table(identity)) {
      GHashTableIter iter;
      gpointer alias = nullptr;
      g_hash_table_iter_init(&iter, aliases);
      while (g_hash_table_iter_next(&iter, &alias, nullptr)) user.add(static_cast<const gchar*>(alias));
      g_hash_table_unref(aliases);
    }
  }
  return user;
}

std::string isoTime(std::time_t seconds) {
  const CivilTime utc = civilFromWallSeconds(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc.year, utc.month, utc.day, utc.hour, utc.minute,
                utc.second);
  return text;
}

// Single events through the store's index of event times. The index keeps
// times between 1970 and 2038 only (as 32-bit counts of seconds), so a
// range outside asks for every single event, and they are filtered here.
// Recurring series and overrides are never matched against the range in
// the store: it would expand each series from its start, in a loop bounded
// only by its three-minute call limit.
std::string singleEventsQuery(const QueryRange& range) {
  const auto [from, to] = widenedQuery(range);
  if (from < 0 || to > INT_MAX) return "(not (has-recurrences?))";
  return "(and (not (has-recurrences?)) (occur-in-time-range? (make-time \"" + isoTime(from) + "\") (make-time \"" +
         isoTime(to) + "\")))";
}

constexpr char kRecurringQuery[] = "(has-recurrences?)";

// One calendar being read.
struct CalendarRead {
  std::string name;
  GObjectRef<ECalClient> client;
  StoredCalendar stored;
  std::set<std::string> zonesAsked;
  int pending = 0;      // calls started and not finished
  bool late = false;    // a call failed once its limit had cancelled it
  bool failed = false;  // a call failed of itself

  bool complete() const { return client && pending == 0 && !late && !failed; }
  // Why a calendar that is not complete was left out.
  std::string leftOutLine() const {
    return "calendar " + json::serialise(name) + " left out: " + (failed ? "could not be read" : "not read in time");
  }
};

class Reader {
 public:
  Reader(Clock::time_point deadline, std::chrono::milliseconds answerLimit, const QueryRange& range)
      : deadline_(deadline), answerLimit_(answerLimit), singlesQuery_(singleEventsQuery(range)) {}

  SourceReading read() {
    loadZonesClientsUse();
    const auto registry = openRegistry();
    if (!registry) return {{}, {"every calendar left out: the calendar registry did not answer"}};
    identities_ = identityAddresses(registry.get());
    const SourceList sources{e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_CALENDAR)};
    for (GList* item = sources.list; item != nullptr; item = item->next) open(E_SOURCE(item->data));
    calls_.wait(deadline_ + kCancellationGrace);
    SourceReading reading;
    for (const auto& calendar : calendars_) {
      if (calendar->complete()) {
        reading.calendars.push_back(std::move(calendar->stored));
      } else {
        reading.leftOut.push_back(calendar->leftOutLine());
      }
    }
    return reading;
  }

 private:
  // libical's table of built-in zones is not safe against one thread
  // loading a zone's rules while another looks a zone up by name, and the
  // calendar clients do both on threads of their own: each loads the system
  // zone and UTC when it opens. Loaded here first, they are only read there;
  // no other zone of the table is asked of a client.
  static void loadZonesClientsUse() {
    for (ICalTimezone* zone : {e_cal_util_get_system_timezone(), i_cal_timezone_get_utc_timezone()}) {
      if (zone == nullptr) continue;
      const auto component = adoptRef(i_cal_timezone_get_component(zone));
      const auto now = adoptRef(i_cal_time_new_current_with_zone(zone));
      i_cal_timezone_get_utc_offset(zone, now.get(), nullptr);
    }
  }

  Clock::time_point openLimit() const { return std::min(deadline_, Clock::now() + answerLimit_); }

  GObjectRef<ESourceRegistry> openRegistry() {
    GObjectRef<ESourceRegistry> registry;
    calls_.start([](GCancellable* c, GAsyncReadyCallback done, gpointer data) { e_source_registry_new(c, done, data); },
                 openLimit(),
                 [&](GAsyncResult* result, bool) { registry = adoptRef(e_source_registry_new_finish(result, nullptr)); });
    calls_.wait(deadline_ + kCancellationGrace);
    return registry;
  }

  // Starts a call for `calendar`, which counts as read only once all of its
  // calls have finished well. A call that fails after its limit cancelled it
  // was late; any other failure is the calendar's own.
  void start(CalendarRead& calendar, const AsyncStart& operation, Clock::time_point limit,
             std::function<bool(GAsyncResult*)> finish) {
    ++calendar.pending;
    calls_.start(operation, limit, [&calendar, finish = std::move(finish)](GAsyncResult* result, bool cancelled) {
      --calendar.pending;
      if (!finish(result)) (cancelled ? calendar.late : calendar.failed) = true;
    });
  }

  void open(ESource* source) {
    calendars_.push_back(std::make_unique<CalendarRead>());
    CalendarRead& calendar = *calendars_.back();
    if (const gchar* name = e_source_get_display_name(source)) calendar.name = name;
    calendar.stored.user = identities_;
    // A wait of (guint32)-1 returns as soon as the client is open: local
    // calendars never report "connected", so any other wait would either sit
    // it out in full or, with 0, block for ever.
    start(
        calendar,
        [source](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          e_cal_client_connect(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), c, done, data);
        },
        openLimit(),
        [this, &calendar](GAsyncResult* result) {
          calendar.client = adoptRef(E_CAL_CLIENT(e_cal_client_connect_finish(result, nullptr)));
          if (!calendar.client) return false;
          askOwnAddress(calendar);
          query(calendar, singlesQuery_);
          query(calendar, kRecurringQuery);
          return true;
        });
  }

  // The calendar's own address, which CalDAV, Google and Exchange calendars
  // set; empty for local ones.
  void askOwnAddress(CalendarRead& calendar) {
    ECalClient* client = calendar.client.get();
    start(
        calendar,
        [client](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          e_client_get_backend_property(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, c, done, data);
        },
        deadline_,
        [&calendar](GAsyncResult* result) {
          g_autofree gchar* address = nullptr;
          if (!e_client_get_backend_property_finish(E_CLIENT(calendar.client.get()), result, &address, nullptr)) {
            return false;
          }
          if (address != nullptr) calendar.stored.user.add(address);
          return true;
        });
  }

  void query(CalendarRead& calendar, const std::string& expression) {
    ECalClient* client = calendar.client.get();
    start(
        calendar,
        [client, expression](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          e_cal_client_get_object_list(client, expression.c_str(), c, done, data);
        },
        deadline_,
        [this, &calendar](GAsyncResult* result) {
          GSList* components = nullptr;
          if (!e_cal_client_get_object_list_finish(calendar.client.get(), result, &components, nullptr)) return false;
          for (GSList* item = components; item != nullptr; item = item->next) {
            g_autofree gchar* text = i_cal_component_as_ical_string(I_CAL_COMPONENT(item->data));
            if (text == nullptr) continue;
            for (const std::string& tzid : namedTimeZones(text)) askZone(calendar, tzid);
            calendar.stored.events.emplace_back(text);
          }
          e_util_free_nullable_object_slist(components);
          return true;
        });
  }

  // The VTIMEZONE of `tzid` as the calendar holds it, for a TZID that names
  // no zone of the system's time zone database (those are read with the
  // database's rules). A zone the calendar does not know either is no
  // failure: the expansion reads such times as floating. Asking the store
  // for a zone of the database would make its client load that zone on a
  // thread of its own (see loadZonesClientsUse).
  void askZone(CalendarRead& calendar, const std::string& tzid) {
    if (builtinTimeZone(tzid) != nullptr || !calendar.zonesAsked.insert(tzid).second) return;
    ECalClient* client = calendar.client.get();
    start(
        calendar,
        [client, tzid](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
          e_cal_client_get_timezone(client, tzid.c_str(), c, done, data);
        },
        deadline_,
        [&calendar](GAsyncResult* result) {
          ICalTimezone* zone = nullptr;  // owned by the client
          GError* error = nullptr;
          if (!e_cal_client_get_timezone_finish(calendar.client.get(), result, &zone, &error)) {
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            return !cancelled;
          }
          if (const auto component = adoptRef(i_cal_timezone_get_component(zone))) {
            g_autofree gchar* text = i_cal_component_as_ical_string(component.get());
            if (text != nullptr) calendar.stored.timeZones.emplace_back(text);
          }
          return true;
        });
  }

  Clock::time_point deadline_;
  std::chrono::milliseconds answerLimit_;
  std::string singlesQuery_;
  UserAddresses identities_;
  BoundedCalls calls_;
  std::vector<std::unique_ptr<CalendarRead>> calendars_;
};

}  // namespace

EdsCalendarSource::EdsCalendarSource(std::chrono::milliseconds answerLimit) : answerLimit_(answerLimit) {}

AuthorizationStatus EdsCalendarSource::authorizationStatus() {
  return calendarRegistryAnswers(answerLimit_) ? AuthorizationStatus::fullAccess : AuthorizationStatus::denied;
}

void EdsCalendarSource::requestFullAccess(std::function<void()> completion) { completion(); }

SourceReading EdsCalendarSource::read(const QueryRange& range, Clock::time_point deadline) {
  return Reader(deadline, answerLimit_, range).read();
}
