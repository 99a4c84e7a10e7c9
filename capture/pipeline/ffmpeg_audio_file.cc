// Only FFmpeg's headers are used at build time; the libraries are loaded
// by their sonames, of the major versions the headers describe, so that the
// structures read here are laid out as those libraries lay them out.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "capture/pipeline/ffmpeg_audio_file.h"
#include "capture/pipeline/platform_error.h"
#include "common/shared_library.h"

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

// The functions used, from the three libraries. Loaded once, never
// unloaded.
struct Ffmpeg {
  decltype(&av_malloc) malloc;
  decltype(&av_free) free;
  decltype(&av_frame_alloc) frameAlloc;
  decltype(&av_frame_free) frameFree;
  decltype(&av_dict_set) dictSet;
  decltype(&av_dict_free) dictFree;
  decltype(&av_log_set_level) logSetLevel;
  decltype(&av_strerror) strerror;
  decltype(&avcodec_find_decoder_by_name) findDecoder;
  decltype(&avcodec_alloc_context3) codecAlloc;
  decltype(&avcodec_free_context) codecFree;
  decltype(&avcodec_parameters_to_context) parametersToContext;
  decltype(&avcodec_open2) codecOpen;
  decltype(&avcodec_send_packet) sendPacket;
  decltype(&avcodec_receive_frame) receiveFrame;
  decltype(&av_packet_alloc) packetAlloc;
  decltype(&av_packet_free) packetFree;
  decltype(&av_packet_unref) packetUnref;
  decltype(&av_find_input_format) findInputFormat;
  decltype(&avformat_alloc_context) formatAlloc;
  decltype(&avformat_open_input) openInput;
  decltype(&avformat_close_input) closeInput;
  decltype(&av_read_frame) readFrame;
  decltype(&avio_alloc_context) ioAlloc;
  decltype(&avio_context_free) ioFree;

  // Null when the libraries or one of the functions are missing.
  // Thread-safe.
  static const Ffmpeg* get() {
    static const Ffmpeg* ffmpeg = load();
    return ffmpeg;
  }

 private:
  static const Ffmpeg* load() {
    void* util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* codec = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    void* format = dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
    if (!util || !codec || !format) return nullptr;
    auto* f = new Ffmpeg;
    const bool found =
        findSymbol(util, "av_malloc", f->malloc) && findSymbol(util, "av_free", f->free) &&
        findSymbol(util, "av_frame_alloc", f->frameAlloc) && findSymbol(util, "av_frame_free", f->frameFree) &&
        findSymbol(util, "av_dict_set", f->dictSet) && findSymbol(util, "av_dict_free", f->dictFree) &&
        findSymbol(util, "av_log_set_level", f->logSetLevel) && findSymbol(util, "av_strerror", f->strerror) &&
        findSymbol(codec, "avcodec_find_decoder_by_name", f->findDecoder) &&
        findSymbol(codec, "avcodec_alloc_context3", f->codecAlloc) &&
        findSymbol(codec, "avcodec_free_context", f->codecFree) &&
        findSymbol(codec, "avcodec_parameters_to_context", f->parametersToContext) &&
        findSymbol(codec, "avcodec_open2", f->codecOpen) && findSymbol(codec, "avcodec_send_packet", f->sendPacket) &&
        findSymbol(codec, "avcodec_receive_frame", f->receiveFrame) &&
        findSymbol(codec, "av_packet_alloc", f->packetAlloc) && findSymbol(codec, "av_packet_free", f->packetFree) &&
        findSymbol(codec, "av_packet_unref", f->packetUnref) &&
        findSymbol(format, "av_find_input_format", f->findInputFormat) &&
        findSymbol(format, "avformat_alloc_context", f->formatAlloc) &&
        findSymbol(format, "avformat_open_input", f->openInput) &&
        findSymbol(format, "avformat_close_input", f->closeInput) &&
        findSymbol(format, "av_read_frame", f->readFrame) && findSymbol(format, "avio_alloc_context", f->ioAlloc) &&
        findSymbol(format, "avio_context_free", f->ioFree);
    if (!found) {
      delete f;
      return nullptr;
    }
    // Standard error carries the event lines only.
    f->logSetLevel(AV_LOG_QUIET);
    return f;
  }
};

std::string describe(const Ffmpeg& ffmpeg, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  ffmpeg.strerror(error, text, sizeof text);
  return text;
}

// FFmpeg reads the descriptor through a FileView.
int readView(void* view, std::uint8_t* into, int size) {
  const std::int64_t got = static_cast<FileView*>(view)->read(into, size);
  if (got < 0) return AVERROR(static_cast<FileView*>(view)->failed());
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}
std::int64_t seekView(void* view, std::int64_t offset, int whence) {
  auto& v = *static_cast<FileView*>(view);
  if (whence & AVSEEK_SIZE) return v.size();
  const std::int64_t at = v.seek(offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(EINVAL) : at;
}
// The demuxer may be asked to open other files (an MP4 may refer to media
// outside it): never.
int refuseToOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// A decoded sample as a float, as FFmpeg's own conversion makes it.
float toFloat(std::uint8_t v) { return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f); }
float toFloat(std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }
float toFloat(std::int32_t v) { return static_cast<float>(v) * (1.0f / 2147483648.0f); }
float toFloat(float v) { return v; }
float toFloat(double v) { return static_cast<float>(v); }

// Copies `count` frames from `frame` (at `from`) into `out` (at `at`).
template <class Sample>
void copyFrames(const AVFrame& frame, bool planar, int channels, int from, int count, float* const* out,
                std::uint32_t at) {
  for (int c = 0; c < channels; ++c) {
    const auto* in = reinterpret_cast<const Sample*>(frame.extended_data[planar ? c : 0]);
    const int step = planar ? 1 : channels, offset = planar ? 0 : c;
    float* target = out[c] + at;
    for (int i = 0; i < count; ++i) target[i] = toFloat(in[(from + i) * step + offset]);
  }
}

// Whether copyFrames() can take this sample format.
bool isKnownSampleFormat(int format) {
  switch (format) {
    case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_U8P: case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_S32P: case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_FLTP:
    case AV_SAMPLE_FMT_DBL: case AV_SAMPLE_FMT_DBLP:
      return true;
    default:
      return false;
  }
}

AudioFormat formatOf(const AVFrame& frame) {
  return {static_cast<double>(frame.sample_rate), static_cast<std::uint32_t>(std::max(frame.ch_layout.nb_channels, 0))};
}

class FfmpegAudioFile final : public AudioFile {
 public:
  FfmpegAudioFile(const Ffmpeg& ffmpeg, std::shared_ptr<const Descriptor> file)
      : ffmpeg_(ffmpeg), view_(file, ByteRange{0, file->size()}) {}

  ~FfmpegAudioFile() override {
    ffmpeg_.frameFree(&frame_);
    ffmpeg_.packetFree(&packet_);
    ffmpeg_.codecFree(&codec_);
    if (format_) ffmpeg_.closeInput(&format_);  // leaves our I/O context alone
    if (io_) {
      ffmpeg_.free(io_->buffer);
      ffmpeg_.ioFree(&io_);
    }
  }

  // Opens the demuxer and the decoder and decodes the first frame, which
  // settles the format (HE-AAC's real rate and channels show only there).
  void open() {
    auto* buffer = static_cast<unsigned char*>(ffmpeg_.malloc(kIoBufferBytes));
    if (!buffer) throw PlatformError("no memory for reading the file");
    io_ = ffmpeg_.ioAlloc(buffer, kIoBufferBytes, 0, &view_, readView, nullptr, seekView);
    if (!io_) {
      ffmpeg_.free(buffer);
      throw PlatformError("no memory for reading the file");
    }
    format_ = ffmpeg_.formatAlloc();
    frame_ = ffmpeg_.frameAlloc();
    packet_ = ffmpeg_.packetAlloc();
    if (!format_ || !frame_ || !packet_) throw PlatformError("no memory for reading the file");
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->io_open = refuseToOpen;
    AVDictionary* options = nullptr;
    ffmpeg_.dictSet(&options, "format_whitelist", "mov", 0);
    ffmpeg_.dictSet(&options, "codec_whitelist", "aac,alac", 0);
    ffmpeg_.dictSet(&options, "enable_drefs", "0", 0);
    const int opened = ffmpeg_.openInput(&format_, "", ffmpeg_.findInputFormat("mov"), &options);
    ffmpeg_.dictFree(&options);
    if (opened < 0) {
      format_ = nullptr;  // freed by the failed open
      failWith(opened);
    }
    openDecoder();
    if (!nextFrame()) {  // no audio at all: the track's own format, and nothing to read
      const AVCodecParameters& track = *format_->streams[stream_]->codecpar;
      current_ = {static_cast<double>(track.sample_rate), static_cast<std::uint32_t>(std::max(track.ch_layout.nb_channels, 0))};
      length_ = 0;
    } else {
      current_ = formatOf(*frame_);
      length_ = remaining_ = trackFrames(current_.sampleRate);
    }
    if (!current_.isUsable()) throw PlatformError("the file holds no audio channels");
  }

  const AudioFormat& processingFormat() const override { return current_; }
  std::int64_t framePosition() const override { return position_; }
  std::int64_t length() const override { return length_; }
  std::optional<std::int64_t> headerLength() const override { return std::nullopt; }
  std::string damage() const override { return changed_ ? std::string() : damage_; }

  void read(PcmBuffer& buffer, std::uint32_t frameCount) override {
    const std::uint32_t wanted = std::min(frameCount, buffer.frameCapacity());
    std::uint32_t got = 0;
    while (got < wanted && remaining_ > 0) {
      if (used_ == frame_->nb_samples && !nextFrame()) break;
      if (!(formatOf(*frame_) == current_)) {
        // The frames ahead are in another format: this part ends here.
        changed_ = true;
        length_ = position_ + got;
        break;
      }
      const int count = static_cast<int>(
          std::min<std::int64_t>({wanted - got, frame_->nb_samples - used_, remaining_}));
      copy(used_, count, buffer.floatChannelData(), got);
      used_ += count;
      got += static_cast<std::uint32_t>(count);
      if (remaining_ != kUnknownLength) remaining_ -= count;
    }
    buffer.setFrameLength(got);
    position_ += got;
  }

  bool nextPart() override {
    if (!changed_) return false;
    const AudioFormat next = formatOf(*frame_);
    if (!next.isUsable()) return false;
    if (remaining_ != kUnknownLength) {
      remaining_ = static_cast<std::int64_t>(std::llround(static_cast<double>(remaining_) * next.sampleRate / current_.sampleRate));
    }
    current_ = next;
    length_ = remaining_;
    position_ = 0;
    changed_ = false;
    return true;
  }

 private:
  [[noreturn]] void failWith(int error) const {
    if (view_.failed()) throw PlatformError(std::string("cannot read the file: ") + std::strerror(view_.failed()));
    throw PlatformError(describe(ffmpeg_, error));
  }

  // The first AAC or ALAC track; every other track is skipped unread.
  void openDecoder() {
    const AVCodec* decoder = nullptr;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      AVStream& stream = *format_->streams[i];
      stream.discard = AVDISCARD_ALL;
      if (decoder || stream.codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (stream.codecpar->codec_id == AV_CODEC_ID_AAC) decoder = ffmpeg_.findDecoder("aac");
      if (stream.codecpar->codec_id == AV_CODEC_ID_ALAC) decoder = ffmpeg_.findDecoder("alac");
      if (decoder) {
        stream_ = static_cast<int>(i);
        stream.discard = AVDISCARD_DEFAULT;
      }
    }
    if (!decoder) throw UnsupportedAudioFormat("the file holds no AAC or ALAC audio");
    const AVStream& stream = *format_->streams[stream_];
    codec_ = ffmpeg_.codecAlloc(decoder);
    if (!codec_) throw PlatformError("no memory for decoding the file");
    if (const int error = ffmpeg_.parametersToContext(codec_, stream.codecpar); error < 0) failWith(error);
    codec_->pkt_timebase = stream.time_base;
    codec_->thread_count = 1;
    if (const int error = ffmpeg_.codecOpen(codec_, decoder, nullptr); error < 0) failWith(error);
  }

  // The track's length at `rate`: its duration as the edit list leaves it,
  // without the encoder's delay and padding.
  std::int64_t trackFrames(double rate) const {
    const AVStream& stream = *format_->streams[stream_];
    if (stream.duration == AV_NOPTS_VALUE || stream.duration < 0 || stream.time_base.den <= 0) return kUnknownLength;
    const double frames = static_cast<double>(stream.duration) * stream.time_base.num * rate / stream.time_base.den;
    return frames < 9e18 ? std::llround(frames) : kUnknownLength;
  }

  // Decodes the next frame into frame_; false at the end of the track. A
  // packet the decoder rejects is skipped, as FFmpeg's own tools do; data
  // the demuxer cannot follow ends the track, and damage() says why.
  bool nextFrame() {
    used_ = 0;
    for (;;) {
      const int received = ffmpeg_.receiveFrame(codec_, frame_);
      if (received == 0) {
        if (isKnownSampleFormat(frame_->format) && frame_->nb_samples > 0) return true;
        continue;
      }
      if (received == AVERROR_EOF || draining_) return false;
      if (!havePacket_) {
        const int read = ffmpeg_.readFrame(format_, packet_);
        if (view_.failed()) failWith(read);
        if (read < 0) {
          if (read != AVERROR_EOF) damage_ = describe(ffmpeg_, read);
          draining_ = true;
          ffmpeg_.sendPacket(codec_, nullptr);
          continue;
        }
        havePacket_ = packet_->stream_index == stream_;
        if (!havePacket_) {
          ffmpeg_.packetUnref(packet_);
          continue;
        }
      }
      // A full decoder takes the packet after the next frame is out.
      if (ffmpeg_.sendPacket(codec_, packet_) == AVERROR(EAGAIN)) continue;
      ffmpeg_.packetUnref(packet_);
      havePacket_ = false;
    }
  }

  void copy(int from, int count, float* const* out, std::uint32_t at) const {
    const AVFrame& f = *frame_;
    const int channels = static_cast<int>(current_.channelCount);
    switch (f.format) {
      case AV_SAMPLE_FMT_U8: return copyFrames<std::uint8_t>(f, false, channels, from, count, out, at);
      case AV_SAMPLE_FMT_U8P: return copyFrames<std::uint8_t>(f, true, channels, from, count, out, at);
      case AV_SAMPLE_FMT_S16: return copyFrames<std::int16_t>(f, false, channels, from, count, out, at);
      case AV_SAMPLE_FMT_S16P: return copyFrames<std::int16_t>(f, true, channels, from, count, out, at);
      case AV_SAMPLE_FMT_S32: return copyFrames<std::int32_t>(f, false, channels, from, count, out, at);
      case AV_SAMPLE_FMT_S32P: return copyFrames<std::int32_t>(f, true, channels, from, count, out, at);
      case AV_SAMPLE_FMT_FLT: return copyFrames<float>(f, false, channels, from, count, out, at);
      case AV_SAMPLE_FMT_FLTP: return copyFrames<float>(f, true, channels, from, count, out, at);
      case AV_SAMPLE_FMT_DBL: return copyFrames<double>(f, false, channels, from, count, out, at);
      default: return copyFrames<double>(f, true, channels, from, count, out, at);
    }
  }

  const Ffmpeg& ffmpeg_;
  FileView view_;  // what FFmpeg reads through
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;  // the decoded frame being handed out
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
  int used_ = 0;              // frames of frame_ already handed out
  bool havePacket_ = false;   // packet_ holds a packet of the track not yet taken by the decoder
  bool draining_ = false;     // the demuxer has ended; the decoder gives what it holds
  bool changed_ = false;      // frame_ is in another format than the current part
  std::string damage_;        // why the demuxer stopped before the end of the file
  AudioFormat current_;
  std::int64_t length_ = 0;
  std::int64_t remaining_ = kUnknownLength;  // frames left before the track's end, at the current rate
  std::int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<AudioFile> openWithFfmpeg(std::shared_ptr<const Descriptor> file) {
  const Ffmpeg* ffmpeg = Ffmpeg::get();
  if (!ffmpeg) throw UnsupportedAudioFormat("FFmpeg's libraries are not installed");
  auto opened = std::make_unique<FfmpegAudioFile>(*ffmpeg, file);
  opened->open();
  return opened;
}
