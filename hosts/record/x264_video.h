// x264_video.h -- a video in H.264: its pictures by x264, called
// directly, and between them the frames the recorder writes itself
// (h264_repeat.h): repeats, recolourings and a few changed macroblocks.
// Where the frames go is the container's business (H264Sink): Matroska
// written here (matroska.h), MP4 by FFmpeg (video_module.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "hosts/record/video_encoder.h"

namespace record {

// Where the video's frames go.
class H264Sink {
 public:
  virtual ~H264Sink() = default;
  // Before the first frame: the stream's parameter sets, each unit after
  // a start code (Annex B).
  virtual bool Start(std::span<const uint8_t> parameter_sets) = 0;
  // Frame `number` (counted from 0 at the video's rate), its units in
  // Annex B; `key` where it is an IDR picture, which a player may start
  // from.
  virtual bool Write(std::span<const uint8_t> units, int64_t number, bool key) = 0;
  // After the last frame.
  virtual bool Finish() = 0;
  virtual std::string error() const = 0;
};

// The pictures the video takes.
enum class H264Pictures {
  // Lossless (quantiser 0) at 640x480 in RGB: the planes green, blue, red,
  // as H.264 codes RGB.
  kLosslessRgb,
  // Quantiser 18 at 1280x960 in yuv420p, each pixel 2x2 (FillDoubledYuv),
  // BT.601 in the limited range.
  kDoubledYuv420,
};

// What the 256 colours of the DAC are in the three planes of the picture.
using ColourPlanes = std::function<void(const VideoColours&, uint8_t (&)[3][256])>;

// The encoder, writing to `sink`; nullptr with `error` set where x264
// cannot be opened or `sink` cannot start.
std::unique_ptr<VideoEncoder> OpenX264Video(H264Pictures pictures, ColourPlanes planes,
                                            std::unique_ptr<H264Sink> sink, std::string* error);

}  // namespace record
