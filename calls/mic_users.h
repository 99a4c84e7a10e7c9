// micUsers(): the applications using the microphone at this moment.
#pragma once

#include <vector>

#include "calls/audio_clients.h"
#include "calls/desktop_entries.h"
#include "calls/mic_user.h"
#include "calls/process_files.h"

// Every client that `audio` reports as running input (value exactly 1),
// identified through its process's `files` and the desktop's `entries`
// (identification.h), in list order, without duplicates. A client whose
// identifier begins with the host's bundle identifier (the host and its
// helper programs) is left out.
std::vector<MicUser> micUsers(AudioClients& audio, ProcessFiles& files, DesktopEntries& entries);
