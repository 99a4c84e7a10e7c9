// vantro-capture's command line on arbitrary arguments (NUL-separated in the
// input): it either parses into options that say back exactly what was
// given, or gives one of the four usage messages, whose error line is valid
// JSON; it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/options.h"
#include "common/fuzz_support.h"
#include "common/strict_json.h"

namespace {

using fuzz::require;
using Args = std::vector<std::string>;

const std::string kRateMessage = "--sample-rate must be 8000\xE2\x80\xA6" "48000";
const std::string kFastMessage = "--fast needs --replay-mic or --replay-system";

bool contains(const Args& args, const std::string& text) {
  for (const auto& argument : args) {
    if (argument == text) return true;
  }
  return false;
}

bool isOptionName(const std::string& text) {
  return text == "--sample-rate" || text == "--no-mic" || text == "--no-system" || text == "--replay-mic" ||
         text == "--replay-system" || text == "--fast";
}

bool sameOptions(const Options& a, const Options& b) {
  return a.sampleRate == b.sampleRate && a.mic == b.mic && a.system == b.system && a.replayMic == b.replayMic &&
         a.replaySystem == b.replaySystem && a.fast == b.fast;
}

// A command line that says what `options` holds, with the rate written
// exactly (hexadecimal floating point).
Args commandLineOf(const Options& options) {
  char rate[64];
  std::snprintf(rate, sizeof rate, "%a", options.sampleRate);
  Args args = {"--sample-rate", rate};
  if (!options.mic) args.push_back("--no-mic");
  if (!options.system) args.push_back("--no-system");
  if (options.replayMic) args.insert(args.end(), {"--replay-mic", *options.replayMic});
  if (options.replaySystem) args.insert(args.end(), {"--replay-system", *options.replaySystem});
  if (options.fast) args.push_back("--fast");
  return args;
}

Args with(Args args, const Args& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

void checkAccepted(const Args& args, const Options& options) {
  require(options.sampleRate >= 8000 && options.sampleRate <= 48000, "a rate outside 8000 to 48000 was accepted");
  require(!options.fast || options.replayMic || options.replaySystem, "--fast accepted without a replay");
  require(options.sampleRate == 16000 || contains(args, "--sample-rate"), "a rate came from nowhere");
  require(options.mic || contains(args, "--no-mic"), "the microphone was turned off without --no-mic");
  require(options.system || contains(args, "--no-system"), "system audio was turned off without --no-system");

  const auto again = Options::tryParse(commandLineOf(options));
  require(std::holds_alternative<Options>(again) && sameOptions(std::get<Options>(again), options),
          "the options do not parse back from a command line that states them");
  // The last value of a repeated option wins; flags can be repeated.
  auto later = Options::tryParse(with(args, {"--no-mic", "--sample-rate", "8000"}));
  require(std::holds_alternative<Options>(later), "a valid command line with more valid options was refused");
  Options expected = options;
  expected.mic = false;
  expected.sampleRate = 8000;
  require(sameOptions(std::get<Options>(later), expected), "a repeated option did not take its last value");
}

void checkRefused(const Args& args, const std::string& message) {
  const std::string unknown = "unknown argument ", missing = "missing value for ";
  if (message.starts_with(unknown)) {
    const std::string argument = message.substr(unknown.size());
    require(contains(args, argument) && !isOptionName(argument), "an unknown argument that was not given");
  } else if (message.starts_with(missing)) {
    const std::string option = message.substr(missing.size());
    require(!args.empty() && args.back() == option && (option == "--sample-rate" || option == "--replay-mic" ||
                                                       option == "--replay-system"),
            "a missing value for an option that was not last");
  } else if (message == kRateMessage) {
    require(contains(args, "--sample-rate"), "a rate refused that was not given");
  } else {
    require(message == kFastMessage && contains(args, "--fast"), "a usage message that is none of the four");
  }
  // The first problem in the list is reported: arguments after it change
  // nothing, except a value for a missing one or a replay for --fast.
  if (!message.starts_with(missing) && message != kFastMessage) {
    const auto longer = Options::tryParse(with(args, {"--fast", "--no-such-option"}));
    require(std::holds_alternative<Options::Usage>(longer) && std::get<Options::Usage>(longer).message == message,
            "arguments after the first problem changed the message");
  }
  // The line the program writes for it is valid JSON carrying the message.
  const auto reading = json::readLine(json::line({{"code", "usage"}, {"event", "error"}, {"message", message}}));
  require(reading.value.has_value(), "the usage error line is not valid JSON: " + reading.problem);
  const auto& members = std::get<json::Object>(reading.value->variant()).members();
  require(std::get<std::string>(members.at("message").variant()) == json::repairUtf8(message),
          "the usage error line does not carry the message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Args args = fuzz::fields(data, size);
  const auto result = Options::tryParse(args);
  if (const auto* options = std::get_if<Options>(&result)) {
    checkAccepted(args, *options);
  } else {
    checkRefused(args, std::get<Options::Usage>(result).message);
  }
  return 0;
}
