#include "platform/screen.h"

#include "platform/palettes.h"

namespace pc {

RgbImage RenderScreen(const Machine& machine) {
  RgbImage image;
  RenderScreen(machine, image);
  return image;
}

void RenderScreen(const Machine& machine, RgbImage& image) {
  const auto& dac = machine.dac();
  if (machine.mode() == kModeGraphics) {
    image.width = kScreenWidth;
    image.height = kScreenHeight;
    image.pixels.resize(static_cast<size_t>(kScreenWidth * kScreenHeight * 3));
    const auto& video = machine.video();
    uint8_t* out = image.pixels.data();
    for (int i = 0; i < kScreenWidth * kScreenHeight; ++i) {
      const Rgb6& c = dac[video[static_cast<size_t>(i)]];
      *out++ = Level6To8(c[0]);
      *out++ = Level6To8(c[1]);
      *out++ = Level6To8(c[2]);
    }
    return;
  }
  image.width = kTextColumns * 8;
  image.height = kTextRows * 16;
  image.pixels.assign(static_cast<size_t>(image.width * image.height * 3), 0);
  const auto& text = machine.text();
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const uint16_t cell = text[static_cast<size_t>(row * kTextColumns + column)];
      const uint8_t character = static_cast<uint8_t>(cell);
      const uint8_t attribute = static_cast<uint8_t>(cell >> 8);
      const Rgb6& fg = dac[kTextAttributeToDac[attribute & 15]];
      const Rgb6& bg = dac[kTextAttributeToDac[(attribute >> 4) & 7]];
      for (int y = 0; y < 16; ++y) {
        const uint8_t bits = kFont8x8[character * 8 + y / 2];
        uint8_t* out =
            &image.pixels[static_cast<size_t>(((row * 16 + y) * image.width + column * 8) * 3)];
        for (int x = 0; x < 8; ++x) {
          const Rgb6& c = (bits & (0x80 >> x)) ? fg : bg;
          *out++ = Level6To8(c[0]);
          *out++ = Level6To8(c[1]);
          *out++ = Level6To8(c[2]);
        }
      }
    }
  }
}

}  // namespace pc
