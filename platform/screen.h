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

// Text mode as the VGA shows mode 3: 720x400, 80x25 cells of 9x16 dots.
// Each cell's first 8 columns are its 8x16 glyph; the ninth is the
// background, but for the line-graphics characters C0h-DFh, which repeat
// their eighth column there so that their lines join the next cell's.
inline constexpr int kTextCellWidth = 9;
inline constexpr int kTextCellHeight = 16;
inline constexpr int kTextWidth = kTextColumns * kTextCellWidth;
inline constexpr int kTextHeight = kTextRows * kTextCellHeight;

// The VGA blinks the text cursor from its own count of frames: shown for 8
// frames, hidden for the next 8 (a cycle of 16 frames, 4.4 a second at
// 70 Hz). The count is the monitor's, so the blink goes on, at the same
// pace, on the screen a program leaves behind.
inline constexpr int64_t kCursorBlinkFrames = 8;

// The frame the monitor shows at virtual time `at`: the number of the last
// retrace begun by then (0 before the first).
int64_t FrameAt(timing::Nanoseconds at);
// The virtual time frame `frame` begins at: its retrace's start.
timing::Nanoseconds FrameStartNs(int64_t frame);
// Whether the cursor is shown in frame `frame`.
constexpr bool CursorShown(int64_t frame) {
  return frame / kCursorBlinkFrames % 2 == 0;
}
// The first frame after `frame` in which the cursor turns on or off.
constexpr int64_t NextCursorBlink(int64_t frame) {
  return (frame / kCursorBlinkFrames + 1) * kCursorBlinkFrames;
}

// Mode 13h: the 320x200 bytes of video memory as they are. Text mode: the
// 80x25 cells at 720x400, each pixel the DAC entry of its cell's foreground
// or background colour, and, in the frames that show it, the cursor, an
// underline in rows 13 and 14 of its cell in the cell's foreground colour,
// drawn as glyph rows that are all lit (so its ninth column follows the
// rule above). The screen as it stands, in the frame the monitor shows at
// `at` (without it: the machine's time now).
void RenderDacIndices(const Machine& machine, DacIndexImage& image);
void RenderDacIndices(const Machine& machine, timing::Nanoseconds at, DacIndexImage& image);

// The same through the DAC, at the machine's size.
RgbImage RenderScreen(const Machine& machine);
void RenderScreen(const Machine& machine, RgbImage& image);
void RenderScreen(const Machine& machine, timing::Nanoseconds at, RgbImage& image);

// The picture as a 4:3 monitor shows it, at 640x480: each pixel of mode
// 13h two wide and two or three high, the taller rows spread evenly down
// the screen; text mode's 720 columns in 640, each pixel one or two high.
// Nearest neighbour, no blur: column x of the picture shows column
// x * width / 640 of the screen, which in text mode drops the ninth column
// of every cell, the one that holds the least.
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

// The column of a screen `width` columns wide that column `x` of the 4:3
// picture shows, and the first column of the picture that shows column
// `column` of the screen (a column no picture column shows has none of its
// own: the next column's first).
constexpr int AspectSourceColumn(int x, int width) {
  return x * width / kAspectWidth;
}
constexpr int AspectFirstColumn(int column, int width) {
  return (column * kAspectWidth + width - 1) / width;
}

void ScaleToAspect(const DacIndexImage& screen, DacIndexImage& picture);

}  // namespace pc
