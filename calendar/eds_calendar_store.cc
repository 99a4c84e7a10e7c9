/*
 * Reads the events of a range from Evolution Data Server and lets libecal expand recurring series
 * itself. events() first opens the calendar registry within the answer limit and gathers every
 * mail identity's addresses. It then opens all enabled calendars together under one shared limit.
 * Each calendar that opened is asked to generate its instances over the widened query bounds, and
 * collectInstance keeps only those that overlap the range. The combined list is stable-sorted by
 * start, end and title; the answer limit is the only state kept between calls.
 */
#include "calendar/eds_calendar_store.h"

#include <libecal/libecal.h>

#include <algorithm>
#include <tuple>

#include "calendar/bounded_call.h"
#include "calendar/eds_access.h"
#include "calendar/ical_event.h"
#include "calendar/query_range.h"
#include "calendar/user_time_zone.h"

namespace {

// Owns the list the registry returns: the destructor unrefs every source and frees the list, so it
// is released on every return path, the empty (null) list included.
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
    // The alias table is unreffed once its keys are added; add() stores folded copies, so nothing
    // in user points into the table.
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

// State handed through the void pointer to collectInstance. It lives on addCalendarEvents' stack,
// which is only sound because instance generation is synchronous.
struct Collector {
  ICalTimezone* userZone;
  const UserAddresses* user;
  QueryRange range;
  std::vector<CalendarEvent>* events;
};

// Called once per generated instance; returning TRUE lets generation go on. Instances that fall
// inside the widened query bounds but do not overlap the range itself are dropped here.
gboolean collectInstance(ICalComponent* instance, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                         GError**) {
  const auto* collector = static_cast<const Collector*>(data);
  CalendarEvent event = eventFromInstance(instance, start, end, collector->userZone, *collector->user);
  if (overlaps(event.start, event.end, collector->range)) collector->events->push_back(std::move(event));
  return TRUE;
}

class EdsCalendarStore final : public CalendarStore {
 public:
  explicit EdsCalendarStore(std::chrono::milliseconds answerLimit) : answerLimit_(answerLimit) {}

  AuthorizationStatus authorizationStatus() override {
    return calendarRegistryAnswers(answerLimit_) ? AuthorizationStatus::fullAccess : AuthorizationStatus::denied;
  }

  void requestFullAccess(std::function<void()> completion) override { completion(); }

  // If the registry does not answer, the result is an empty list, not an error.
  std::vector<CalendarEvent> events(double fromSeconds, double toSeconds) override {
    std::vector<CalendarEvent> events;
    const auto registry = openRegistry();
    if (!registry) return events;
    const UserAddresses identities = identityAddresses(registry.get());
    const QueryRange range = listedRange(fromSeconds, toSeconds);
    for (const auto& client : openCalendars(registry.get())) {
      // Calendars that failed to open come back as null references and are skipped without any
      // trace.
      if (client) addCalendarEvents(client.get(), identities, range, events);
    }
    // The sort is stable, so two events with equal start, end and title (say one in each of two
    // calendars) keep the order in which they were generated.
    std::stable_sort(events.begin(), events.end(), [](const CalendarEvent& a, const CalendarEvent& b) {
      return std::tie(a.start, a.end, a.title) < std::tie(b.start, b.end, b.title);
    });
    return events;
  }

 private:
  // A registry that cannot be created gives a null reference, which events() treats as having no
  // calendars.
  GObjectRef<ESourceRegistry> openRegistry() {
    const auto result = runBounded(
        [](GCancellable* c, GAsyncReadyCallback done, gpointer data) { e_source_registry_new(c, done, data); },
        answerLimit_);
    return adoptRef(e_source_registry_new_finish(result.get(), nullptr));
  }

  // Every enabled calendar, opened all at once, so that calendars whose
  // backend hangs cost one answer limit in all rather than one each. A
  // calendar that cannot be opened (a broken file, a backend that fails or
  // does not answer in time) is null.
  std::vector<GObjectRef<ECalClient>> openCalendars(ESourceRegistry* registry) {
    const SourceList sources{e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR)};
    std::vector<AsyncStart> opens;
    for (GList* item = sources.list; item != nullptr; item = item->next) {
      // A wait of (guint32)-1 returns as soon as the client is open: local
      // calendars never report "connected", so any other wait would either
      // sit it out in full or, with 0, block for ever.
      opens.push_back([source = E_SOURCE(item->data)](GCancellable* c, GAsyncReadyCallback done, gpointer data) {
        e_cal_client_connect(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), c, done, data);
      });
    }
    std::vector<GObjectRef<ECalClient>> clients;
    // Each bounded result goes through connect_finish; a failed or unfinished open yields a null
    // client.
    for (const auto& result : runBounded(opens, answerLimit_)) {
      clients.push_back(adoptRef(E_CAL_CLIENT(e_cal_client_connect_finish(result.get(), nullptr))));
    }
    return clients;
  }

  // Adds the occurrences of one open calendar that overlap `range`.
  void addCalendarEvents(ECalClient* client, const UserAddresses& identities, const QueryRange& range,
                         std::vector<CalendarEvent>& events) {
    // The user's zone resolves zoneless times during generation, and the same zone is passed to
    // eventFromInstance so that both agree.
    ICalTimezone* zone = userTimeZone();
    e_cal_client_set_default_timezone(client, zone);
    // This is a copy for each calendar, so one calendar's own address never marks the user as an
    // attendee in another calendar.
    UserAddresses user = identities;
    g_autofree gchar* ownAddress = nullptr;
    // If the property cannot be read, or reads as null, the user is known by the identity
    // addresses only.
    if (e_client_get_backend_property_sync(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS, &ownAddress,
                                           nullptr, nullptr) &&
        ownAddress != nullptr) {
      user.add(ownAddress);
    }
    Collector collector{zone, &user, range, &events};
    // The query runs over the widened bounds; collectInstance narrows the result back to the
    // range.
    const auto [queryFrom, queryTo] = widenedQuery(range);
    e_cal_client_generate_instances_sync(client, queryFrom, queryTo, nullptr, collectInstance, &collector);
  }

  std::chrono::milliseconds answerLimit_;
};

}  // namespace

// The store touches nothing until one of its methods is called.
std::unique_ptr<CalendarStore> makeEdsCalendarStore(std::chrono::milliseconds answerLimit) {
  return std::make_unique<EdsCalendarStore>(answerLimit);
}
