// layout.h -- where the emulated screen goes in the window, and the keys
// the window hands to the emulated keyboard.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstdint>
#include <vector>

namespace window {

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
// 640x400); `max_texture` the renderer's largest texture side.
Layout ComputeLayout(int window_width, int window_height, int frame_width, int frame_height,
                     int max_texture);

// The codes the PC keyboard (scan code set 1) sends for a key: its press or
// its release. Keys the PC keyboard lacks send nothing.
std::vector<uint8_t> ScanCodes(SDL_Scancode key, bool pressed);

}  // namespace window
