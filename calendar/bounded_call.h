// Waiting for asynchronous GLib operations no longer than a limit.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <vector>

#include "calendar/g_object_ref.h"

// Starts an asynchronous operation: `start(cancellable, callback, data)`.
using AsyncStart = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Starts every operation in `starts` at once and runs the default main
// context until all their callbacks have arrived, cancelling those still
// running once `limit` has passed. Returns their results in the order of
// `starts`, each to be handed to its operation's _finish function; a
// cancelled operation finishes with G_IO_ERROR_CANCELLED. The operations
// must honour their cancellable, or the wait lasts until they finish anyway.
// Main thread only.
std::vector<GObjectRef<GAsyncResult>> runBounded(const std::vector<AsyncStart>& starts,
                                                 std::chrono::milliseconds limit);

// The same for one operation.
GObjectRef<GAsyncResult> runBounded(const AsyncStart& start, std::chrono::milliseconds limit);
