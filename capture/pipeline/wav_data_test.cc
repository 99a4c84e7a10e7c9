/*
 * Tests checkWavData on WAV files made by running sox and ffmpeg through std::system, then patched
 * or truncated to look like unfinished or cut-off recordings. Each case states the header and held
 * frame counts, or no result, and whether a repair is expected. Every repair is then applied to a
 * copy to confirm that the data and RIFF sizes become the real ones.
 */
#include "capture/pipeline/wav_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/scratch_folder.h"

namespace {

// Reads the whole file as bytes.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file made by a real encoder: `command` with OUT standing for its path.
std::string encode(const std::string& name, std::string command) {
  const std::string path = scratchPath(name);
  // Only the first OUT is replaced, with the path in single quotes for the shell.
  command.replace(command.find("OUT"), 3, "'" + path + "'");
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::string bytes = slurp(path);
  // Only the bytes are kept; the encoder's file is removed.
  unlink(path.c_str());
  return bytes;
}

void putLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The file is unlinked once open; the descriptor still reads it.
std::optional<WavDataCheck> check(const std::string& bytes) {
  const std::string path = scratchPath("case.wav");
  std::ofstream(path, std::ios::binary) << bytes;
  const auto file = std::make_shared<const Descriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  unlink(path.c_str());
  return checkWavData(FileView(file, ByteRange{0, file->size()}));
}

// What a recorder that crashed, was killed or was cut short leaves, made
// from sox's and ffmpeg's own output by patching or cutting.
TEST(WavData, HeaderAgainstDataInTheFilesRecordersLeave) {
  // 48000 frames × 2 channels × 2 bytes gives 192000 bytes of data.
  const std::string stereo16 = encode("s16.wav", "sox -n -r 48000 -c 2 -b 16 OUT synth 1 sine 440");  // 192000 bytes
  // data is the offset of the data chunk's size field and riff the offset of the RIFF size field.
  const std::size_t data = stereo16.find("data") + 4, riff = 4;
  const std::size_t end = stereo16.size();
  // ffmpeg puts a LIST chunk before the data; sox writes WAVE_FORMAT_EXTENSIBLE for 24 bits.
  const std::string ffmpeg24 = encode("f24.wav", "ffmpeg -loglevel error -f lavfi -i sine=sample_rate=8000:duration=1 "
                                                 "-ac 3 -c:a pcm_s24le OUT");
  const std::string sox24 = encode("x24.wav", "sox -n -r 8000 -c 1 -b 24 OUT synth 1 sine 440");
  const std::string adpcm = encode("ima.wav", "ffmpeg -loglevel error -f lavfi -i sine=duration=1 -c:a adpcm_ima_wav OUT");
  // A LIST chunk of 14 bytes (INFO, then an ICMT subchunk of size 2 holding "x\0") is appended,
  // and the RIFF size is updated so the file reads as finished.
  std::string withList = stereo16 + "LIST" + std::string("\x0e\0\0\0INFOICMT\x02\0\0\0x\0", 18);
  putLe32(withList, riff, static_cast<std::uint32_t>(withList.size() - 8));

  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::pair<std::int64_t, std::int64_t>> frames;  // header, held
    bool repaired;
  };
  const auto patched = [](std::string bytes, std::size_t at, std::uint32_t value) {
    putLe32(bytes, at, value);
    return bytes;
  };
  // Zeroes both the data size and the RIFF size, as in a header whose sizes were never filled in.
  const auto neverFinished = [&](const std::string& bytes) {
    return patched(patched(bytes, bytes.find("data") + 4, 0), riff, 0);
  };
  // Cut-off case: dropping 96002 bytes leaves 95998 data bytes, which is 23999 whole 4-byte
  // frames. The placeholder case claims more than the file holds, so no repair is expected; the
  // 24-bit files hold 8000 frames each.
  const Case cases[] = {
      {"finished", stereo16, std::nullopt, false},
      {"header never finished (0 bytes of data)", neverFinished(stereo16), std::pair{0, 48000}, true},
      {"header from the last update (half the data)", patched(stereo16, data, 96000), std::pair{24000, 48000}, true},
      {"sox's placeholder, killed", patched(stereo16, data, 0x7FFFF000), std::pair{0x7FFFF000 / 4, 48000}, false},
      {"cut off mid-frame", stereo16.substr(0, end - 96002), std::pair{48000, 23999}, false},
      {"streaming size (0xFFFFFFFF)", patched(stereo16, data, 0xFFFFFFFF), std::nullopt, false},
      {"finished, a LIST chunk after the data", withList, std::nullopt, false},
      {"ffmpeg's, LIST before the data, never finished", neverFinished(ffmpeg24), std::pair{0, 8000}, true},
      {"extensible 24-bit, never finished", neverFinished(sox24), std::pair{0, 8000}, true},
      {"ADPCM: frames are not a fixed size", neverFinished(adpcm), std::nullopt, false},
      {"not a WAV file", "fLaC" + stereo16.substr(4), std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = check(c.bytes);
    // Whether a result exists must match the case before its numbers are compared.
    ASSERT_EQ(result.has_value(), c.frames.has_value());
    if (!result) continue;
    EXPECT_EQ(result->headerFrames, c.frames->first);
    EXPECT_EQ(result->heldFrames, c.frames->second);
    EXPECT_EQ(!result->repair.empty(), c.repaired);
    if (!c.repaired) continue;
    // The repaired header gives the data's real size and the file's.
    std::string repaired = c.bytes;
    // Patches overwrite bytes in place, so the size must stay the same.
    for (const BytePatch& patch : result->repair) {
      std::copy(patch.bytes.begin(), patch.bytes.end(), repaired.begin() + patch.offset);
    }
    EXPECT_EQ(repaired.size(), c.bytes.size());
    const std::size_t at = repaired.find("data") + 4;
    const auto le32 = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(repaired[i])) |
             static_cast<std::uint32_t>(static_cast<unsigned char>(repaired[i + 1])) << 8 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(repaired[i + 2])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(repaired[i + 3])) << 24;
    };
    // The data size must equal the bytes after its own size field, and the RIFF size the file size
    // less 8.
    EXPECT_EQ(le32(at), repaired.size() - at - 4);
    EXPECT_EQ(le32(riff), repaired.size() - 8);
  }
}

}  // namespace
