// gif.h -- the whole run as an animated GIF.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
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
// is merged into the next frame, taken at the first retrace 2 cs on, so
// that every screen the monitor shows at two retraces or more (28.5 ms) is
// a frame. The screen as the program left it (after DOS's prompt) is the
// last screen, at the run's end, held kFinalHoldCs beyond it so that it can
// be read, as the monitor shows it: in text mode a frame at each turn of the
// cursor's blink; the frame before it, where it came less than 2 cs before the
// end, is merged into it when it was on show at a single retrace, and
// otherwise keeps its 2 cs, the last frame beginning after them. The GIF
// plays once, or loops for ever with `loop`.
//
// Of a fade's frames most share their rectangle and their pixels' indices
// and differ in the colour table alone: the pixels of each distinct
// (rectangle, indices) are compressed once, and later frames with the same
// reuse the compressed bytes under their own colour table.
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
  bool Start(std::FILE* stream, const pc::Machine& machine, bool loop);
  // At each retrace.
  void OnRetrace(const pc::Machine& machine);
  // After the run, which ended at `end`. False when anything failed to be
  // written.
  bool Finish(const pc::Machine& machine, pc::Nanoseconds end);

 private:
  // A rectangle: [left, right) x [top, bottom).
  struct Area {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Area&) const = default;
  };
  struct Frame {
    Area area;  // in the 640x480 picture
    std::vector<hostkit::Rgb8> colours;
    // The screen under the area at the screen's own size, each pixel the
    // index of its colour in `colours`.
    int screen_width = 0;
    int screen_height = 0;
    Area source;
    std::vector<uint8_t> indices;
    pc::Nanoseconds at = 0;
  };
  // One distinct (rectangle, indices) already compressed.
  struct Compressed {
    Area area;
    int screen_width = 0;
    int screen_height = 0;
    int table_size = 0;
    std::vector<uint8_t> indices;
    std::vector<uint8_t> data;  // giflib's sub-blocks and the terminator
  };

  // The rectangle of the screen, in its own pixels, whose colours differ
  // between `now` and `was` (all of it when their sizes differ); nothing
  // when they look the same.
  static std::optional<Area> ChangedArea(const pc::DacIndexImage& now,
                                         const std::array<uint32_t, 256>& now_colours,
                                         const pc::DacIndexImage& was,
                                         const std::array<uint32_t, 256>& was_colours);
  // Takes the screen now. When something visible changed since the last
  // frame taken, makes the frame of the area that changed and returns
  // true.
  bool Take(const pc::Machine& machine, pc::Nanoseconds at, Frame& frame);
  // The same for the screen already drawn into screen_, shown through `dac`.
  bool TakeDrawn(const std::array<pc::Rgb6, 256>& dac, pc::Nanoseconds at, Frame& frame);
  // The frame of `area` (the screen's own pixels) of the screen last taken.
  void Make(const std::array<pc::Rgb6, 256>& dac, Area area, pc::Nanoseconds at, Frame& frame);
  void Accept(Frame frame);
  void Write(const Frame& frame, long long delay_cs);
  // The frame's indices enlarged to its 640x480 area.
  void Enlarge(const Frame& frame);

  struct Gif;
  std::unique_ptr<Gif> gif_;
  hostkit::ScreenWatch watch_;
  hostkit::ColourTable table_;
  pc::DacIndexImage screen_;  // as taken now, at the machine's size
  pc::DacIndexImage shown_;   // as taken for the last frame
  std::array<uint32_t, 256> shown_colours_{};
  bool dirty_ = false;  // a change waits for the next frame
  int frames_made_ = 0;
  // The last frame made, whose delay waits for the next one (at most one
  // between calls).
  std::vector<Frame> unwritten_;
  std::vector<Compressed> compressed_;  // the latest, newest last
  std::vector<uint8_t> enlarged_;
  std::vector<size_t> columns_;  // the source column of each column of the area (Enlarge)
  bool failed_ = false;
};

}  // namespace record
