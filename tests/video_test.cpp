// farewell-record --video: the file as ffprobe reads it (the VGA's rate,
// a frame for every retrace and the hold, the length), and its frames,
// decoded by the ffmpeg tool, against the recorder's 4:3 PNGs of the same
// moments: equal byte for byte in the lossless .mkv, close in .mp4 and
// .webm.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "platform/timing.h"
#include "tests/process.h"

namespace {

using testing_support::MakeTempDir;
using testing_support::RunProcess;

const std::string kRecorder = FAREWELL_RECORD_BIN;

// A whole show: its retraces, then the 3 s hold at 70.086 Hz.
constexpr int kRetraces = 853;
constexpr int kHoldFrames = 210;

std::string RetraceMs(int64_t k) {
  const long long ns = pc::timing::RetraceStartNs(k);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", ns / 1'000'000, ns % 1'000'000);
  return text;
}

// The frames asked for: screens of one retrace in the background's
// darkening (447, 448, 460) and the credits' fade (474, 551), the last two
// of mode 13h (851, 852), the first of the hold (853, the DOS screen) and
// the very last.
const std::vector<int> kMoments = {0,   1,   100, 447, 448, 460, 474, 500,
                                   551, 552, 600, 700, 851, 852, 853, 1062};

std::string Probe(const std::string& path, const std::string& entries) {
  const auto r =
      RunProcess({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", entries, "-of", "default=noprint_wrappers=1", path});
  EXPECT_EQ(r.status, 0) << "ffprobe (Debian's ffmpeg package): " << r.err;
  return r.out;
}

std::string Field(const std::string& probed, const std::string& key) {
  const size_t at = probed.find(key + "=");
  if (at == std::string::npos)
    return "";
  const size_t from = at + key.size() + 1;
  return probed.substr(from, probed.find('\n', from) - from);
}

// The frames numbered `moments`, decoded to RGB at `width` x `height`.
std::vector<std::vector<uint8_t>> DecodeFrames(const std::string& path, const std::string& dir,
                                               int width, int height) {
  std::string select;
  for (const int k : kMoments)
    select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(k) + ")";
  const std::string raw = dir + "/frames.rgb";
  // The chroma brought back by nearest neighbour: each 2x2 block of one
  // colour gets its own colour back.
  const auto r =
      RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-vf", "select='" + select + "'",
                  "-vsync", "passthrough", "-sws_flags", "neighbor+accurate_rnd+full_chroma_int",
                  "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", raw});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + size <= bytes.size(); at += size)
    frames.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at),
                        bytes.begin() + static_cast<ptrdiff_t>(at + size));
  EXPECT_EQ(frames.size(), kMoments.size()) << path;
  return frames;
}

// The recorder's 4:3 PNGs of the moments, from a run that also writes the
// videos `videos` (file names in `dir`).
std::vector<std::vector<uint8_t>> RecordWithPngs(const std::string& dir,
                                                 const std::vector<std::string>& videos) {
  std::vector<std::string> args = {kRecorder};
  for (const std::string& video : videos)
    args.insert(args.end(), {"--video", dir + "/" + video});
  for (const int k : kMoments) {
    // After the run: the end screen at the retraces that would follow, as
    // the hold shows it (the cursor's blink with them).
    const std::string at = RetraceMs(k);
    args.insert(args.end(), {"--png-4:3", at + ":" + dir + "/" + std::to_string(k) + ".png"});
  }
  const auto r = RunProcess(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::vector<uint8_t>> pngs;
  for (const int k : kMoments) {
    pc::RgbImage image;
    std::string error;
    EXPECT_TRUE(hostkit::ReadPng(dir + "/" + std::to_string(k) + ".png", image, &error)) << error;
    pngs.push_back(image.pixels);
  }
  return pngs;
}

std::vector<uint8_t> Doubled(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> out(rgb.size() * 4);
  for (size_t y = 0; y < 960; ++y) {
    for (size_t x = 0; x < 1280; ++x) {
      for (size_t c = 0; c < 3; ++c)
        out[(y * 1280 + x) * 3 + c] = rgb[((y / 2) * 640 + x / 2) * 3 + c];
    }
  }
  return out;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ffprobe reads the rate of the VGA, a frame for each retrace of the run
// and each of the 3 s hold, and the length they make. MP4 keeps the rate
// as the exact fraction; Matroska and WebM keep a frame's length in whole
// nanoseconds (14,268,123), which ffprobe gives back as the nearest
// fraction of small terms.
TEST(Video, EachFormatHasAFrameForEveryRetraceAndTheHoldAtTheVgasRate) {
  const std::string dir = MakeTempDir();
  struct Case {
    const char* file;
    const char* codec;
    const char* pixels;
    int width;
    const char* rate;
  };
  const Case cases[] = {
      {"show.mkv", "h264", "gbrp", 640, "23549/336"},
      {"show.mp4", "h264", "yuv420p", 1280, "125875/1796"},
      {"show.webm", "vp9", "yuv420p", 1280, "23549/336"},
  };
  std::vector<std::string> args = {kRecorder, "--trace", dir + "/trace.txt"};
  for (const Case& c : cases)
    args.insert(args.end(), {"--video", dir + "/" + c.file});
  const auto r = RunProcess(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::ifstream trace(dir + "/trace.txt");
  int retraces = 0;
  std::string line;
  while (std::getline(trace, line))
    retraces += line.find(" retrace") != std::string::npos ? 1 : 0;
  EXPECT_EQ(retraces, kRetraces);
  const double frame_s = 1796.0 / 125875.0;
  for (const Case& c : cases) {
    const std::string probed =
        Probe(dir + "/" + c.file,
              "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames:format=duration");
    EXPECT_EQ(Field(probed, "codec_name"), c.codec) << c.file;
    EXPECT_EQ(Field(probed, "pix_fmt"), c.pixels) << c.file;
    EXPECT_EQ(Field(probed, "width"), std::to_string(c.width)) << c.file;
    EXPECT_EQ(Field(probed, "height"), std::to_string(c.width * 3 / 4)) << c.file;
    EXPECT_EQ(Field(probed, "r_frame_rate"), c.rate) << c.file;
    EXPECT_EQ(Field(probed, "nb_read_frames"), std::to_string(retraces + kHoldFrames)) << c.file;
    const std::string duration = Field(probed, "duration");
    ASSERT_FALSE(duration.empty()) << c.file;
    EXPECT_NEAR(std::stod(duration), (retraces + kHoldFrames) * frame_s, 0.0015) << c.file;
  }
}

// Every frame of the .mkv decodes to exactly the recorder's 4:3 PNG of its
// retrace, the screens shown at a single retrace among them.
TEST(Video, LosslessFramesAreTheRecordersPngsByteForByte) {
  const std::string dir = MakeTempDir();
  const std::vector<std::vector<uint8_t>> pngs = RecordWithPngs(dir, {"show.mkv"});
  const std::vector<std::vector<uint8_t>> frames = DecodeFrames(dir + "/show.mkv", dir, 640, 480);
  ASSERT_EQ(frames.size(), pngs.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(frames[i] == pngs[i]) << "frame " << kMoments[i];
  // The moments show different screens: a run of equal frames would not do.
  EXPECT_NE(pngs[3], pngs[4]);
  EXPECT_NE(pngs[13], pngs[14]);
}

// The lossy formats at 1280x960: within 40 dB of the PNGs, and the
// credits' strokes, one pixel of the 640x480 picture wide, keep their
// colour: a chroma halved across a stroke's edge would not.
TEST(Video, LossyFramesAreCloseToThePngsAndKeepTheCreditsSharp) {
  const std::string dir = MakeTempDir();
  const std::vector<std::vector<uint8_t>> pngs = RecordWithPngs(dir, {"show.mp4", "show.webm"});
  for (const char* file : {"show.mp4", "show.webm"}) {
    const std::vector<std::vector<uint8_t>> frames = DecodeFrames(dir + "/" + file, dir, 1280, 960);
    ASSERT_EQ(frames.size(), pngs.size()) << file;
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::vector<uint8_t> want = Doubled(pngs[i]);
      EXPECT_GE(Psnr(frames[i], want), 40) << file << ": frame " << kMoments[i];
    }
    // The panel (frame 100): the credits, right of the portrait, drawn in
    // entry 50's colour; the pixels of that colour beside a pixel of
    // another.
    const std::vector<uint8_t> want = Doubled(pngs[2]);
    const std::vector<uint8_t>& got = frames[2];
    size_t strokes = 0;
    size_t off = 0;
    for (size_t y = 40; y < 400; ++y) {
      for (size_t x = 700; x + 1 < 1280; ++x) {
        const size_t at = (y * 1280 + x) * 3;
        const bool edge = want[at] != want[at + 3] || want[at + 1] != want[at + 4];
        if (!edge)
          continue;
        ++strokes;
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
          worst = std::max(worst, std::abs(int{got[at + c]} - int{want[at + c]}));
        off += worst > 48 ? 1 : 0;
      }
    }
    EXPECT_GT(strokes, 2000u) << file;
    EXPECT_LT(off * 50, strokes) << file << ": " << off << " of " << strokes << " edge pixels off";
  }
}

// The H.264 files' frames as FFmpeg's own parser of their headers reads
// them: a slice for every frame; each picture a reference, numbered one on
// from the last (from 0 at an IDR picture), as a decoder that keeps the
// rules counts them; and a key frame at least every 4 s.
TEST(Video, EveryH264FrameIsAReferenceNumberedOnFromTheOneBefore) {
  const std::string dir = MakeTempDir();
  // Cut short by a break in a long run of repeats, so that a frame
  // number wraps many times.
  const auto r = RunProcess({kRecorder, "--video", dir + "/show.mkv", "--video", dir + "/show.mp4",
                             "--trace", dir + "/trace.txt", "--break", "9000"});
  ASSERT_EQ(r.status, 255) << r.err;
  std::ifstream trace(dir + "/trace.txt");
  int retraces = 0;
  std::string traced_line;
  while (std::getline(trace, traced_line))
    retraces += traced_line.find(" retrace") != std::string::npos ? 1 : 0;
  for (const char* file : {"show.mkv", "show.mp4"}) {
    const auto traced =
        RunProcess({"/usr/bin/ffmpeg", "-v", "error", "-i", dir + "/" + file, "-c", "copy",
                    "-bsf:v", "trace_headers", "-f", "null", "-", "-loglevel", "trace"});
    ASSERT_EQ(traced.status, 0) << traced.err;
    int log2_max_frame_num = -1;
    int frames = 0;
    int last = -1;
    int since_key = 0;
    int longest_without_key = 0;
    bool idr = false;
    std::istringstream lines(traced.err);
    std::string line;
    // The value after the last "= " of a field's line.
    const auto value = [&line] { return std::stoi(line.substr(line.rfind("= ") + 2)); };
    while (std::getline(lines, line)) {
      if (line.find("[trace_headers") == std::string::npos)
        continue;
      if (line.find(" log2_max_frame_num_minus4 ") != std::string::npos)
        log2_max_frame_num = value() + 4;
      if (line.find("nal_unit_type: 5(IDR)") != std::string::npos)
        idr = true;
      if (line.find("nal_unit_type: 1(") != std::string::npos) {
        idr = false;
        EXPECT_EQ(line.find("nal_ref_idc: 0"), std::string::npos) << file << ": " << line;
      }
      if (line.find(" frame_num ") == std::string::npos)
        continue;
      ASSERT_GT(log2_max_frame_num, 0) << file;
      const int number = value();
      const int want = idr || last < 0 ? 0 : (last + 1) % (1 << log2_max_frame_num);
      EXPECT_EQ(number, want) << file << ": frame " << frames;
      since_key = idr ? 0 : since_key + 1;
      longest_without_key = std::max(longest_without_key, since_key);
      last = number;
      ++frames;
    }
    EXPECT_EQ(frames, retraces + kHoldFrames) << file;
    EXPECT_LT(longest_without_key, 281) << file;
    // A header the parser cannot read.
    EXPECT_EQ(traced.err.find("Failed"), std::string::npos) << file;
    EXPECT_EQ(traced.err.find("Invalid"), std::string::npos) << file;
  }
}

// The file goes where the output-file rules say, only once whole: a name
// with an extension the tool does not know is refused before the run,
// with nothing written; a video that cannot be written leaves nothing.
TEST(Video, UnknownExtensionIsRefusedAndNothingIsLeftHalfWritten) {
  const std::string dir = MakeTempDir();
  const auto refused = RunProcess({kRecorder, "--video", dir + "/show.avi"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("for --video (want a file name ending in .mkv, .mp4 or .webm)"),
            std::string::npos)
      << refused.err;
  const auto missing = RunProcess({kRecorder, "--video", dir + "/no/such/dir/show.mkv"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  // A device that is full: every write fails; one line, status 2.
  ASSERT_EQ(::symlink("/dev/full", (dir + "/full.webm").c_str()), 0);
  const auto full = RunProcess({kRecorder, "--video", dir + "/full.webm"});
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "farewell-record: " + dir + "/full.webm: No space left on device\n");
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  // A run cut short by a break: the retraces until then, and the hold.
  const auto cut = RunProcess({kRecorder, "--video", dir + "/cut.mp4", "--break", "500"});
  EXPECT_EQ(cut.status, 255) << cut.err;
  const std::string probed = Probe(dir + "/cut.mp4", "stream=nb_read_frames");
  EXPECT_EQ(Field(probed, "nb_read_frames"), std::to_string(35 + kHoldFrames));
}

}  // namespace
