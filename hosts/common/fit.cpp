/*
 * Fits a 4:3 rectangle into the window, centres it and picks the scaling factor; any size of zero
 * or less returns the default Layout, empty with factor 1.
 */
#include "hosts/common/fit.h"

#include <algorithm>
#include <cstdint>

namespace hostkit {

Layout ComputeLayout(int window_width, int window_height, int frame_width, int frame_height) {
  Layout layout;
  if (window_width <= 0 || window_height <= 0 || frame_width <= 0 || frame_height <= 0)
    return layout;
  // The largest 4:3 rectangle, rounded to whole pixels.
  if (int64_t{window_width} * 3 >= int64_t{window_height} * 4) {
    layout.height = window_height;
    layout.width = std::max(1, (window_height * 4 + 1) / 3);
    layout.width = std::min(layout.width, window_width);
  } else {
    layout.width = window_width;
    layout.height = std::max(1, (window_width * 3 + 2) / 4);
    layout.height = std::min(layout.height, window_height);
  }
  layout.x = (window_width - layout.width) / 2;
  layout.y = (window_height - layout.height) / 2;
  // The smallest whole factor that reaches the rectangle in both directions.
  const int across = (layout.width + frame_width - 1) / frame_width;
  const int down = (layout.height + frame_height - 1) / frame_height;
  // A 640x480 rectangle over a 320x200 frame needs 2 across but 3 down; taking 2 would leave the
  // height short at 400.
  layout.factor = std::max({1, across, down});
  return layout;
}

}  // namespace hostkit
