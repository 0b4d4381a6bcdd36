#include "platform/palettes.h"

#include <cstddef>

namespace pc {
namespace {

// The 24 hues go round blue, magenta, red, yellow, green, cyan and back,
// each leg in four steps over five levels from `low` to `high`.
void AddHueCircle(std::array<Rgb6, 256>& dac, std::size_t first,
                  const std::array<uint8_t, 5>& levels) {
  const uint8_t lo = levels[0];
  const uint8_t hi = levels[4];
  std::size_t i = first;
  // blue -> magenta: red rises
  for (std::size_t s = 0; s < 4; ++s)
    dac[i++] = {levels[s], lo, hi};
  // magenta -> red: blue falls
  for (std::size_t s = 0; s < 4; ++s)
    dac[i++] = {hi, lo, levels[4 - s]};
  // red -> yellow: green rises
  for (std::size_t s = 0; s < 4; ++s)
    dac[i++] = {hi, levels[s], lo};
  // yellow -> green: red falls
  for (std::size_t s = 0; s < 4; ++s)
    dac[i++] = {levels[4 - s], hi, lo};
  // green -> cyan: blue rises
  for (std::size_t s = 0; s < 4; ++s)
    dac[i++] = {lo, hi, levels[s]};
  // cyan -> blue: green falls
  for (std::size_t s = 0; s < 4; ++s)
    dac[i++] = {lo, levels[4 - s], hi};
}

}  // namespace

std::array<Rgb6, 256> DefaultGraphicsPalette() {
  std::array<Rgb6, 256> dac{};
  const std::array<Rgb6, 16> standard = {{{0, 0, 0},
                                          {0, 0, 42},
                                          {0, 42, 0},
                                          {0, 42, 42},
                                          {42, 0, 0},
                                          {42, 0, 42},
                                          {42, 21, 0},
                                          {42, 42, 42},
                                          {21, 21, 21},
                                          {21, 21, 63},
                                          {21, 63, 21},
                                          {21, 63, 63},
                                          {63, 21, 21},
                                          {63, 21, 63},
                                          {63, 63, 21},
                                          {63, 63, 63}}};
  for (std::size_t i = 0; i < 16; ++i)
    dac[i] = standard[i];
  const std::array<uint8_t, 16> greys = {0,  5,  8,  11, 14, 17, 20, 24,
                                         28, 32, 36, 40, 45, 50, 56, 63};
  for (std::size_t i = 0; i < 16; ++i)
    dac[16 + i] = {greys[i], greys[i], greys[i]};
  // High, medium and low intensity, each in high, medium and low saturation.
  const std::array<std::array<uint8_t, 5>, 9> ramps = {{{0, 16, 31, 47, 63},
                                                        {31, 39, 47, 55, 63},
                                                        {45, 49, 54, 58, 63},
                                                        {0, 7, 14, 21, 28},
                                                        {14, 17, 21, 24, 28},
                                                        {20, 22, 24, 26, 28},
                                                        {0, 4, 8, 12, 16},
                                                        {8, 10, 12, 14, 16},
                                                        {11, 12, 13, 15, 16}}};
  for (std::size_t r = 0; r < 9; ++r)
    AddHueCircle(dac, 32 + 24 * r, ramps[r]);
  // 248..255 stay black.
  return dac;
}

std::array<Rgb6, 256> DefaultTextPalette() {
  std::array<Rgb6, 256> dac{};
  for (std::size_t i = 0; i < 64; ++i) {
    auto channel = [i](int major, int minor) {
      return static_cast<uint8_t>(((i >> major) & 1) * 42 + ((i >> minor) & 1) * 21);
    };
    dac[i] = {channel(2, 5), channel(1, 4), channel(0, 3)};
  }
  return dac;
}

}  // namespace pc
