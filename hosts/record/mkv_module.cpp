// mkv_module.cpp -- the lossless .mkv's encoder, as the module
// farewell-record loads for it (video_encoder.h): x264 called directly
// and the Matroska file written here (matroska.h), without FFmpeg's
// libraries, whose loading alone costs a third of such a video.
#include <memory>
#include <string>
#include <vector>

#include "hosts/record/h264_repeat.h"
#include "hosts/record/matroska.h"
#include "hosts/record/video_encoder.h"
#include "hosts/record/x264_video.h"

namespace record {
namespace {

// The frame numbered `frame` at the VGA's rate, in milliseconds, the
// nearest (halves up).
int64_t FrameMs(int64_t frame) {
  constexpr int64_t kScale = int64_t{1000} * kVideoRateDenominator;
  return (2 * frame * kScale + kVideoRateNumerator) / (2 * int64_t{kVideoRateNumerator});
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
    constexpr int64_t kNs = int64_t{1'000'000'000} * kVideoRateDenominator;
    track.frame_ns = (2 * kNs + kVideoRateNumerator) / (2 * int64_t{kVideoRateNumerator});
    return writer_.Start(track) || Fail("cannot write the video");
  }

  bool Write(std::span<const uint8_t> units, int64_t number, bool key) override {
    // Each unit after its length, in four bytes, as the track's set-up
    // says.
    frame_.clear();
    for (const std::span<const uint8_t> unit : h264::Units(units)) {
      const auto size = static_cast<uint32_t>(unit.size());
      for (int shift = 24; shift >= 0; shift -= 8)
        frame_.push_back(static_cast<uint8_t>(size >> shift));
      frame_.insert(frame_.end(), unit.begin(), unit.end());
    }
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
  if (format != record::VideoFormat::kMatroska) {
    *error = "this encoder writes .mkv alone";
    return nullptr;
  }
  return record::OpenX264Video(record::H264Pictures::kLosslessRgb, record::GreenBlueRed,
                               std::make_unique<record::MatroskaSink>(stream), error)
      .release();
}
