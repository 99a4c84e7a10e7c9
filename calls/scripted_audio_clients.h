// A scripted audio system for tests: processes() returns what the test put
// in `clients`. One thread at a time, like the real one.
#pragma once

#include <vector>

#include "calls/audio_clients.h"

class ScriptedAudioClients final : public AudioClients {
 public:
  std::vector<AudioProcess> clients;
  int queries = 0;  // calls of processes()

  std::vector<AudioProcess> processes() override {
    ++queries;
    return clients;
  }
};
