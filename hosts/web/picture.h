// picture.h -- the picture the page shows: the emulated screen as the
// monitor last took it up, scaled onto the page's canvas the way the
// window scales it (hosts/common/scale.h), on the processor.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hosts/common/fit.h"
#include "hosts/common/scale.h"
#include "platform/machine.h"
#include "platform/screen.h"

namespace web {

class Picture {
 public:
  // The screen as it is now: at a retrace at which it may have changed.
  void Take(const pc::Machine& machine);

  // The screen the program left, kept in text mode in both halves of the
  // cursor's blink, so that Blink shows it after the machine is gone.
  // Forget drops it (a new run).
  void KeepEndScreen(const pc::Machine& machine);
  void ForgetEndScreen() { end_kept_ = false; }
  // The end screen as the monitor shows it at virtual time `at`: true when
  // the blink turned since the last call.
  bool Blink(pc::Nanoseconds at);

  // Scales what changed since the last call onto a canvas of `width` x
  // `height` pixels (red, green, blue and alpha bytes, rows one after the
  // other: canvas()). Returns the canvas's pixels that changed (empty when
  // none did): all of them after a change of size.
  hostkit::Area Present(int width, int height);

  const uint8_t* canvas() const { return reinterpret_cast<const uint8_t*>(canvas_.data()); }
  const hostkit::Layout& layout() const { return layout_; }
  // The screen last taken, at its own size, in the same pixels. In mode
  // 13h they are made when asked for (tests and a look from the console
  // ask; the canvas is scaled from the indices).
  const hostkit::Frame& frame();
  bool empty() const { return frame_.width == 0; }

 private:
  // The DAC's colours as canvas pixels: red in the lowest byte, as the
  // bytes of a canvas's image data lie in memory on every WebAssembly
  // machine (little-endian), opaque.
  static std::array<uint32_t, 256> Colours(const pc::Machine& machine);
  void Add(hostkit::Area area);
  // The part of the screen that is not black.
  hostkit::Area Lit() const;
  static void FromRgb(const pc::RgbImage& image, hostkit::Frame& frame);

  hostkit::Frame frame_;  // the screen's size; its colours in text mode
  bool graphics_ = false;
  bool colours_due_ = false;           // mode 13h: frame_.pixels not made from indexed_
  hostkit::IndexedRows indexed_;       // mode 13h, as the scaler takes it
  hostkit::Area pending_{0, 0, 0, 0};  // of frame_, not presented yet
  bool all_ = true;                    // all of it is to be presented

  // The end screen with the cursor and without, and which is on show.
  std::array<hostkit::Frame, 2> end_screens_;
  bool end_kept_ = false;
  bool end_cursor_shown_ = false;

  std::vector<uint32_t> canvas_;
  int canvas_width_ = 0;
  int canvas_height_ = 0;
  int laid_width_ = 0;  // the frame size layout_ is for
  int laid_height_ = 0;
  hostkit::Layout layout_;
  hostkit::Scaler scaler_;
};

}  // namespace web
