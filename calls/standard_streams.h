// The standard streams as vantro-calls needs them before any library opens
// a file: descriptors 0, 1 and 2 each open, and stderr silent.
#pragma once

// Opens /dev/null on each of descriptors 0 and 1 that is closed, so that no
// file a library opens later takes its place (a report line would land in
// it); and puts /dev/null on descriptor 2, where vantro-calls writes nothing
// but the sound and GLib libraries print messages of their own. In a
// sanitizer build the sanitizer's reports still reach the stderr the
// program was started with. Call first thing in main, before any thread
// starts.
void settleStandardStreams();
