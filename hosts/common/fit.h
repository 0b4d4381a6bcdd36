// fit.h -- where the emulated screen goes in a window or on a page.
#pragma once

namespace hostkit {

// The screen fills the largest 4:3 rectangle the window holds, centred, with
// black bars where the window's shape differs. It gets there in two steps:
// scaled up by a whole factor, each pixel a block (nearest neighbour), to at
// least the rectangle's size, then down to the rectangle with linear
// filtering, so that pixels stay sharp but evenly sized.
struct Layout {
  int x = 0;
  int y = 0;
  int width = 0;  // of the 4:3 rectangle
  int height = 0;
  int factor = 1;  // the whole factor of the first step
};

// `frame_width` x `frame_height` is the emulated screen (320x200 or
// 720x400); all sizes in the window's own pixels.
Layout ComputeLayout(int window_width, int window_height, int frame_width, int frame_height);

}  // namespace hostkit
