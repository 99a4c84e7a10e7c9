#include "calendar/bounded_call.h"

namespace {

struct Wait {
  GAsyncResult* result = nullptr;
  bool limitPassed = false;
};

void keepResult(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Wait*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean markLimitPassed(gpointer data) {
  static_cast<Wait*>(data)->limitPassed = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

GObjectRef<GAsyncResult> runBounded(const AsyncStart& start, std::chrono::milliseconds limit) {
  GMainContext* context = g_main_context_default();
  const auto cancellable = adoptRef(g_cancellable_new());
  Wait wait;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, markLimitPassed, &wait, nullptr);
  g_source_attach(timer, context);
  start(cancellable.get(), keepResult, &wait);
  // After a cancel the callback still comes, with the cancelled error; the
  // loop waits for it so nothing is left pointing at `wait`.
  while (wait.result == nullptr) {
    g_main_context_iteration(context, TRUE);
    if (wait.limitPassed) g_cancellable_cancel(cancellable.get());
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  return adoptRef(wait.result);
}
