// The built-in picture and font.
#include <algorithm>
#include <span>

#include "gtest/gtest.h"
#include "platform/machine.h"
#include "show/show.h"

namespace {

TEST(Portrait, IsGreyIndicesSpanningTheWholeRange) {
  const uint8_t* begin = Portrait;
  const uint8_t* end = Portrait + kPortraitWidth * kPortraitHeight;
  EXPECT_EQ(*std::min_element(begin, end), 0);
  EXPECT_EQ(*std::max_element(begin, end), 49);
  // A photograph, not a flat field: many of the levels are used.
  int used[50] = {};
  for (const uint8_t* p = begin; p != end; ++p)
    used[*p] = 1;
  EXPECT_GE(std::count(used, used + 50, 1), 45);
}

struct FontCase {
  const char* name;
  std::span<const uint8_t> glyphs;
  int height;
  int accent_rows;  // the rows above the body of a lower-case letter
};

const FontCase kFonts[] = {
    {"8x8 (mode 13h)", pc::kFont8x8, 8, 2},
    {"8x16 (text mode)", pc::kFont8x16, 16, 5},
};

TEST(Font, EveryCodeBut00h20hAndFFhHasAGlyph) {
  for (const FontCase& f : kFonts) {
    for (int c = 0; c < 256; ++c) {
      int lit = 0;
      for (int row = 0; row < f.height; ++row)
        lit += f.glyphs[static_cast<size_t>(c * f.height + row)] != 0;
      if (c == 0x00 || c == 0x20 || c == 0xFF) {
        EXPECT_EQ(lit, 0) << f.name << ", code " << c;
      } else {
        EXPECT_GT(lit, 0) << f.name << ", code " << c;
      }
    }
  }
}

TEST(Font, EAcuteIsAnEWithAnAccentAboveIt) {
  // The accent's rows hold pixels above the body of an 'e', which itself
  // matches the plain 'e' in its lower rows.
  for (const FontCase& f : kFonts) {
    const uint8_t* e = &f.glyphs[static_cast<size_t>('e' * f.height)];
    const uint8_t* e_acute = &f.glyphs[static_cast<size_t>(0x82 * f.height)];
    int accent = 0;
    for (int row = 0; row < f.accent_rows; ++row) {
      accent |= e_acute[row];
      EXPECT_EQ(e[row], 0) << f.name << ", row " << row;
    }
    EXPECT_NE(accent, 0) << f.name;
    for (int row = f.height * 5 / 8; row < f.height; ++row)
      EXPECT_EQ(e_acute[row], e[row]) << f.name << ", row " << row;
  }
}

// The box pieces join up: a line that leaves one edge of a cell goes on
// into the next cell at the same pixels, single against single and double
// against double, and the pieces without an arm toward an edge leave it
// blank.
TEST(Font, TextModeBoxPiecesMeetTheirNeighbours) {
  // For each box piece: its arm up, down, left and right (0 none, 1
  // single, 2 double), as code page 437 has them.
  struct Piece {
    uint8_t code;
    int up, down, left, right;
  };
  const Piece pieces[] = {
      {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0},
      {0xB7, 0, 2, 1, 0}, {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0},
      {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0}, {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0},
      {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1}, {0xC2, 0, 1, 1, 1},
      {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
      {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2},
      {0xCB, 0, 2, 2, 2}, {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2},
      {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1}, {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1},
      {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2}, {0xD6, 0, 2, 0, 1},
      {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
  };
  const uint8_t vertical[3] = {0x00, 0x18, 0x66};  // what the top and bottom rows hold
  auto edge_column = [](const uint8_t* glyph, int x) {
    int bits = 0;
    for (int y = 0; y < 16; ++y)
      bits |= ((glyph[y] >> (7 - x)) & 1) << y;
    return bits;
  };
  const int horizontal[3] = {0, 1 << 7, (1 << 6) | (1 << 8)};  // what the edge columns hold
  for (const Piece& p : pieces) {
    const uint8_t* glyph = &pc::kFont8x16[p.code * 16];
    EXPECT_EQ(glyph[0], vertical[p.up]) << std::hex << int{p.code};
    EXPECT_EQ(glyph[15], vertical[p.down]) << std::hex << int{p.code};
    EXPECT_EQ(edge_column(glyph, 0), horizontal[p.left]) << std::hex << int{p.code};
    EXPECT_EQ(edge_column(glyph, 7), horizontal[p.right]) << std::hex << int{p.code};
  }
}

}  // namespace
