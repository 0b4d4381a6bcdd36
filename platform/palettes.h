// palettes.h -- the colours a VGA mode set loads.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

using Rgb6 = std::array<uint8_t, 3>;

// The DAC as a mode-13h set leaves it: the 16 standard colours, 16 greys,
// then 24 hues in three saturations at three intensities, then 8 black.
std::array<Rgb6, 256> DefaultGraphicsPalette();

// The DAC as a text-mode set leaves it: the 64 EGA colours in entries 0..63
// (red, green and blue each from a 2/3 and a 1/3 bit), 0 in the rest.
std::array<Rgb6, 256> DefaultTextPalette();

// The attribute controller's map from the 16 text colours to DAC entries in
// text mode (colour 6 is brown, DAC entry 20).
inline constexpr std::array<uint8_t, 16> kTextAttributeToDac = {0,  1,  2,  3,  4,  5,  20, 7,
                                                                56, 57, 58, 59, 60, 61, 62, 63};

// 6-bit DAC level to 8-bit, 0 -> 0 and 63 -> 255.
constexpr uint8_t Level6To8(uint8_t level) {
  return static_cast<uint8_t>((level << 2) | (level >> 4));
}

}  // namespace pc
