// screen.h -- what the monitor shows of the emulated VGA.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine.h"

namespace pc {

// 8-bit RGB, rows top to bottom, three bytes a pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The screen as the DAC's inputs: each pixel the DAC entry it shows, rows
// top to bottom.
struct DacIndexImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Mode 13h: the 320x200 bytes of video memory as they are. Text mode: the
// 80x25 cells drawn with the 8x16 font at 640x400, each pixel the DAC
// entry of its cell's foreground or background colour, and the cursor, a
// steady underline in rows 13 and 14 of its cell in the cell's foreground
// colour.
void RenderDacIndices(const Machine& machine, DacIndexImage& image);

// The same through the DAC, at the machine's size.
RgbImage RenderScreen(const Machine& machine);
void RenderScreen(const Machine& machine, RgbImage& image);

// The picture as a 4:3 monitor shows it, at 640x480: each pixel of mode
// 13h two wide and two or three high, each of text mode one wide and one
// or two high, the taller rows spread evenly down the screen; nearest
// neighbour, no blur.
inline constexpr int kAspectWidth = 640;
inline constexpr int kAspectHeight = 480;

// The row of a screen `height` rows high that row `y` of the 4:3 picture
// shows.
constexpr int AspectSourceRow(int y, int height) {
  return y * height / kAspectHeight;
}
// The first row of the 4:3 picture that shows row `row` of the screen
// (AspectFirstRow(height, height) == kAspectHeight).
constexpr int AspectFirstRow(int row, int height) {
  return (row * kAspectHeight + height - 1) / height;
}

void ScaleToAspect(const DacIndexImage& screen, DacIndexImage& picture);

}  // namespace pc
