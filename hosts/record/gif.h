// gif.h -- the whole run as an animated GIF.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "hosts/common/colour_table.h"
#include "hosts/common/screen_watch.h"
#include "platform/machine.h"
#include "platform/screen.h"

namespace record {

// A virtual time in whole centiseconds, rounded.
constexpr long long Centiseconds(pc::Nanoseconds at) {
  return (at + 5'000'000) / 10'000'000;
}

// Writes the run as a 640x480 GIF, the screen as a 4:3 monitor shows it
// (pc::ScaleToAspect): one frame for each emulated frame in which something
// visible changed, made straight from the DAC's inputs and the DAC (each
// frame's colour table holds the distinct colours it shows, at most 256)
// and covering only the rectangle that changed.
//
// Timing: a frame begins at the retrace it appeared at and lasts until the
// next one begins, in centiseconds rounded on the virtual clock, so that the
// delays add up to the run's length. No delay is under 2 cs (players show
// shorter ones as 10 cs): a change that comes sooner after the last frame
// is merged into the next frame, taken at the first retrace 2 cs on. The
// screen as the program left it (after DOS's prompt) is the last frame, at
// the run's end, held kFinalHoldCs beyond it so that it can be read; a
// frame less than 2 cs before the end is merged into it. The GIF plays
// once.
class GifRecording {
 public:
  GifRecording();
  ~GifRecording();
  GifRecording(const GifRecording&) = delete;
  GifRecording& operator=(const GifRecording&) = delete;

  static constexpr int kWidth = pc::kAspectWidth;
  static constexpr int kHeight = pc::kAspectHeight;
  static constexpr long long kMinDelayCs = 2;
  static constexpr long long kFinalHoldCs = 300;

  // Starts the GIF on `stream` with the screen as it is at virtual time 0.
  bool Start(std::FILE* stream, const pc::Machine& machine);
  // At each retrace.
  void OnRetrace(const pc::Machine& machine);
  // After the run, which ended at `end`. False when anything failed to be
  // written.
  bool Finish(const pc::Machine& machine, pc::Nanoseconds end);

 private:
  // A rectangle of the 640x480 picture: [left, right) x [top, bottom).
  struct Area {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
  };
  struct Frame {
    Area area;
    std::vector<hostkit::Rgb8> colours;
    std::vector<uint8_t> pixels;  // the area's width x height indices
    pc::Nanoseconds at = 0;
  };

  // Takes the screen now. When something visible changed since the last
  // frame taken, makes the frame of the area that changed and returns
  // true.
  bool Take(const pc::Machine& machine, pc::Nanoseconds at, Frame& frame);
  // The frame of `area` of the screen last taken.
  void Make(const std::array<pc::Rgb6, 256>& dac, Area area, pc::Nanoseconds at, Frame& frame);
  void Accept(Frame frame);
  void Write(Frame& frame, long long delay_cs);

  struct Gif;
  std::unique_ptr<Gif> gif_;
  hostkit::ScreenWatch watch_;
  hostkit::ColourTable table_;
  pc::DacIndexImage screen_;  // as taken now, at the machine's size
  pc::DacIndexImage shown_;   // as taken for the last frame
  std::array<uint32_t, 256> shown_colours_{};
  bool dirty_ = false;  // a change waits for the next frame
  // Frames whose delay is not yet settled, at most two: the last can
  // still be merged into the final one, which then takes over from it.
  std::vector<Frame> unwritten_;
  bool failed_ = false;
};

}  // namespace record
