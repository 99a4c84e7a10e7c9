#include "calendar/bounded_call.h"

#include <algorithm>

namespace {

struct Wait {
  std::vector<GAsyncResult*> results;
  bool limitPassed = false;
};

// A callback's data: where its one result goes.
struct Slot {
  Wait* wait;
  std::size_t index;
};

void keepResult(GObject*, GAsyncResult* result, gpointer data) {
  const auto* slot = static_cast<const Slot*>(data);
  slot->wait->results[slot->index] = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean markLimitPassed(gpointer data) {
  static_cast<Wait*>(data)->limitPassed = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

std::vector<GObjectRef<GAsyncResult>> runBounded(const std::vector<AsyncStart>& starts,
                                                 std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_default();
  const auto cancellable = adoptRef(g_cancellable_new());
  Wait wait;
  wait.results.assign(starts.size(), nullptr);
  std::vector<Slot> slots;
  for (std::size_t i = 0; i < starts.size(); ++i) slots.push_back({&wait, i});
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, markLimitPassed, &wait, nullptr);
  g_source_attach(timer, context);
  for (std::size_t i = 0; i < starts.size(); ++i) starts[i](cancellable.get(), keepResult, &slots[i]);
  // After a cancel the callbacks still come, with the cancelled error; the
  // loop waits for them so nothing is left pointing at `wait` or `slots`.
  const auto allArrived = [&wait] {
    return std::find(wait.results.begin(), wait.results.end(), nullptr) == wait.results.end();
  };
  while (!allArrived()) {
    g_main_context_iteration(context, TRUE);
    if (wait.limitPassed) g_cancellable_cancel(cancellable.get());
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  std::vector<GObjectRef<GAsyncResult>> results;
  for (GAsyncResult* result : wait.results) results.push_back(adoptRef(result));
  return results;
}

GObjectRef<GAsyncResult> runBounded(const AsyncStart& start, std::chrono::milliseconds limit) {
  return std::move(runBounded(std::vector<AsyncStart>{start}, limit).front());
}
