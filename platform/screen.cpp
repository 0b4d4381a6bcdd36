/*
 * Turns the machine's video state into pictures in two stages. RenderDacIndices first writes one
 * DAC index per pixel, from video memory in mode 13h or by drawing glyph cells otherwise.
 * RenderScreen then looks those indices up in the DAC for RGB, while ScaleToAspect stretches an
 * index image to 4:3 with the indices kept. A time passed in only picks the cursor's blink phase
 * through FrameAt; memory, text and palette are read as they stand at the call.
 */
#include "platform/screen.h"

#include <cstring>

#include "platform/palettes.h"

namespace pc {
namespace {

constexpr int kCellHeight = kTextCellHeight;
// The line-graphics characters, whose eighth column goes on into the ninth.
constexpr uint8_t kLineGraphicsFirst = 0xC0;
constexpr uint8_t kLineGraphicsLast = 0xDF;
// The text cursor of a 16-row cell, as the mode set shapes it.
constexpr int kCursorFirstLine = 13;
constexpr int kCursorLastLine = 14;

}  // namespace

int64_t FrameAt(timing::Nanoseconds at) {
  if (at < timing::RetraceStartNs(0))
    return 0;
  // The division only gives a starting guess, since retraces need not begin on multiples of the
  // period. The two loops then move k to the last retrace with RetraceStartNs(k) <= at, so a time
  // exactly on a retrace start belongs to the new frame.
  int64_t k = at / timing::kFramePeriodNs;
  while (k > 0 && timing::RetraceStartNs(k) > at)
    --k;
  while (timing::RetraceStartNs(k + 1) <= at)
    ++k;
  return k;
}

timing::Nanoseconds FrameStartNs(int64_t frame) {
  return timing::RetraceStartNs(frame);
}

void RenderDacIndices(const Machine& machine, DacIndexImage& image) {
  RenderDacIndices(machine, machine.now(), image);
}

void RenderDacIndices(const Machine& machine, timing::Nanoseconds at, DacIndexImage& image) {
  if (machine.mode() == kModeGraphics) {
    image.width = kScreenWidth;
    image.height = kScreenHeight;
    image.pixels.assign(machine.video().begin(),
                        machine.video().begin() + kScreenWidth * kScreenHeight);
    return;
  }
  image.width = kTextWidth;
  image.height = kTextHeight;
  image.pixels.resize(static_cast<size_t>(image.width * image.height));
  const auto& text = machine.text();
  // Row -1 matches no cell, so a cursor in its hidden phase is never drawn.
  const int cursor_row = CursorShown(FrameAt(at)) ? machine.cursor_row() : -1;
  const int cursor_column = machine.cursor_column();
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kTextColumns; ++column) {
      const uint16_t cell = text[static_cast<size_t>(row * kTextColumns + column)];
      const uint8_t character = static_cast<uint8_t>(cell);
      const uint8_t attribute = static_cast<uint8_t>(cell >> 8);
      const uint8_t fg = kTextAttributeToDac[attribute & 15];
      // Three bits only: bit 7 of the attribute has no effect here. Attribute 1Eh gives foreground
      // 14, DAC entry 62, on background 1, DAC entry 1.
      const uint8_t bg = kTextAttributeToDac[(attribute >> 4) & 7];
      const bool cursor = row == cursor_row && column == cursor_column;
      const uint8_t* glyph = &kFont8x16[character * kCellHeight];
      const bool line_graphics = character >= kLineGraphicsFirst && character <= kLineGraphicsLast;
      for (int y = 0; y < kCellHeight; ++y) {
        const uint8_t bits =
            cursor && y >= kCursorFirstLine && y <= kCursorLastLine ? uint8_t{0xFF} : glyph[y];
        uint8_t* out = &image.pixels[static_cast<size_t>((row * kCellHeight + y) * image.width +
                                                         column * kTextCellWidth)];
        for (int x = 0; x < 8; ++x)
          out[x] = (bits & (0x80 >> x)) ? fg : bg;
        out[8] = line_graphics && (bits & 1) ? fg : bg;
      }
    }
  }
}

RgbImage RenderScreen(const Machine& machine) {
  RgbImage image;
  RenderScreen(machine, image);
  return image;
}

void RenderScreen(const Machine& machine, RgbImage& image) {
  RenderScreen(machine, machine.now(), image);
}

void RenderScreen(const Machine& machine, timing::Nanoseconds at, RgbImage& image) {
  DacIndexImage indices;
  RenderDacIndices(machine, at, indices);
  const auto& dac = machine.dac();
  image.width = indices.width;
  image.height = indices.height;
  image.pixels.resize(indices.pixels.size() * 3);
  uint8_t* out = image.pixels.data();
  for (const uint8_t index : indices.pixels) {
    const Rgb6& c = dac[index];
    *out++ = Level6To8(c[0]);
    *out++ = Level6To8(c[1]);
    *out++ = Level6To8(c[2]);
  }
}

void ScaleToAspect(const DacIndexImage& screen, DacIndexImage& picture) {
  picture.width = kAspectWidth;
  picture.height = kAspectHeight;
  picture.pixels.resize(static_cast<size_t>(kAspectWidth * kAspectHeight));
  // The column map is the same for every row, so it is worked out once. At width 720, x = 7 takes
  // column 7 and x = 8 takes column 9, which skips column 8.
  int columns[kAspectWidth];
  for (int x = 0; x < kAspectWidth; ++x)
    columns[x] = AspectSourceColumn(x, screen.width);
  for (int row = 0; row < screen.height; ++row) {
    const uint8_t* in = &screen.pixels[static_cast<size_t>(row * screen.width)];
    // Rows first..end-1 all show this source row. At height 200 the first rows start at 0, 3, 5,
    // 8, so they are 3, 2 and 3 high. The height must not exceed kAspectHeight, or some rows would
    // have no picture row of their own to be written to.
    const int first = AspectFirstRow(row, screen.height);
    const int end = AspectFirstRow(row + 1, screen.height);
    uint8_t* out = &picture.pixels[static_cast<size_t>(first * kAspectWidth)];
    for (const int x : columns)
      *out++ = in[x];
    for (int y = first + 1; y < end; ++y) {
      std::memcpy(&picture.pixels[static_cast<size_t>(y * kAspectWidth)],
                  &picture.pixels[static_cast<size_t>(first * kAspectWidth)], kAspectWidth);
    }
  }
}

}  // namespace pc
