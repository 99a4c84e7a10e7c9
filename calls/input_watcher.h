// The standard-input watcher: the host keeps vantro-calls' standard input
// open for as long as it wants reports, and closes it (or goes away) to end
// the program.
#pragma once

#include <functional>

// Starts a background thread that reads `fd` and discards everything it
// reads, until end of file or a read error, and then calls `atEnd` on that
// thread. A descriptor in non-blocking mode is waited on while it is empty:
// only its end ends the watch. The thread is never joined: it lives until the process ends.
void startInputWatcher(int fd, std::function<void()> atEnd);
