// scale.h -- how the emulated screen is scaled into a window or a page's
// canvas. Plain C++ with no SDL in it: the window and the web page scale
// the same way.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "hosts/common/fit.h"

namespace hostkit {

// A rectangle of pixels: columns left to right - 1, rows top to bottom - 1.
struct Area {
  int left = 0;
  int top = 0;
  int right = INT_MAX;
  int bottom = INT_MAX;
  bool empty() const { return left >= right || top >= bottom; }
  friend bool operator==(const Area&, const Area&) = default;
};

// The smallest rectangle of a `width` x `height` grid that holds every cell
// (x, y) for which `differs(y, x)` is true (empty when there is none).
template <class Differs>
Area BoundingBox(int width, int height, Differs differs) {
  const auto row_differs = [&](int y) {
    for (int x = 0; x < width; ++x) {
      if (differs(y, x))
        return true;
    }
    return false;
  };
  Area area{width, 0, 0, height};
  while (area.top < area.bottom && !row_differs(area.top))
    ++area.top;
  while (area.bottom > area.top && !row_differs(area.bottom - 1))
    --area.bottom;
  // Each row widens the columns only where it differs outside them.
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = 0; x < area.left; ++x) {
      if (differs(y, x)) {
        area.left = x;
        break;
      }
    }
    for (int x = width - 1; x >= area.right; --x) {
      if (differs(y, x)) {
        area.right = x + 1;
        break;
      }
    }
  }
  if (area.left >= area.right)
    return Area{0, 0, 0, 0};
  return area;
}

// The mode 13h screen as the window last drew it: video memory row by row,
// as runs of one palette index, and the colours it was shown in. A frame is
// found and scaled from it without a picture of the screen in colours, and a
// fade, which changes colours alone, costs a look at the runs of the rows
// that show a changed colour.
class IndexedRows {
 public:
  struct Run {
    int left = 0;  // columns left..right - 1
    int right = 0;
    uint8_t index = 0;
  };
  // Takes the screen `video` (`width` x `height` palette indices, rows one
  // after the other) shown through `colours`, and returns the smallest
  // rectangle that holds every pixel whose colour differs from the screen
  // taken last (all of them the first time, after Forget, or at a new
  // size; empty when none differs).
  Area Take(const uint8_t* video, const std::array<uint32_t, 256>& colours, int width, int height);
  // The next Take returns the whole screen.
  void Forget() { taken_ = false; }
  // The smallest rectangle that holds every pixel of the screen taken last
  // whose colour is not black (red, green and blue 0, whatever the top
  // byte), empty when all are black.
  Area Lit() const;

  int width() const { return width_; }
  int height() const { return height_; }
  const std::array<uint32_t, 256>& colours() const { return colours_; }
  const std::vector<Run>& row(int y) const { return runs_[static_cast<size_t>(y)]; }
  // Row y's palette indices, left to right.
  const uint8_t* indices(int y) const {
    return &video_[static_cast<size_t>(y) * static_cast<size_t>(width_)];
  }
  uint32_t colour(int x, int y) const {
    return colours_[video_[static_cast<size_t>(y) * static_cast<size_t>(width_) +
                           static_cast<size_t>(x)]];
  }

 private:
  void TakeRow(int y, const uint8_t* row);

  bool taken_ = false;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> video_;
  std::array<uint32_t, 256> colours_{};
  std::vector<std::vector<Run>> runs_;
  // Per row, the set of indices it holds, one bit each.
  std::vector<std::array<uint64_t, 4>> indices_;
};

// Does both steps of the scaling at once, on the processor: each pixel of
// the result is what linear filtering of the whole-factor enlargement gives
// at that pixel's centre. The tables are made once for each size.
class Scaler {
 public:
  // Scales the image `in` (pixels 0x00RRGGBB, rows one after the other)
  // to layout.width x layout.height pixels of the same kind, rows
  // `out_pitch` pixels apart. Only the output pixels that the `changed`
  // pixels of `in` reach are written (all of them at the first call with
  // these sizes). Returns the output pixels written (empty when none).
  Area Scale(const uint32_t* in, int in_width, int in_height, const Layout& layout, uint32_t* out,
             size_t out_pitch, Area changed = {});
  // The same for the screen `rows` holds, in its colours: what Scale gives
  // for the image of those colours. Where the layout enlarges the width by
  // a whole factor, as at the window's first size (320 x 3 = 960), each
  // output row is filled run by run, each run of one colour once (the two
  // rows an output row blends, merged), or, where its rows hold many short
  // runs (the portrait's), from its source pixels' colours, each widened.
  Area Scale(const IndexedRows& rows, const Layout& layout, uint32_t* out, size_t out_pitch,
             Area changed = {});
  // Makes the tables for these sizes ahead of Scale, so that its first call
  // with them writes only what its `changed` pixels reach, as later ones
  // do: for an output that is already right elsewhere, such as one all
  // black, where only what is not black needs scaling (IndexedRows::Lit).
  void Ready(int in_width, int in_height, const Layout& layout) {
    Prepare(in_width, in_height, layout);
  }

 private:
  struct Tap {
    int a = 0;       // the first source pixel
    int b = 0;       // the second
    uint32_t w = 0;  // the second one's weight, 0..256
  };
  static void MakeTaps(int in_size, int factor, int out_size, std::vector<Tap>& taps);
  // The output pixels whose taps reach source pixels first to end - 1.
  static std::pair<int, int> Reach(const std::vector<Tap>& taps, int first, int end);
  // Makes the tables for these sizes (true when they are new), and the
  // output pixels that `changed` reaches.
  bool Prepare(int in_width, int in_height, const Layout& layout);
  Area Reached(Area changed, bool fresh) const;
  // Both steps, from source pixel (x, y) as `pixel(x, y)` gives it, into
  // the output pixels of `area`.
  template <class Pixel>
  void ScaleArea(const Pixel& pixel, Area area, uint32_t* out, size_t out_pitch);

  int in_width_ = 0;
  int in_height_ = 0;
  Layout layout_;
  std::vector<Tap> columns_;
  std::vector<Tap> rows_;
  // Each source pixel across is this many output pixels, unblended (0:
  // the width is not a whole enlargement).
  int across_factor_ = 0;
  std::vector<uint32_t> lines_[2];  // source rows scaled across, by parity
  std::vector<uint32_t> source_;    // one source row's colours (blended), before it is widened
  std::vector<uint32_t> wide_;      // the same widened
  // Where a row holds more runs than its width over this (both rows', for
  // a blended one), it is made pixel by pixel rather than run by run.
  static constexpr size_t kPixelsPerRun = 4;
};

// The screen as the monitor shows it, one 0x00RRGGBB pixel each: 320x200 in
// mode 13h, 720x400 in text mode (as pc::RenderScreen draws it).
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

}  // namespace hostkit
