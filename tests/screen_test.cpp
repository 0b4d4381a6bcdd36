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
      {640, 400, 1, 5, 1},  // text mode: 1.2 rows a row, one in five shown twice
  };
  for (const Case& c : cases) {
    const pc::DacIndexImage screen = Numbered(c.width, c.height);
    pc::DacIndexImage picture;
    pc::ScaleToAspect(screen, picture);
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 480);
    ASSERT_EQ(picture.pixels.size(), 640u * 480u);
    const int sx = 640 / c.width;
    std::vector<int> shown(static_cast<size_t>(c.height), 0);
    for (int y = 0; y < 480; ++y) {
      const int row = pc::AspectSourceRow(y, c.height);
      ASSERT_GE(row, 0);
      ASSERT_LT(row, c.height);
      ++shown[static_cast<size_t>(row)];
      // Nearest neighbour, no blur: every pixel is one of the screen's.
      for (int x = 0; x < 640; ++x) {
        ASSERT_EQ(picture.pixels[static_cast<size_t>(y * 640 + x)],
                  screen.pixels[static_cast<size_t>(row * c.width + x / sx)])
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
  ASSERT_EQ(screen.width, 640);
  ASSERT_EQ(screen.height, 400);
  const uint8_t yellow = pc::kTextAttributeToDac[0xE];
  const uint8_t blue = pc::kTextAttributeToDac[0x1];
  const uint8_t grey = pc::kTextAttributeToDac[0x7];
  const uint8_t black = pc::kTextAttributeToDac[0x0];
  auto at = [&](int x, int y) { return screen.pixels[static_cast<size_t>(y * 640 + x)]; };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool lit = (pc::kFont8x16['A' * 16 + y] & (0x80 >> x)) != 0;
      EXPECT_EQ(at(5 * 8 + x, 3 * 16 + y), lit ? yellow : blue) << x << "," << y;
      EXPECT_EQ(at(6 * 8 + x, 3 * 16 + y), yellow) << "the full block";
      // The cursor: a steady underline in rows 13 and 14 of its cell.
      EXPECT_EQ(at(20 * 8 + x, 10 * 16 + y), y == 13 || y == 14 ? grey : black) << x << "," << y;
    }
  }
}

}  // namespace
