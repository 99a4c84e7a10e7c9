/*
 * Turns the program's argument list into Options. tryParse walks the list once, takes the value
 * following each option that needs one, and stops at the first problem with a Usage message. parse
 * hands any Usage message to Events::fatal.
 */
#include "capture/options.h"

#include "capture/events.h"
#include "common/c_number.h"

namespace {

const char kRateMessage[] = "--sample-rate must be 8000\xE2\x80\xA6" "48000";

// The common number rule, then the session rate's bounds (NaN and the
// infinities fail them too).
std::optional<double> parseRate(const std::string& text) {
  const auto value = parseCNumber(text);
  // 7999.5 and 48000.1 are refused here. 8000 and 48000 themselves pass.
  if (!value || !(*value >= 8000.0 && *value <= 48000.0)) return std::nullopt;
  return value;
}

}  // namespace

std::variant<Options, Options::Usage> Options::tryParse(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool takesValue =
        argument == "--sample-rate" || argument == "--replay-mic" || argument == "--replay-system";
    if (takesValue) {
      // The option is the last argument, so there is no value for it.
      if (i + 1 == arguments.size()) return Usage{"missing value for " + argument};
      // The pre-increment consumes the value, so the loop never reads it as an option. In
      // "--replay-mic --no-mic", "--no-mic" becomes the path.
      const std::string& value = arguments[++i];
      if (argument == "--sample-rate") {
        const auto rate = parseRate(value);
        if (!rate) return Usage{kRateMessage};
        // A repeated option overwrites the earlier one, so the last value wins.
        options.sampleRate = *rate;
      } else if (argument == "--replay-mic") {
        options.replayMic = value;
      } else {
        options.replaySystem = value;
      }
    } else if (argument == "--no-mic") {
      options.mic = false;
    } else if (argument == "--no-system") {
      options.system = false;
    } else if (argument == "--fast") {
      options.fast = true;
    } else {
      return Usage{"unknown argument " + argument};
    }
  }
  // This is checked only after the whole list is read, so "--fast --replay-mic x" is accepted with
  // --fast first.
  if (options.fast && !options.replayMic && !options.replaySystem) {
    return Usage{"--fast needs --replay-mic or --replay-system"};
  }
  return options;
}

Options Options::parse(const std::vector<std::string>& arguments) {
  auto result = tryParse(arguments);
  if (auto* usage = std::get_if<Usage>(&result)) Events::fatal("usage", usage->message, 2);
  return std::get<Options>(result);
}
