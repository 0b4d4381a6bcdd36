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

// Mode 13h: the 320x200 frame through the DAC. Text mode: the 80x25 screen
// at 640x400, each 8x8 glyph drawn twice as tall.
RgbImage RenderScreen(const Machine& machine);

// The same into an existing image (reusing its storage).
void RenderScreen(const Machine& machine, RgbImage& image);

}  // namespace pc
