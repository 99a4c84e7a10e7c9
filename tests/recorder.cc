// A stand-in for an application that records from the sound server, for the
// process-level tests and the benchmarks: one recording stream with the
// properties, device, rate and flags given on the command line.
//
//   recorder [--device NAME] [--rate HZ] [--corked] [--peak]
//            [--volume-changes PER_SECOND] [--property KEY=VALUE]...
//
// --corked starts the stream paused; --peak makes it a level meter (the
// server hands out peaks instead of samples, as volume controls ask);
// --volume-changes sets the stream's volume that many times a second, as
// an application with automatic gain control does. Writes
// "recording" and a line feed to stdout once the server has set the stream
// up, then records until it is killed, and exits with status 1 when the
// server goes away or refuses the stream.
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  std::string device;
  std::uint32_t rate = 48000;
  bool corked = false;
  bool peak = false;
  unsigned volumeChanges = 0;  // a second
  pa_proplist* properties = pa_proplist_new();
};

[[noreturn]] void usage() {
  std::fputs(
      "usage: recorder [--device NAME] [--rate HZ] [--corked] [--peak] [--volume-changes PER_SECOND]"
      " [--property KEY=VALUE]...\n",
      stderr);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--device" && hasValue) {
      options.device = argv[++i];
    } else if (arg == "--rate" && hasValue) {
      options.rate = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--corked") {
      options.corked = true;
    } else if (arg == "--peak") {
      options.peak = true;
    } else if (arg == "--volume-changes" && hasValue) {
      options.volumeChanges = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--property" && hasValue) {
      if (pa_proplist_setp(options.properties, argv[++i]) < 0) usage();
    } else {
      usage();
    }
  }
  return options;
}

Options options;
pa_stream* stream = nullptr;

// Sets the stream's volume to 50 % and 100 % in turn, and again after the
// next interval.
void changeVolume(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void*) {
  static bool loud = false;
  loud = !loud;
  pa_cvolume volume;
  pa_cvolume_set(&volume, 1, loud ? PA_VOLUME_NORM : PA_VOLUME_NORM / 2);
  pa_operation* operation = pa_context_set_source_output_volume(pa_stream_get_context(stream),
                                                                pa_stream_get_index(stream), &volume, nullptr, nullptr);
  if (operation) pa_operation_unref(operation);
  pa_context_rttime_restart(pa_stream_get_context(stream), event, pa_rtclock_now() + PA_USEC_PER_SEC / options.volumeChanges);
}

void onRead(pa_stream* s, std::size_t, void*) {
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(s);
}

void onStreamState(pa_stream* s, void*) {
  switch (pa_stream_get_state(s)) {
    case PA_STREAM_READY:
      std::fputs("recording\n", stdout);
      std::fflush(stdout);
      if (options.volumeChanges > 0) pa_context_rttime_new(pa_stream_get_context(s), pa_rtclock_now(), changeVolume, nullptr);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      std::exit(1);
    default:
      break;
  }
}

void startStream(pa_context* context) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, options.rate, 1};
  stream = pa_stream_new(context, "recording", &spec, nullptr);
  if (!stream) std::exit(1);
  pa_stream_set_state_callback(stream, onStreamState, nullptr);
  pa_stream_set_read_callback(stream, onRead, nullptr);
  pa_buffer_attr attributes;
  std::memset(&attributes, 0xff, sizeof attributes);
  // 20 ms fragments, as a call application asks; a level meter takes one
  // peak value at a time.
  attributes.fragsize = options.peak ? sizeof(float) : static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
  int flags = PA_STREAM_ADJUST_LATENCY;
  if (options.corked) flags |= PA_STREAM_START_CORKED;
  if (options.peak) flags |= PA_STREAM_PEAK_DETECT | PA_STREAM_DONT_MOVE;
  if (pa_stream_connect_record(stream, options.device.empty() ? nullptr : options.device.c_str(), &attributes,
                               static_cast<pa_stream_flags_t>(flags)) < 0) {
    std::exit(1);
  }
}

void onContextState(pa_context* context, void*) {
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      startStream(context);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      std::exit(1);
    default:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  options = parse(argc, argv);
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), nullptr, options.properties);
  if (!context) return 1;
  pa_context_set_state_callback(context, onContextState, nullptr);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
  int status = 1;
  pa_mainloop_run(loop, &status);
  return status;
}
