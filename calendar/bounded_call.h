// Asynchronous GLib operations, each bounded in time by a cancellable of its
// own.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>

// How long an operation may take to come back after its cancellation before
// a wait stops waiting for it.
inline constexpr std::chrono::milliseconds kCancellationGrace = std::chrono::milliseconds(500);

// Starts an asynchronous operation: `start(cancellable, callback, data)`.
using AsyncStart = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Runs operations on the default main context. Each has its own cancellable,
// cancelled when its own limit passes and never otherwise: one operation's
// limit cannot turn another's success into "cancelled" (a GTask reports
// "cancelled" from its finish function whenever its cancellable has been
// cancelled, even when the work had succeeded). Main thread only.
class BoundedCalls {
 public:
  using Clock = std::chrono::steady_clock;
  // Receives the result, to be handed to the operation's _finish function at
  // once, and whether the call's limit cancelled it (the operation then
  // finishes with G_IO_ERROR_CANCELLED, or with its own error for the
  // cancellation). May start further calls.
  using Finish = std::function<void(GAsyncResult*, bool cancelledAtLimit)>;

  BoundedCalls() = default;
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;
  ~BoundedCalls();

  void start(const AsyncStart& start, Clock::time_point limit, Finish finish);

  // Runs the default main context until every call started, also those
  // started by a Finish, has finished, or until `giveUp`: an operation that
  // ignores its cancellation is then left behind, and its Finish is never
  // called, not even after this object has gone.
  void wait(Clock::time_point giveUp);

 private:
  struct State {
    int pending = 0;
    bool abandoned = false;
  };
  struct Call;
  static void completed(GObject*, GAsyncResult* result, gpointer data);
  static gboolean limitPassed(gpointer data);

  std::shared_ptr<State> state_ = std::make_shared<State>();
};
