// The helper processes that WebKit starts (the network process and the
// bubblewrap sandbox around the web process) are children of ours. Left
// alone they end only after we have gone, and their remains wait for
// whoever reaps orphans; we end and reap them ourselves instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

// Makes this process the reaper of its orphaned descendants (the inner
// sandbox process, once the outer one has ended), so that they can be
// waited for. Call before any child is started.
void adoptOrphanedDescendants();

// Asks every child process to end (SIGTERM), kills those still there
// after `grace` (SIGKILL), and reaps them and every adopted descendant.
// Returns when this process has no child left. Main thread only.
void endChildProcesses(std::chrono::milliseconds grace);

// The parent's pid in a /proc/<pid>/stat file open on `fd`, read from its
// start; nullopt when it cannot be read (the process may have gone).
std::optional<pid_t> parentInStat(int fd);
