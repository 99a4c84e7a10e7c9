// How a source reports a warning event for its side.
#pragma once

#include <functional>
#include <string_view>

// Emits a warning event for the source's side: its code and message.
// Called on the thread where the source found the problem.
using WarningSink = std::function<void(std::string_view code, std::string_view message)>;
