// emit's output: one JSON line per report on standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "calls/mic_user.h"

// {"apps":[{"id":…,"name":…,"pid":…},…],"event":"mic"} and a line feed, the
// apps in the order given.
std::string reportLine(const std::vector<MicUser>& users);

// Writes `bytes` to standard output with as few write(2) calls as the pipe
// allows (one for a line that fits the pipe's atomic size), so each line
// reaches the reader at once and whole. A failed write drops the rest of
// the line; a reader that has gone away ends the process by SIGPIPE.
void writeToStandardOutput(std::string_view bytes);
