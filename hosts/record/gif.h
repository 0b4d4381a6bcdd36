// gif.h -- the whole run as an animated GIF.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "hosts/common/screen_watch.h"
#include "platform/machine.h"
#include "platform/screen.h"

namespace record {

// Writes one GIF frame for every emulated frame in which something visible
// changed, at 640x400: mode 13h's 320x200 with each pixel doubled, text
// mode as it is. Each frame carries its own colour table (the screen never
// shows more than 256 colours) and covers only the rectangle that changed.
// A frame's delay runs from the retrace it appeared at to the next frame's,
// in centiseconds rounded on the virtual clock, so the delays add up to the
// run's length. The screen as the program left it, when that differs from
// the last retrace's, is the last frame, with no delay of its own. The GIF
// plays once.
class GifRecording {
 public:
  GifRecording();
  ~GifRecording();
  GifRecording(const GifRecording&) = delete;
  GifRecording& operator=(const GifRecording&) = delete;

  static constexpr int kWidth = 640;
  static constexpr int kHeight = 400;

  // Starts the GIF on `stream` with the screen as it is at virtual time 0.
  bool Start(std::FILE* stream, const pc::Machine& machine);
  // At each retrace.
  void OnRetrace(const pc::Machine& machine);
  // After the run, which ended at `end`. False when anything failed to be
  // written.
  bool Finish(const pc::Machine& machine, pc::Nanoseconds end);

 private:
  struct Frame {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> palette;  // red, green, blue
    std::vector<uint8_t> pixels;   // width x height indices
    long long start_cs = 0;
  };

  // Makes `frame` from the screen now, if anything visible changed since
  // the last frame; false if nothing did.
  bool Capture(const pc::Machine& machine, long long start_cs, Frame& frame);
  void WritePending(long long delay_cs);

  struct Gif;
  std::unique_ptr<Gif> gif_;
  hostkit::ScreenWatch watch_;
  pc::RgbImage screen_;  // as last captured, at the machine's size
  pc::RgbImage shown_;   // the last frame's full screen, at the machine's size
  Frame pending_;
  bool has_pending_ = false;
  bool failed_ = false;
};

// A virtual time in whole centiseconds, rounded.
constexpr long long Centiseconds(pc::Nanoseconds at) {
  return (at + 5'000'000) / 10'000'000;
}

}  // namespace record
