#include "calendar/bounded_call.h"

#include <gtest/gtest.h>

namespace {

using Clock = BoundedCalls::Clock;

// An operation that succeeds at once.
void succeeds(GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
  GTask* task = g_task_new(nullptr, cancellable, done, data);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

// An operation that only ends when cancelled.
void hangs(GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
  GTask* task = g_task_new(nullptr, cancellable, done, data);
  g_cancellable_connect(
      cancellable,
      G_CALLBACK(+[](GCancellable*, gpointer task) {
        g_task_return_error_if_cancelled(G_TASK(task));
      }),
      task, g_object_unref);
}

// An operation that never ends, cancelled or not; its callback is kept.
struct Ignoring {
  GAsyncReadyCallback done = nullptr;
  gpointer data = nullptr;
};

// "ok", "cancelled" or another error's message.
std::string outcome(GAsyncResult* result) {
  GError* error = nullptr;
  if (g_task_propagate_boolean(G_TASK(result), &error)) return "ok";
  const std::string text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ? "cancelled" : error->message;
  g_error_free(error);
  return text;
}

TEST(BoundedCalls, OneCallsLimitLeavesTheOthersResultsAlone) {
  BoundedCalls calls;
  std::string fast, slow;
  // With one cancellable for both, the slow call's limit would turn the
  // fast call's success into "cancelled" when it is finished afterwards.
  calls.start(hangs, Clock::now() + std::chrono::milliseconds(20), [&](GAsyncResult* r) { slow = outcome(r); });
  calls.start(succeeds, Clock::now() + std::chrono::hours(1), [&](GAsyncResult* r) { fast = outcome(r); });
  calls.wait(Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(fast, "ok");
  EXPECT_EQ(slow, "cancelled");
}

TEST(BoundedCalls, ACallCancelledAtItsLimitFinishesNoSoonerThanTheLimit) {
  // Callers tell "took too long" from "failed" by the time a call finishes,
  // so the cancellation may never come before the limit, whatever fraction
  // of a millisecond the limit falls on.
  BoundedCalls calls;
  int early = 0;
  for (int i = 0; i < 100; ++i) {
    const auto limit = Clock::now() + std::chrono::microseconds(1000 + 37 * i);
    calls.start(hangs, limit, [&early, limit](GAsyncResult*) { early += Clock::now() < limit; });
    calls.wait(Clock::now() + std::chrono::hours(1));
  }
  EXPECT_EQ(early, 0);
}

TEST(BoundedCalls, FinishesMayStartFurtherCallsThatAreWaitedFor) {
  BoundedCalls calls;
  std::vector<std::string> outcomes;
  calls.start(succeeds, Clock::now() + std::chrono::hours(1), [&](GAsyncResult* r) {
    outcomes.push_back(outcome(r));
    calls.start(hangs, Clock::now() + std::chrono::milliseconds(10),
                [&](GAsyncResult* second) { outcomes.push_back(outcome(second)); });
  });
  calls.wait(Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "cancelled"}));
}

TEST(BoundedCalls, AnOperationThatIgnoresItsCancellationIsLeftBehind) {
  Ignoring ignoring;
  bool finished = false;
  {
    BoundedCalls calls;
    calls.start(
        [&](GCancellable*, GAsyncReadyCallback done, gpointer data) {
          ignoring.done = done;
          ignoring.data = data;
        },
        Clock::now() + std::chrono::milliseconds(10), [&](GAsyncResult*) { finished = true; });
    calls.wait(Clock::now() + std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(finished);
  // When it does call back at last, nothing of the finished wait is touched.
  GTask* late = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_return_boolean(late, TRUE);
  ignoring.done(nullptr, G_ASYNC_RESULT(late), ignoring.data);
  g_object_unref(late);
  EXPECT_FALSE(finished);
}

}  // namespace
