/*
 * Checks oggLinks() and mp3Parts() against files made by the ffmpeg command-line tool. Each case
 * encodes tones, joins them with cat into a scratch file, may trim its tail, and compares the
 * parts found with the byte ranges the inputs took. Sizes come from stat() after encoding, so
 * expected boundaries are running sums of the input sizes. Needs ffmpeg and cat on the PATH.
 */
#include "capture/pipeline/file_parts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/scratch_folder.h"

namespace {

// `seconds` of a tone encoded by ffmpeg with `options`; its size in bytes.
std::int64_t encode(const std::string& path, double seconds, int rate, int channels, const std::string& options) {
  // The tone comes from lavfi's sine source; `options` lets each case choose codec and container
  // flags, and the extension of `path` picks the container.
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=" +
                              std::to_string(rate) + ":duration=" + std::to_string(seconds) + " -ac " +
                              std::to_string(channels) + " " + options + " '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_size;
}

// Takes the ID3v2 tag off the start of an MP3 file; its new size.
std::int64_t dropId3v2(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes.substr(0, 3), "ID3");
  std::size_t size = 10;
  // ID3v2 sizes are syncsafe: bytes 6 to 9 carry 7 bits each, most significant first, and leave
  // out the 10-byte header. Bytes 0, 0, 2, 1 give 2·128 + 1 = 257, so 267 bytes are dropped.
  for (int i = 6; i < 10; ++i) size += static_cast<std::size_t>(bytes[i]) << (7 * (9 - i));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(size);
  return static_cast<std::int64_t>(bytes.size() - size);
}

// The parts `find` sees in the concatenation of `files`, less its last
// `cut` bytes.
std::vector<FilePart> partsOf(const std::vector<std::string>& files,
                              std::vector<FilePart> (*find)(const FileView&), std::int64_t cut = 0) {
  const std::string joined = scratchPath("joined");
  std::string command = "cat";
  for (const auto& file : files) command += " '" + file + "'";
  EXPECT_EQ(std::system((command + " > '" + joined + "'").c_str()), 0);
  struct stat status {};
  stat(joined.c_str(), &status);
  EXPECT_EQ(truncate(joined.c_str(), status.st_size - cut), 0);
  // Unlinked right after opening: the descriptor still reads the data, which goes away once the
  // last view releases it.
  const auto descriptor = std::make_shared<const Descriptor>(::open(joined.c_str(), O_RDONLY | O_CLOEXEC));
  unlink(joined.c_str());
  return find(FileView(descriptor, ByteRange{0, descriptor->size()}));
}

TEST(FileParts, EachLinkOfAChainedOggFile) {
  struct Case {
    const char* what;
    std::string extension, options;
  };
  for (const Case& c : {Case{"Vorbis", "ogg", ""}, Case{"Opus", "opus", ""}, Case{"FLAC in Ogg", "oga", "-c:a flac"}}) {
    SCOPED_TRACE(c.what);
    const std::string a = scratchPath("a." + c.extension), b = scratchPath("b." + c.extension), d = scratchPath("d." + c.extension);
    const std::int64_t sizeA = encode(a, 3, 48000, 2, c.options);
    const std::int64_t sizeB = encode(b, 1, 44100, 1, c.options);  // another rate and channel count
    // d repeats a's rate and channel count, so the boundary between b and d cannot rest on a
    // change of format.
    const std::int64_t sizeD = encode(d, 2, 48000, 2, c.options);
    EXPECT_EQ(partsOf({a}, oggLinks), (std::vector<FilePart>{{{0, sizeA}}}));
    EXPECT_EQ(partsOf({a, b, d}, oggLinks),
              (std::vector<FilePart>{{{0, sizeA}}, {{sizeA, sizeA + sizeB}}, {{sizeA + sizeB, sizeA + sizeB + sizeD}}}));
    for (const auto& path : {a, b, d}) unlink(path.c_str());
  }
}

TEST(FileParts, EachFileOfConcatenatedMp3s) {
  struct Case {
    const char* what;
    std::string options;
    bool split;
    bool info;  // Xing or Info frames, which give each file's length
    bool withoutId3v2 = false;
  };
  const Case cases[] = {
      {"ID3v2 tag and Info frame (ffmpeg's default)", "", true, true},
      {"Info frame only", "-id3v2_version 0", true, true},
      // ffmpeg writes no ID3v1 tag without an ID3v2 one, which is taken off.
      {"ID3v1 tag at the end", "-write_xing 0 -write_id3v1 1 -metadata title=Standup", true, false, true},
      {"bare frames: one stream to the decoder", "-id3v2_version 0 -write_xing 0", false, false},
      {"variable bit rate, Xing frame", "-q:a 4", true, true},
      {"MPEG 2, 22050 Hz", "-ar 22050", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string a = scratchPath("a.mp3"), b = scratchPath("b.mp3");
    std::int64_t sizeA = encode(a, 2, 44100, 2, c.options);
    std::int64_t sizeB = encode(b, 1, 44100, 1, c.options);
    // With the ID3v2 tag gone and no Xing frame, the only marker left between the two files is the
    // ID3v1 tag ending the first, yet the case still expects a split.
    if (c.withoutId3v2) {
      sizeA = dropId3v2(a);
      sizeB = dropId3v2(b);
    }
    EXPECT_EQ(partsOf({a}, mp3Parts), (std::vector<FilePart>{{{0, sizeA}, false, c.info}}));
    // When there is no split, one part spans both files.
    const auto expected = c.split ? std::vector<FilePart>{{{0, sizeA}, false, c.info}, {{sizeA, sizeA + sizeB}, false, c.info}}
                                  : std::vector<FilePart>{{{0, sizeA + sizeB}, false, c.info}};
    EXPECT_EQ(partsOf({a, b}, mp3Parts), expected);
    unlink(a.c_str());
    unlink(b.c_str());
  }
}

TEST(FileParts, AFileCutOffEndsInAPartCutShort) {
  const std::string ogg = scratchPath("a.ogg"), mp3 = scratchPath("a.mp3");
  const std::int64_t oggSize = encode(ogg, 3, 48000, 2, "");
  const std::int64_t mp3Size = encode(mp3, 3, 48000, 2, "");
  // The Ogg join keeps its first copy whole, so only the second link is cut short. The MP3's Info
  // frame still counts as declaring its length after the cut.
  for (const std::int64_t cut : {1, 30, 500}) {  // in the last page or frame, or further in
    SCOPED_TRACE(cut);
    EXPECT_EQ(partsOf({ogg, ogg}, oggLinks, cut),
              (std::vector<FilePart>{{{0, oggSize}}, {{oggSize, 2 * oggSize - cut}, true}}));
    EXPECT_EQ(partsOf({mp3}, mp3Parts, cut), (std::vector<FilePart>{{{0, mp3Size - cut}, true, true}}));
  }
  unlink(ogg.c_str());
  unlink(mp3.c_str());
}

TEST(FileParts, DataThatIsNotPagesOrFramesIsOnePart) {
  const std::string wav = scratchPath("tone.wav");
  const std::int64_t size = encode(wav, 1, 8000, 1, "");
  // WAV bytes are neither Ogg pages nor MP3 frames, so two copies joined give one part covering
  // both, with both flags false.
  EXPECT_EQ(partsOf({wav, wav}, oggLinks), (std::vector<FilePart>{{{0, 2 * size}}}));
  EXPECT_EQ(partsOf({wav, wav}, mp3Parts), (std::vector<FilePart>{{{0, 2 * size}}}));
  unlink(wav.c_str());
}

}  // namespace
