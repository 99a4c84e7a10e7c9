#include "calendar/bounded_call.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Clock = BoundedCalls::Clock;

// An operation that succeeds at once.
void succeeds(GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
  GTask* task = g_task_new(nullptr, cancellable, done, data);
  g_task_return_boolean(task, TRUE);
  g_object_unref(task);
}

// An operation that fails at once.
void fails(GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
  GTask* task = g_task_new(nullptr, cancellable, done, data);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "broken");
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
  calls.start(hangs, Clock::now() + std::chrono::milliseconds(20), [&](GAsyncResult* r, bool) { slow = outcome(r); });
  calls.start(succeeds, Clock::now() + std::chrono::hours(1), [&](GAsyncResult* r, bool) { fast = outcome(r); });
  calls.wait(Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(fast, "ok");
  EXPECT_EQ(slow, "cancelled");
}

TEST(BoundedCalls, EachCallIsToldWhetherItsLimitCancelledIt) {
  // Callers tell "took too long" from "failed" by this. The time a call
  // finishes would not do: GLib's timer, in whole microseconds, may end a
  // call a little before its limit by the steady clock.
  BoundedCalls calls;
  std::map<std::string, bool> cancelledAtLimit;
  auto record = [&](GAsyncResult* r, bool cancelled) { cancelledAtLimit[outcome(r)] = cancelled; };
  calls.start(hangs, Clock::now() + std::chrono::microseconds(1500), record);
  calls.start(succeeds, Clock::now() + std::chrono::hours(1), record);
  calls.start(fails, Clock::now() + std::chrono::hours(1), record);
  calls.wait(Clock::now() + std::chrono::hours(1));
  EXPECT_EQ(cancelledAtLimit, (std::map<std::string, bool>{{"cancelled", true}, {"ok", false}, {"broken", false}}));
}

TEST(BoundedCalls, FinishesMayStartFurtherCallsThatAreWaitedFor) {
  BoundedCalls calls;
  std::vector<std::string> outcomes;
  calls.start(succeeds, Clock::now() + std::chrono::hours(1), [&](GAsyncResult* r, bool) {
    outcomes.push_back(outcome(r));
    calls.start(hangs, Clock::now() + std::chrono::milliseconds(10),
                [&](GAsyncResult* second, bool) { outcomes.push_back(outcome(second)); });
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
        Clock::now() + std::chrono::milliseconds(10), [&](GAsyncResult*, bool) { finished = true; });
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
