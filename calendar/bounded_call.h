// Waiting for an asynchronous GLib operation no longer than a limit.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>

#include "calendar/g_object_ref.h"

// Starts an asynchronous operation with `start(cancellable, callback, data)`
// and runs the default main context until its callback arrives, cancelling
// the operation once `limit` has passed. Returns the operation's result, to
// be handed to its _finish function; a cancelled operation finishes with
// G_IO_ERROR_CANCELLED. The operation must honour its cancellable, or the
// wait lasts until it finishes anyway. Main thread only.
using AsyncStart = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;
GObjectRef<GAsyncResult> runBounded(const AsyncStart& start, std::chrono::milliseconds limit);
