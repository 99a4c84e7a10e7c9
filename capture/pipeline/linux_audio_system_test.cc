#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "capture/pipeline/audio_system.h"
#include "capture/pipeline/platform_error.h"
#include "common/scratch_folder.h"

namespace {

// One second of a 440 Hz tone, 48000 Hz stereo, encoded by ffmpeg.
std::string makeTone(const std::string& extension) {
  const std::string path = scratchPath("tone." + extension);
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 '" +
                              path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

TEST(LinuxAudioSystem, DecodesEveryCommonFormatToFloatAtTheFilesRate) {
  for (const std::string extension : {"wav", "aiff", "caf", "flac", "ogg", "opus", "mp3"}) {
    SCOPED_TRACE(extension);
    const std::string path = makeTone(extension);
    const auto file = platformAudioSystem().openForReading(path);
    const AudioFormat& format = file->processingFormat();
    EXPECT_EQ(format.channelCount, 2u);
    // Opus always decodes at 48000 Hz, as the tone was made.
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_NEAR(static_cast<double>(file->length()), 48000, 2000);
    const auto buffer = PcmBuffer::make(format, 65536);
    double energy = 0;
    std::int64_t frames = 0;
    while (file->framePosition() < file->length()) {
      file->read(*buffer, 4800);
      if (buffer->frameLength() == 0) break;
      ASSERT_LE(buffer->frameLength(), 4800u);
      for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) {
        energy += buffer->floatChannelData()[1][i] * buffer->floatChannelData()[1][i];
      }
      frames += buffer->frameLength();
    }
    EXPECT_EQ(frames, file->framePosition());
    // ffmpeg's tone has amplitude 1/8, spread over both channels at -3 dB:
    // RMS 1/16 on the right channel, which a dropped channel would not show.
    EXPECT_NEAR(std::sqrt(energy / static_cast<double>(frames)), 0.0625, 0.005);
    unlink(path.c_str());
  }
}

// 16-bit files take a faster path than libsndfile's float reads; the
// samples must be the very same floats.
TEST(LinuxAudioSystem, SixteenBitFilesDecodeToTheSameFloatsAsLibsndfile) {
  for (const int channels : {1, 2, 3}) {
    const std::string path = scratchPath("pcm16." + std::to_string(channels) + ".wav");
    const std::string command = "sox -n -r 22050 -c " + std::to_string(channels) + " -b 16 '" + path +
                                "' synth 0.5 whitenoise vol 0.9";
    ASSERT_EQ(std::system(command.c_str()), 0);
    SF_INFO info{};
    SNDFILE* direct = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(direct, nullptr);
    std::vector<float> expected(static_cast<std::size_t>(info.frames) * channels);
    ASSERT_EQ(sf_readf_float(direct, expected.data(), info.frames), info.frames);
    sf_close(direct);

    const auto file = platformAudioSystem().openForReading(path);
    const auto buffer = PcmBuffer::make(file->processingFormat(), 1000);
    std::size_t frame = 0;
    for (file->read(*buffer, 1000); buffer->frameLength() > 0; file->read(*buffer, 1000)) {
      for (std::uint32_t i = 0; i < buffer->frameLength(); ++i, ++frame) {
        for (int c = 0; c < channels; ++c) {
          ASSERT_EQ(std::memcmp(&buffer->floatChannelData()[c][i], &expected[frame * channels + c], 4), 0)
              << "frame " << frame << " channel " << c;
        }
      }
    }
    EXPECT_EQ(frame, static_cast<std::size_t>(info.frames));
    unlink(path.c_str());
  }
}

// Descriptors this process holds open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(LinuxAudioSystem, OnlyARegularFileIsOpenedAndFailuresSayWhy) {
  const std::string notAudio = scratchPath("notes.txt");
  std::ofstream(notAudio) << "these are meeting notes, not audio\n";
  const std::string fifo = scratchPath("fifo");  // no writer: opening it for reading would wait forever
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = scratchPath("missing.wav");
  const std::size_t before = openDescriptors();
  const std::pair<std::string, std::string> cases[] = {
      {missing, missing + ": No such file or directory"},
      {fifo, fifo + ": not a regular file"},
      {::testing::TempDir(), ::testing::TempDir() + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {notAudio, ""},  // the decoder's own description
  };
  for (const auto& [path, text] : cases) {
    try {
      platformAudioSystem().openForReading(path);
      ADD_FAILURE() << path << " opened";
    } catch (const PlatformError& error) {
      if (text.empty()) {
        EXPECT_STRNE(error.what(), "") << path;
      } else {
        EXPECT_EQ(error.what(), text);
      }
    }
  }
  EXPECT_EQ(openDescriptors(), before);
  unlink(notAudio.c_str());
  unlink(fifo.c_str());
}

}  // namespace

// Damaged, chained and MP4 files, each compared with ffmpeg's decode of the
// same file.

namespace {

// Every part of a file as this decoder gives it.
struct Part {
  AudioFormat format;
  std::vector<float> samples;  // interleaved
  std::int64_t length;
  std::optional<std::int64_t> headerLength;
  std::string damage;
  std::size_t frames() const { return samples.size() / format.channelCount; }
};

std::vector<Part> decode(const std::string& path) {
  const auto file = platformAudioSystem().openForReading(path);
  std::vector<Part> parts;
  do {
    Part part{file->processingFormat(), {}, file->length(), file->headerLength(), {}};
    const auto buffer = PcmBuffer::make(part.format, 4096);
    for (file->read(*buffer, 4096); buffer->frameLength() > 0; file->read(*buffer, 4096)) {
      for (std::uint32_t i = 0; i < buffer->frameLength(); ++i) {
        for (std::uint32_t c = 0; c < part.format.channelCount; ++c) part.samples.push_back(buffer->floatChannelData()[c][i]);
      }
    }
    EXPECT_EQ(file->framePosition(), static_cast<std::int64_t>(part.frames()));
    part.damage = file->damage();
    parts.push_back(std::move(part));
  } while (file->nextPart());
  return parts;
}

// ffmpeg's decode as interleaved 32-bit floats: `input` is what goes
// before and including "-i FILE".
std::vector<float> ffmpegDecode(const std::string& input) {
  const std::string command = "ffmpeg -loglevel quiet " + input + " -f f32le -";
  FILE* pipe = popen(command.c_str(), "r");
  std::vector<float> samples;
  float block[4096];
  for (std::size_t got; (got = fread(block, sizeof(float), 4096, pipe)) > 0;) samples.insert(samples.end(), block, block + got);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return samples;
}

std::string encoded(const std::string& name, const std::string& options, double seconds = 3.3, int rate = 44100,
                    int channels = 2) {
  const std::string path = scratchPath(name);
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=300:sample_rate=" +
                              std::to_string(rate) + ":duration=" + std::to_string(seconds) +
                              " -af volume=4 -ac " + std::to_string(channels) + " " + options + " '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return path;
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void putLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The largest difference between our samples and the first of ffmpeg's.
float largestDifference(const std::vector<float>& ours, const std::vector<float>& theirs) {
  float largest = 0;
  for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) largest = std::max(largest, std::fabs(ours[i] - theirs[i]));
  return largest;
}

// What a recorder leaves when it is killed: the data size it wrote first
// (0, or sox's placeholder far beyond the file), or the one of its last
// update; and a file cut in the middle of a frame. Every frame the file
// holds is read, as ffmpeg reads it when told to ignore the header's size.
TEST(LinuxAudioSystem, DamagedWavFilesGiveEveryFrameTheyHold) {
  const std::string sox16 = scratchPath("sox16.wav"), ffmpeg24 = encoded("ffmpeg24.wav", "-c:a pcm_s24le", 2.0, 48000, 1);
  ASSERT_EQ(std::system(("sox -n -r 16000 -c 2 -b 16 '" + sox16 + "' synth 2.5 sine 440 sine 660 vol 0.7").c_str()), 0);
  struct Case {
    const char* what;
    std::string source;
    std::function<void(std::string&)> damage;
    std::int64_t headerFrames, heldFrames;
  };
  const auto dataSize = [](std::uint32_t value) {
    return [value](std::string& bytes) { putLe32(bytes, bytes.find("data") + 4, value); };
  };
  const auto neverFinished = [](std::string& bytes) {
    putLe32(bytes, bytes.find("data") + 4, 0);
    putLe32(bytes, 4, 0);
  };
  const Case cases[] = {
      {"sox, header never finished", sox16, neverFinished, 0, 40000},
      {"sox, killed: its placeholder size", sox16, dataSize(0x7FFFF000), 0x7FFFF000 / 4, 40000},
      {"sox, header of an earlier update", sox16, dataSize(4 * 10000), 10000, 40000},
      {"sox, cut off mid-frame", sox16, [](std::string& b) { b.resize(b.size() - 4 * 15000 - 3); }, 40000, 24999},
      {"ffmpeg 24-bit, header never finished", ffmpeg24, neverFinished, 0, 96000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = readBytes(c.source);
    c.damage(bytes);
    const std::string path = scratchPath("damaged.wav");
    writeBytes(path, bytes);
    const auto parts = decode(path);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].headerLength, c.headerFrames);
    EXPECT_EQ(parts[0].length, c.heldFrames);
    EXPECT_EQ(static_cast<std::int64_t>(parts[0].frames()), c.heldFrames);
    EXPECT_EQ(parts[0].samples, ffmpegDecode("-ignore_length 1 -i '" + path + "'"));
    unlink(path.c_str());
  }
  unlink(sox16.c_str());
  unlink(ffmpeg24.c_str());
}

// Compressed files cut off in the middle: everything up to the cut, as
// ffmpeg decodes it, and the reason the data ended or a length that shows
// the header promised more.
TEST(LinuxAudioSystem, CutCompressedFilesGiveEverythingBeforeTheCut) {
  struct Case {
    const char* extension;
    std::string options;
    float tolerance;          // another decoder than ffmpeg's: rounding differs
    std::size_t framesShort;  // what libmpg123 leaves of the last, cut frame
  };
  const Case cases[] = {
      {"flac", "", 0, 0},
      {"ogg", "-c:a libvorbis", 2e-4f, 0},
      {"opus", "", 2e-3f, 0},
      {"mp3", "", 2e-4f, 1152},
      {"m4a", "-c:a aac -movflags +faststart", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string whole = encoded(std::string("whole.") + c.extension, c.options, 20.0);
    const std::string cut = scratchPath(std::string("cut.") + c.extension);
    const std::string bytes = readBytes(whole);
    writeBytes(cut, bytes.substr(0, bytes.size() / 2 + 7));
    const auto parts = decode(cut);
    ASSERT_EQ(parts.size(), 1u);
    const std::vector<float> theirs = ffmpegDecode("-i '" + cut + "'");
    EXPECT_NEAR(static_cast<double>(parts[0].samples.size()), static_cast<double>(theirs.size()), 2 * c.framesShort);
    EXPECT_GT(parts[0].frames(), 44100u * 8);
    EXPECT_LE(largestDifference(parts[0].samples, theirs), c.tolerance);
    const bool lengthShowsIt = parts[0].length != AudioFile::kUnknownLength &&
                               parts[0].length != static_cast<std::int64_t>(parts[0].frames());
    EXPECT_TRUE(!parts[0].damage.empty() || lengthShowsIt);
    unlink(whole.c_str());
    unlink(cut.c_str());
  }
}

// Files joined end to end (as `cat` joins recordings): every part, each at
// its own rate and channel count, as ffmpeg decodes each file alone.
TEST(LinuxAudioSystem, ChainedOggAndConcatenatedMp3FilesGiveEveryPart) {
  struct Piece {
    double seconds;
    int rate, channels;
  };
  const Piece pieces[] = {{2.0, 48000, 2}, {1.5, 44100, 1}, {1.0, 48000, 2}};
  struct Case {
    const char* extension;
    std::string options;
    std::size_t ffmpegShort = 0;  // frames
  };
  // ffmpeg's own Vorbis decoder may leave off up to a block at the end.
  for (const Case& c : {Case{"ogg", "-c:a libvorbis", 256}, Case{"opus", ""}, Case{"mp3", ""}}) {
    SCOPED_TRACE(c.extension);
    std::vector<std::string> files;
    std::string cat = "cat";
    for (const Piece& piece : pieces) {
      files.push_back(encoded("piece" + std::to_string(files.size()) + "." + c.extension, c.options, piece.seconds,
                              piece.rate, piece.channels));
      cat += " '" + files.back() + "'";
    }
    const std::string chained = scratchPath(std::string("chained.") + c.extension);
    ASSERT_EQ(std::system((cat + " > '" + chained + "'").c_str()), 0);
    const auto parts = decode(chained);
    ASSERT_EQ(parts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const std::vector<float> theirs = ffmpegDecode("-i '" + files[i] + "'");
      // Opus always decodes at 48000 Hz.
      const double rate = std::string(c.extension) == "opus" ? 48000 : pieces[i].rate;
      EXPECT_EQ(parts[i].format, (AudioFormat{rate, static_cast<std::uint32_t>(pieces[i].channels)}));
      EXPECT_LE(theirs.size(), parts[i].samples.size());
      EXPECT_GE(theirs.size() + c.ffmpegShort * pieces[i].channels, parts[i].samples.size());
      EXPECT_EQ(static_cast<double>(parts[i].frames()), std::round(pieces[i].seconds * rate));
      EXPECT_LE(largestDifference(parts[i].samples, theirs), 2e-3f);
      EXPECT_EQ(parts[i].damage, "");
      unlink(files[i].c_str());
    }
    unlink(chained.c_str());
  }
}

// Bare MP3 streams joined: nothing marks where the second begins, but its
// rate and channel count differ, and from there on a part of its own
// follows in the new format.
TEST(LinuxAudioSystem, AStreamThatChangesFormatMidwayGivesAPartPerFormat) {
  const std::string bare = "-write_xing 0 -id3v2_version 0";
  const std::string first = encoded("first.mp3", bare, 2.0, 48000, 2), second = encoded("second.mp3", bare, 1.5, 44100, 1);
  const std::string joined = scratchPath("joined.mp3");
  ASSERT_EQ(std::system(("cat '" + first + "' '" + second + "' > '" + joined + "'").c_str()), 0);
  const auto parts = decode(joined);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].format, (AudioFormat{48000, 2}));
  EXPECT_EQ(parts[1].format, (AudioFormat{44100, 1}));
  for (std::size_t i = 0; i < 2; ++i) {
    const std::vector<float> theirs = ffmpegDecode("-i '" + (i == 0 ? first : second) + "'");
    EXPECT_EQ(parts[i].samples.size(), theirs.size()) << i;
    EXPECT_LE(largestDifference(parts[i].samples, theirs), 2e-4f) << i;
  }
  for (const auto& path : {first, second, joined}) unlink(path.c_str());
}

// An MP3 file without a Xing or Info header says nothing of its length: a
// variable bit rate one is read to its end (libsndfile stopped at a length
// guessed from its first frame and lost most of it), and no guess is taken
// for a length that the data could fall short of.
TEST(LinuxAudioSystem, Mp3FilesWithoutALengthHeaderAreReadToTheirEnd) {
  for (const std::string options : {"-write_xing 0 -q:a 4", "-write_xing 0 -b:a 64k"}) {
    SCOPED_TRACE(options);
    const std::string path = encoded("bare.mp3", options + " -id3v2_version 0", 10.0);
    const auto parts = decode(path);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].length, AudioFile::kUnknownLength);
    const std::vector<float> theirs = ffmpegDecode("-i '" + path + "'");
    EXPECT_EQ(parts[0].samples.size(), theirs.size());
    EXPECT_LE(largestDifference(parts[0].samples, theirs), 2e-4f);
    EXPECT_EQ(parts[0].damage, "");
    unlink(path.c_str());
  }
}

// MP4 audio as phones and meeting tools save it, made by FFmpeg's own
// encoders: exactly as many frames as were encoded (the encoder's delay
// and padding trimmed as the edit list says), the samples as ffmpeg
// decodes them.
TEST(LinuxAudioSystem, Mp4AudioDecodesToTheExactLength) {
  struct Case {
    const char* name;
    std::string options;
    int rate, channels;
  };
  const Case cases[] = {
      {"aac.m4a", "-c:a aac -b:a 128k", 44100, 2},
      {"aac-mono-8k.m4a", "-c:a aac -b:a 24k", 8000, 1},
      {"aac.mp4", "-c:a aac", 48000, 2},
      {"alac.m4a", "-c:a alac", 44100, 2},
      {"alac-24.m4a", "-c:a alac -sample_fmt s32p", 96000, 1},
      {"alac.mov", "-c:a alac", 22050, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = encoded(c.name, c.options, 3.3, c.rate, c.channels);
    const auto parts = decode(path);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].format, (AudioFormat{static_cast<double>(c.rate), static_cast<std::uint32_t>(c.channels)}));
    const auto frames = static_cast<std::size_t>(std::llround(3.3 * c.rate));
    EXPECT_EQ(parts[0].frames(), frames);
    EXPECT_EQ(parts[0].length, static_cast<std::int64_t>(frames));
    const std::vector<float> theirs = ffmpegDecode("-i '" + path + "'");
    ASSERT_GE(theirs.size(), parts[0].samples.size());  // ffmpeg keeps AAC's padding at the end
    EXPECT_TRUE(std::equal(parts[0].samples.begin(), parts[0].samples.end(), theirs.begin()));
    EXPECT_EQ(parts[0].damage, "");
    unlink(path.c_str());
  }
}

TEST(LinuxAudioSystem, Mp4FilesWithoutAacOrAlacAreUnsupported) {
  const std::string cases[] = {
      encoded("mp3-in.mp4", "-c:a libmp3lame"),
      encoded("opus-in.mp4", "-c:a libopus", 1, 48000),
      scratchPath("video.mp4"),
  };
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=1:size=64x64 -c:v mpeg4 '" +
                         cases[2] + "'").c_str()), 0);
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_THROW(platformAudioSystem().openForReading(path), UnsupportedAudioFormat);
    unlink(path.c_str());
  }
  // An MP4 file cut before its index was written cannot be read at all.
  const std::string path = encoded("no-index.m4a", "-c:a aac");
  const std::string bytes = readBytes(path);
  writeBytes(path, bytes.substr(0, bytes.find("moov") - 4));
  try {
    platformAudioSystem().openForReading(path);
    ADD_FAILURE() << "opened";
  } catch (const UnsupportedAudioFormat&) {
    ADD_FAILURE() << "taken for an unsupported format";
  } catch (const PlatformError& error) {
    EXPECT_STRNE(error.what(), "");
  }
  unlink(path.c_str());
}

}  // namespace
