/*
 * Builds a threaded main loop and a context labelled with the application's name and id, and
 * connects with a bounded wait. The context's state changes are turned into wake-ups for waiting
 * threads and a single report of a lost connection. onState signals the loop on every state
 * change, which is what lets waitUntil test its condition again.
 */
#include "common/pulse_loop.h"

#include <string>

#include "common/host_bundle.h"

PulseLoop::PulseLoop(const char* name, const char* idSuffix, std::function<void(int)> onLost)
    : onLost_(std::move(onLost)) {
  loop_ = pa_threaded_mainloop_new();
  // With no loop, context_ stays null, so connect() returns PA_ERR_INTERNAL and the destructor
  // does nothing.
  if (!loop_) return;
  pa_proplist* properties = pa_proplist_new();
  const std::string id = std::string(hostBundleIdentifier) + idSuffix;
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, id.c_str());
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name);
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), name, properties);
  pa_proplist_free(properties);
  // The callback is handed this, so the object's address must stay fixed while the context lives.
  if (context_) pa_context_set_state_callback(context_, onState, this);
}

PulseLoop::~PulseLoop() {
  if (!loop_) return;
  if (context_) {
    PulseLock lock(loop_);
    // The callbacks are cleared under the lock before disconnecting, so none of them reaches the
    // object while it is being torn down.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_stop(loop_);  // joins the loop's thread
  pa_threaded_mainloop_free(loop_);
}

int PulseLoop::connect() {
  if (!context_ || pa_threaded_mainloop_start(loop_) < 0) return PA_ERR_INTERNAL;
  PulseLock lock(loop_);
  // A refused connect is read back as the context's error number while the lock is still held.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return lastError();
  const auto settled = [this] {
    const pa_context_state_t state = pa_context_get_state(context_);
    // Settled means ready or failed; intermediate states such as connecting keep the wait going.
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!waitUntil(settled)) return PA_ERR_TIMEOUT;
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) return lastError();
  // Set under the lock, so onState treats only a failure after this point as a loss; earlier
  // failures come back as connect()'s return value.
  ready_ = true;
  return 0;
}

int PulseLoop::lastError() const {
  const int error = context_ ? pa_context_errno(context_) : 0;
  // A 0 or negative errno becomes PA_ERR_UNKNOWN, so callers can keep 0 for success.
  return error > 0 ? error : PA_ERR_UNKNOWN;
}

PulseLoop::Outcome PulseLoop::complete(pa_operation* operation) {
  if (!operation) return Outcome::failed;
  const bool finished = waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (!finished) pa_operation_cancel(operation);
  // The state is read before the unref, which may release the operation.
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  if (!finished) return Outcome::timedOut;
  return done ? Outcome::done : Outcome::failed;
}

void PulseLoop::onState(pa_context* context, void* self) {
  auto* loop = static_cast<PulseLoop*>(self);
  // lost_ lets onLost_ run at most once, and ready_ keeps failures during connect() from counting
  // as a loss.
  if (loop->ready_ && !loop->lost_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    loop->lost_ = true;
    if (loop->onLost_) loop->onLost_(pa_context_errno(context));
  }
  // Signals on every state change, so a thread in waitUntil checks its condition again.
  pa_threaded_mainloop_signal(loop->loop_, 0);
}
