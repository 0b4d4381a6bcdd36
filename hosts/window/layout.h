// layout.h -- where the emulated screen goes in the window, and how it is
// scaled there. Plain C++ with no SDL in it: the web page scales the same
// way.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "hosts/common/fit.h"

namespace window {

// Where the screen goes in the window: hosts/common/fit.h.
using hostkit::ComputeLayout;
using hostkit::Layout;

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

// The smallest rectangle of a `width` x `height` screen of palette indices
// that holds every pixel whose colour differs between the screen `now`
// shown through `colours` and the screen `was` shown through
// `was_colours` (empty when none does).
Area ChangedPixels(const uint8_t* now, const std::array<uint32_t, 256>& colours, const uint8_t* was,
                   const std::array<uint32_t, 256>& was_colours, int width, int height);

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

 private:
  struct Tap {
    int a = 0;       // the first source pixel
    int b = 0;       // the second
    uint32_t w = 0;  // the second one's weight, 0..256
  };
  static void MakeTaps(int in_size, int factor, int out_size, std::vector<Tap>& taps);
  // The output pixels whose taps reach source pixels first to end - 1.
  static std::pair<int, int> Reach(const std::vector<Tap>& taps, int first, int end);

  int in_width_ = 0;
  int in_height_ = 0;
  Layout layout_;
  std::vector<Tap> columns_;
  std::vector<Tap> rows_;
  std::vector<uint32_t> lines_[2];  // source rows scaled across, by parity
};

// The screen as the monitor shows it, one 0x00RRGGBB pixel each: 320x200 in
// mode 13h, 640x400 in text mode (as pc::RenderScreen draws it).
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

}  // namespace window
