// What the monitor shows: the screen as DAC entries, and the 4:3 picture
// made from it.
#include "platform/screen.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/palettes.h"

namespace {

// A screen whose every pixel is its own (x, y) folded into a byte, so that
// a picture shows which pixel each of its pixels came from.
pc::DacIndexImage Numbered(int width, int height) {
  pc::DacIndexImage screen;
  screen.width = width;
  screen.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      screen.pixels.push_back(static_cast<uint8_t>(x * 7 + y * 13));
  }
  return screen;
}

TEST(Screen, FourThreePictureRepeatsEachPixelWithTheTallRowsSpreadEvenly) {
  struct Case {
    int width;
    int height;
    int short_rows;  // how many times a row is shown, at least
    int window;      // any this many rows in a row hold
    int tall;        // exactly this many shown once more
  };
  const Case cases[] = {
      {320, 200, 2, 5, 2},  // mode 13h: 2.4 rows a row, two in five shown three times
      {720, 400, 1, 5, 1},  // text mode: 1.2 rows a row, one in five shown twice
  };
  for (const Case& c : cases) {
    const pc::DacIndexImage screen = Numbered(c.width, c.height);
    pc::DacIndexImage picture;
    pc::ScaleToAspect(screen, picture);
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    ASSERT_EQ(picture.pixels.size(), 640u * 480u);
    std::vector<int> shown(static_cast<size_t>(c.height), 0);
    for (int y = 0; y < 480; ++y) {
      const int row = pc::AspectSourceRow(y, c.height);
      ASSERT_GE(row, 0);
      ASSERT_LT(row, c.height);
      ++shown[static_cast<size_t>(row)];
      // Nearest neighbour, no blur: every pixel is one of the screen's.
      // Mode 13h's pixels two wide; of text mode's 9-dot cells the first
      // eight columns, one each, and not the ninth.
      for (int x = 0; x < 640; ++x) {
        const int from = c.width == 320 ? x / 2 : x / 8 * 9 + x % 8;
        ASSERT_EQ(picture.pixels[static_cast<size_t>(y * 640 + x)],
                  screen.pixels[static_cast<size_t>(row * c.width + from)])
            << c.width << "x" << c.height << " at " << x << "," << y;
      }
    }
    for (int row = 0; row < c.height; ++row) {
      const int n = shown[static_cast<size_t>(row)];
      EXPECT_TRUE(n == c.short_rows || n == c.short_rows + 1) << "row " << row << ": " << n;
      EXPECT_EQ(pc::AspectFirstRow(row, c.height) + n, pc::AspectFirstRow(row + 1, c.height));
    }
    for (int first = 0; first + c.window <= c.height; ++first) {
      int tall = 0;
      for (int row = first; row < first + c.window; ++row)
        tall += shown[static_cast<size_t>(row)] > c.short_rows;
      EXPECT_EQ(tall, c.tall) << c.width << "x" << c.height << ", rows " << first << " on";
    }
  }
}

// Text mode is 720x400: 9x16 cells, the glyph in the first eight columns.
TEST(Screen, TextModeCellsAreTheFontsGlyphsInTheirAttributesColours) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  machine.Run(+[] {
    pc::SetMode(0x03);
    const uint8_t text[] = {'A', 0xDB};
    pc::WriteString(0, 0, 0x1E, 3, 5, text, 2);  // yellow on blue
    pc::SetCursor(0, 10, 20);
  });
  pc::DacIndexImage screen;
  pc::RenderDacIndices(machine, screen);
  ASSERT_EQ(screen.width, 720);
  ASSERT_EQ(screen.height, 400);
  const uint8_t yellow = pc::kTextAttributeToDac[0xE];
  const uint8_t blue = pc::kTextAttributeToDac[0x1];
  const uint8_t grey = pc::kTextAttributeToDac[0x7];
  const uint8_t black = pc::kTextAttributeToDac[0x0];
  auto at = [&](int x, int y) { return screen.pixels[static_cast<size_t>(y * 720 + x)]; };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 9; ++x) {
      const bool lit = x < 8 && (pc::kFont8x16['A' * 16 + y] & (0x80 >> x)) != 0;
      EXPECT_EQ(at(5 * 9 + x, 3 * 16 + y), lit ? yellow : blue) << x << "," << y;
      // The full block, DBh, is a line-graphics character: all nine lit.
      EXPECT_EQ(at(6 * 9 + x, 3 * 16 + y), yellow) << "the full block";
      // The cursor: an underline in rows 13 and 14 of its cell, its glyph
      // rows all lit: the eight columns of a glyph, not the ninth.
      EXPECT_EQ(at(20 * 9 + x, 10 * 16 + y), x < 8 && (y == 13 || y == 14) ? grey : black)
          << x << "," << y;
    }
  }
}

// The ninth column of a cell repeats the eighth for the line-graphics
// characters C0h-DFh, so that a row of C4h is one unbroken line; for every
// other character it is blank, so that the letters stand apart.
TEST(Screen, NinthColumnJoinsLineGraphicsToTheirNeighboursAndNothingElse) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  machine.Run(+[] {
    pc::SetMode(0x03);
    const uint8_t text[] = {0xC4, 0xC4, 'A', 'A', 0xB1, 0xCD, 0xDF};
    pc::WriteString(0, 0, 0x07, 0, 0, text, sizeof text);
    pc::SetCursor(0, 24, 79);
  });
  pc::DacIndexImage screen;
  pc::RenderDacIndices(machine, screen);
  ASSERT_EQ(screen.width, 720);
  const uint8_t grey = pc::kTextAttributeToDac[0x7];
  auto lit = [&](int x, int y) { return screen.pixels[static_cast<size_t>(y * 720 + x)] == grey; };
  // C4h's line is row 7 of its cell: lit from the first cell's column 0 to
  // the second's column 8, through both ninth columns.
  for (int x = 0; x < 18; ++x)
    EXPECT_TRUE(lit(x, 7)) << "column " << x;
  // 'A': its ninth column blank in every row, so the two A's stand apart.
  for (int y = 0; y < 16; ++y) {
    EXPECT_FALSE(lit(2 * 9 + 8, y)) << "row " << y;
    EXPECT_FALSE(lit(3 * 9 + 8, y)) << "row " << y;
  }
  // B1h, the medium shade (before C0h): its ninth column blank even in the
  // rows where its eighth is lit; CDh and DFh (within C0h-DFh) repeat
  // their eighth.
  int shade_eighth_lit = 0;
  for (int y = 0; y < 16; ++y) {
    shade_eighth_lit += lit(4 * 9 + 7, y);
    EXPECT_FALSE(lit(4 * 9 + 8, y)) << "B1h, row " << y;
    EXPECT_EQ(lit(5 * 9 + 8, y), lit(5 * 9 + 7, y)) << "CDh, row " << y;
    EXPECT_EQ(lit(6 * 9 + 8, y), lit(6 * 9 + 7, y)) << "DFh, row " << y;
  }
  EXPECT_GT(shade_eighth_lit, 0);
}

// The VGA blinks the cursor by its count of frames: 8 frames on, 8 off. Two
// moments half a blink apart show its cell with the underline and without,
// and nothing else differs; a moment later in the same half shows the same.
TEST(Screen, CursorBlinksEightFramesOnEightOff) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  machine.Run(+[] {
    pc::SetMode(0x03);
    pc::SetCursor(0, 12, 40);
  });
  EXPECT_EQ(pc::kCursorBlinkFrames, 8);
  struct Moment {
    int64_t frame;
    bool shown;
  };
  const Moment moments[] = {{0, true},    {7, true},     {8, false},    {15, false},  {16, true},
                            {1600, true}, {1608, false}, {1615, false}, {1616, true}, {1623, true}};
  const auto underline_lit = [](const pc::DacIndexImage& screen) {
    int lit = 0;
    for (int y = 12 * 16; y < 13 * 16; ++y) {
      for (int x = 40 * 9; x < 41 * 9; ++x)
        lit += screen.pixels[static_cast<size_t>(y * 720 + x)] == pc::kTextAttributeToDac[7];
    }
    return lit;
  };
  pc::DacIndexImage on;
  pc::RenderDacIndices(machine, pc::FrameStartNs(1600), on);
  for (const Moment& m : moments) {
    // The frame's retrace and a moment before the next one: the same frame.
    for (const pc::Nanoseconds at :
         {pc::FrameStartNs(m.frame), pc::FrameStartNs(m.frame + 1) - 1}) {
      EXPECT_EQ(pc::FrameAt(at), m.frame) << at;
      EXPECT_EQ(pc::CursorShown(m.frame), m.shown) << m.frame;
      pc::DacIndexImage screen;
      pc::RenderDacIndices(machine, at, screen);
      // The underline, rows 13 and 14 of the cell, eight columns: 16 pixels.
      EXPECT_EQ(underline_lit(screen), m.shown ? 16 : 0) << "frame " << m.frame;
      int differ = 0;
      for (size_t i = 0; i < screen.pixels.size(); ++i)
        differ += screen.pixels[i] != on.pixels[i];
      EXPECT_EQ(differ, m.shown ? 0 : 16) << "frame " << m.frame;
    }
  }
  // 8 frames of 14.268 ms: the cursor turns every 114 ms.
  EXPECT_NEAR(static_cast<double>(pc::FrameStartNs(1608) - pc::FrameStartNs(1600)) / 1e6, 114.1,
              0.1);
}

}  // namespace
