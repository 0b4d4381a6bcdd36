// video_encoder.h -- the video's encoders, in modules of their own that
// farewell-record loads only for --video: the H.264 videos' (.mkv, .mp4)
// links x264 alone; FFmpeg's libraries, for .webm, cost about 40 ms to
// load, twenty times a whole run without a video (video.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace record {

// What a video file's name asks for, by its extension.
enum class VideoFormat {
  kMatroska,  // .mkv: lossless H.264 in RGB (x264, quantiser 0)
  kMp4,       // .mp4: H.264 (x264), yuv420p at 1280x960, quantiser 18
  kWebm,      // .webm: VP9 (libvpx, through FFmpeg), yuv420p at 1280x960
};

// The format a file name's extension names (.mkv, .mp4, .webm, in any
// case); nullopt for any other.
std::optional<VideoFormat> VideoFormatOf(std::string_view path);

// The VGA's refresh, the dot clock over 800 x 449 dots a frame
// (pc::timing): 25,175,000 / 359,200 = 125,875 / 1,796 Hz, about 70.086.
inline constexpr int kVideoRateNumerator = 125'875;
inline constexpr int kVideoRateDenominator = 1'796;

// The pictures it takes, at 4:3 as the GIF draws them.
inline constexpr int kVideoSourceWidth = 640;
inline constexpr int kVideoSourceHeight = 480;

// The colours of a picture's DAC entries, 8 bits a component (red, green,
// blue).
using VideoColours = std::array<std::array<uint8_t, 3>, 256>;

// Frame after frame at kVideoRate: each a picture, or the one before
// again. Every call returns false once anything failed; error() then says
// what.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // The next frame: `entries` is 640x480, the DAC entry of each pixel,
  // rows top to bottom, and `colours` what the entries show. (The encoder
  // converts each of the 256 colours once, not each of the 307,200
  // pixels.)
  virtual bool Add(const uint8_t* entries, const VideoColours& colours) = 0;
  // The next frame shows the same picture as the one before.
  virtual bool Repeat() = 0;
  // The next frame shows the picture before with the same entries, whose
  // colours are now `colours` (the entries `used` are those it shows).
  // kWritten where the encoder wrote it so; kNotSo where it cannot, and
  // the frame is to be given to Add; kFailed once anything failed.
  enum class Recoloured { kWritten, kNotSo, kFailed };
  virtual Recoloured Recolour(const uint8_t* entries, const VideoColours& before,
                              const VideoColours& colours, const std::array<bool, 256>& used) = 0;
  // Writes out what is left and the file's end.
  virtual bool Finish() = 0;
  virtual std::string error() const = 0;
};

// The module that writes `format`, and its entry, by that name: it writes
// to `stream` in `format`, or returns nullptr with `error` set.
inline const char* VideoModuleFile(VideoFormat format) {
  return format == VideoFormat::kWebm ? "farewell-record-video.so" : "farewell-record-h264.so";
}
inline constexpr const char* kVideoModuleEntry = "farewell_record_video_open";
using VideoOpen = VideoEncoder* (*)(std::FILE* stream, VideoFormat format, std::string* error);

}  // namespace record
