// video.h -- the whole run as a video, one frame for every retrace.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hosts/common/screen_watch.h"
#include "hosts/record/video_encoder.h"
#include "platform/machine.h"
#include "platform/screen.h"

namespace record {

// Writes the run as a video at the VGA's own refresh, 125,875 / 1,796 Hz
// (70.086): one frame for every retrace of the run, showing the screen as
// it stood at that retrace, at 4:3 as the GIF draws it; then the screen as
// the program left it, held kHoldFrames frames (3 s) so that it can be
// read, each frame as the monitor shows it at the retraces that follow the
// run's (the cursor's blink goes on). A frame that shows what the one before showed is handed to
// the encoder as a repeat, which costs it little (no conversion; in H.264 a slice of skipped
// macroblocks, in VP9 a header of one byte). The
// encoders are x264 and FFmpeg's, in modules loaded only here (video_encoder.h).
class VideoRecording {
 public:
  VideoRecording();
  ~VideoRecording();
  VideoRecording(const VideoRecording&) = delete;
  VideoRecording& operator=(const VideoRecording&) = delete;

  // round(3 s x 70.086 Hz).
  static constexpr int kHoldFrames = 210;

  // Loads the encoder and starts the file on `stream`. False with `error`
  // set when it cannot.
  bool Start(std::FILE* stream, VideoFormat format, std::string* error);
  // At each retrace.
  void OnRetrace(const pc::Machine& machine);
  // After the run. False with `error` set when anything failed.
  bool Finish(const pc::Machine& machine, std::string* error);

 private:
  // The next frame: the screen as it stands now.
  void TakeFrame(const pc::Machine& machine, pc::Nanoseconds at);
  // Whether the picture now (picture_, in `colours`) shows every pixel in
  // the colour the last frame showed it.
  bool ShowsTheSame(const VideoColours& colours) const;

  std::unique_ptr<VideoEncoder> encoder_;
  hostkit::ScreenWatch watch_;
  pc::DacIndexImage screen_;
  pc::DacIndexImage picture_;  // at 4:3
  // The last frame's picture: its entries, their colours, and which of
  // the entries it shows (worked out when first needed).
  std::vector<uint8_t> entries_;
  pc::DacIndexImage entries_screen_;  // the screen they were scaled from
  VideoColours colours_{};
  std::array<bool, 256> used_{};
  bool used_known_ = false;
  bool have_frame_ = false;
  bool failed_ = false;
};

}  // namespace record
