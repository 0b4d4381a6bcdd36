// h264_module.cpp -- the encoder of the H.264 videos, .mkv and .mp4, as
// the module farewell-record loads for them (video_encoder.h): x264 called
// directly, and the Matroska and MP4 files written here (matroska.h,
// mp4.h), without FFmpeg's libraries, whose loading alone cost a third of
// a .mkv and a fifth of a .mp4.
#include <memory>
#include <string>
#include <vector>

#include "hosts/record/h264_repeat.h"
#include "hosts/record/matroska.h"
#include "hosts/record/mp4.h"
#include "hosts/record/video_encoder.h"
#include "hosts/record/x264_video.h"

namespace record {
namespace {

// `numerator` / `denominator` to the nearest, halves up (`denominator` >
// 0).
int64_t Nearest(int64_t numerator, int64_t denominator) {
  const int64_t twice = 2 * numerator + denominator;
  const int64_t below = twice / (2 * denominator);
  return twice % (2 * denominator) < 0 ? below - 1 : below;
}

// The frame numbered `frame` at the VGA's rate, in milliseconds, the
// nearest.
int64_t FrameMs(int64_t frame) {
  return Nearest(frame * 1000 * kVideoRateDenominator, kVideoRateNumerator);
}

// Each unit of `units` (Annex B) after its length, in four bytes, as the
// containers keep H.264 frames.
void WithLengths(std::span<const uint8_t> units, std::vector<uint8_t>& out) {
  out.clear();
  for (const std::span<const uint8_t> unit : h264::Units(units)) {
    const auto size = static_cast<uint32_t>(unit.size());
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(size >> shift));
    out.insert(out.end(), unit.begin(), unit.end());
  }
}

class MatroskaSink final : public H264Sink {
 public:
  explicit MatroskaSink(std::FILE* stream) : writer_(stream) {}

  bool Start(std::span<const uint8_t> parameter_sets) override {
    std::optional<std::vector<uint8_t>> configuration = h264::DecoderConfiguration(parameter_sets);
    if (!configuration.has_value())
      return Fail("x264 wrote no parameter sets");
    matroska::VideoTrack track;
    track.codec = "V_MPEG4/ISO/AVC";
    track.codec_private = std::move(*configuration);
    track.width = kVideoSourceWidth;
    track.height = kVideoSourceHeight;
    // A frame's 14,268,123 ns, the nearest to 1,796 / 125,875 s.
    track.frame_ns = Nearest(int64_t{1'000'000'000} * kVideoRateDenominator, kVideoRateNumerator);
    return writer_.Start(track) || Fail("cannot write the video");
  }

  bool Write(std::span<const uint8_t> units, int64_t number, bool key) override {
    WithLengths(units, frame_);
    frames_ = number + 1;
    return writer_.Add(frame_, FrameMs(number), key) || Fail("cannot write the video");
  }

  bool Finish() override {
    return writer_.Finish(FrameMs(frames_)) || Fail("cannot write the end of the file");
  }

  std::string error() const override { return error_; }

 private:
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  matroska::Writer writer_;
  std::vector<uint8_t> frame_;
  int64_t frames_ = 0;
  std::string error_;
};

class Mp4Sink final : public H264Sink {
 public:
  explicit Mp4Sink(std::FILE* stream) : writer_(stream) {}

  bool Start(std::span<const uint8_t> parameter_sets) override {
    std::optional<std::vector<uint8_t>> configuration = h264::DecoderConfiguration(parameter_sets);
    if (!configuration.has_value())
      return Fail("x264 wrote no parameter sets");
    mp4::VideoTrack track;
    track.avc_configuration = std::move(*configuration);
    track.width = 2 * kVideoSourceWidth;
    track.height = 2 * kVideoSourceHeight;
    // The VGA's rate as it is: 1,796 units of 1 / 125,875 s a frame.
    track.timescale = kVideoRateNumerator;
    track.frame_duration = kVideoRateDenominator;
    // BT.601 (SMPTE 170M), in the limited range.
    constexpr uint16_t kSmpte170m = 6;
    track.colour_primaries = kSmpte170m;
    track.colour_transfer = kSmpte170m;
    track.colour_matrix = kSmpte170m;
    track.full_range = false;
    return writer_.Start(track) || Fail("cannot write the video");
  }

  bool Write(std::span<const uint8_t> units, int64_t /*number*/, bool key) override {
    WithLengths(units, frame_);
    return writer_.Add(frame_, key) || Fail("cannot write the video");
  }

  bool Finish() override { return writer_.Finish() || Fail("cannot write the end of the file"); }

  std::string error() const override { return error_; }

 private:
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  mp4::Writer writer_;
  std::vector<uint8_t> frame_;
  std::string error_;
};

// BT.601 in the limited range, each colour exactly and then to the
// nearest level, in integers: Y = 16 + 219 (0.299 R + 0.587 G + 0.114 B)
// / 255, Cb = 128 + 224 (B - Y') / 1.772 / 255, Cr = 128 + 224 (R - Y') /
// 1.402 / 255. (swscale, which made these before, differs by a level in
// about one colour in fifty: its coefficients are rounded to 15 bits.)
void Bt601(const VideoColours& colours, uint8_t (&planes)[3][256]) {
  for (size_t entry = 0; entry < colours.size(); ++entry) {
    const int64_t r = colours[entry][0];
    const int64_t g = colours[entry][1];
    const int64_t b = colours[entry][2];
    planes[0][entry] =
        static_cast<uint8_t>(16 + Nearest(219 * (299 * r + 587 * g + 114 * b), 255'000));
    planes[1][entry] =
        static_cast<uint8_t>(128 + Nearest(224 * (886 * b - 299 * r - 587 * g), 255 * 1772));
    planes[2][entry] =
        static_cast<uint8_t>(128 + Nearest(224 * (701 * r - 587 * g - 114 * b), 255 * 1402));
  }
}

// RGB as H.264 codes it: green, blue, red.
void GreenBlueRed(const VideoColours& colours, uint8_t (&planes)[3][256]) {
  for (size_t entry = 0; entry < colours.size(); ++entry) {
    planes[0][entry] = colours[entry][1];
    planes[1][entry] = colours[entry][2];
    planes[2][entry] = colours[entry][0];
  }
}

}  // namespace
}  // namespace record

extern "C" __attribute__((visibility("default"))) record::VideoEncoder* farewell_record_video_open(
    std::FILE* stream, record::VideoFormat format, std::string* error) {
  switch (format) {
    case record::VideoFormat::kMatroska:
      return record::OpenX264Video(record::H264Pictures::kLosslessRgb, record::GreenBlueRed,
                                   std::make_unique<record::MatroskaSink>(stream), error)
          .release();
    case record::VideoFormat::kMp4:
      return record::OpenX264Video(record::H264Pictures::kDoubledYuv420, record::Bt601,
                                   std::make_unique<record::Mp4Sink>(stream), error)
          .release();
    case record::VideoFormat::kWebm:
      break;
  }
  *error = "this encoder writes .mkv and .mp4 alone";
  return nullptr;
}
