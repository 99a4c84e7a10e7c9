// micUsers(): the applications using the microphone at this moment.
#pragma once

#include <vector>

#include "calls/application_registry.h"
#include "calls/audio_clients.h"
#include "calls/mic_user.h"

// Every client that `audio` reports as running input (value exactly 1),
// named through `registry`, in list order, without duplicates. A client
// whose identifier begins with the host's bundle identifier (the host and
// its helper programs) is left out.
//
// The identifier is the audio system's own, else the registered
// application's. The name is the application's localized name, else the
// name the client announced, else the identifier, else "pid " and the
// process id.
std::vector<MicUser> micUsers(AudioClients& audio, ApplicationRegistry& registry);
