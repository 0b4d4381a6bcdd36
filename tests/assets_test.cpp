// The built-in picture and font.
#include <algorithm>
#include <span>
#include <string>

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

// Every glyph the show writes is the source font's, byte for byte (rows
// top first, as hex): in mode 13h the credits and the thank-you message,
// from console-data's iso01a-8x8 (the 8x8 ROM's printable ASCII; the e
// acute from its ISO 8859-1 slot E9h); in text mode the command line, the
// refusal, the farewell, the error line and the prompt, from console-data's
// default8x16.
TEST(Font, GlyphsTheShowWritesAreTheSourceFontsByteForByte) {
  struct Glyph {
    uint8_t code;
    const char* rows;
  };
  const Glyph font8x8[] = {
      {0x20, "0000000000000000"}, {0x21, "3078783030003000"}, {0x27, "6060c00000000000"},
      {0x2C, "0000000000303060"}, {0x2D, "000000fc00000000"}, {0x42, "fc66667c6666fc00"},
      {0x44, "f86c6666666cf800"}, {0x47, "3c66c0c0ce663e00"}, {0x48, "ccccccfccccccc00"},
      {0x49, "7830303030307800"}, {0x4A, "1e0c0c0ccccc7800"}, {0x4B, "e6666c786c66e600"},
      {0x4D, "c6eefefed6c6c600"}, {0x51, "78ccccccdc781c00"}, {0x52, "fc66667c6c66e600"},
      {0x54, "fcb4303030307800"}, {0x55, "ccccccccccccfc00"}, {0x56, "cccccccccc783000"},
      {0x57, "c6c6c6d6feeec600"}, {0x59, "cccccc7830307800"}, {0x5A, "fec68c183266fe00"},
      {0x61, "0000780c7ccc7600"}, {0x62, "e060607c6666dc00"}, {0x64, "1c0c0c7ccccc7600"},
      {0x65, "000078ccfcc07800"}, {0x66, "386c60f06060f000"}, {0x67, "000076cccc7c0cf8"},
      {0x68, "e0606c766666e600"}, {0x69, "3000703030307800"}, {0x6B, "e060666c786ce600"},
      {0x6C, "7030303030307800"}, {0x6D, "0000ccfefed6c600"}, {0x6E, "0000f8cccccccc00"},
      {0x6F, "000078cccccc7800"}, {0x70, "0000dc66667c60f0"}, {0x72, "0000dc766660f000"},
      {0x73, "00007cc0780cf800"}, {0x74, "10307c3030341800"}, {0x75, "0000cccccccc7600"},
      {0x76, "0000cccccc783000"}, {0x77, "0000c6d6fefe6c00"}, {0x82, "183078ccfcc07800"},
  };
  const Glyph font8x16[] = {
      {0x20, "00000000000000000000000000000000"}, {0x21, "0000183c3c3c18181800181800000000"},
      {0x2A, "0000000000663cff3c66000000000000"}, {0x2E, "00000000000000000000181800000000"},
      {0x30, "00007cc6c6cedef6e6c6c67c00000000"}, {0x31, "00001838781818181818187e00000000"},
      {0x32, "00007cc6060c183060c0c6fe00000000"}, {0x33, "00007cc606063c060606c67c00000000"},
      {0x34, "00000c1c3c6cccfe0c0c0c1e00000000"}, {0x35, "0000fec0c0c0fc060606c67c00000000"},
      {0x36, "00003860c0c0fcc6c6c6c67c00000000"}, {0x37, "0000fec606060c183030303000000000"},
      {0x38, "00007cc6c6c67cc6c6c6c67c00000000"}, {0x39, "00007cc6c6c67e0606060c7800000000"},
      {0x3A, "00000000181800000018180000000000"}, {0x3E, "0000006030180c060c18306000000000"},
      {0x41, "000010386cc6c6fec6c6c6c600000000"}, {0x43, "00003c66c2c0c0c0c0c2663c00000000"},
      {0x45, "0000fe6662687868606266fe00000000"}, {0x46, "0000fe6662687868606060f000000000"},
      {0x47, "00003c66c2c0c0dec6c6663a00000000"}, {0x4C, "0000f06060606060606266fe00000000"},
      {0x52, "0000fc6666667c6c666666e600000000"}, {0x54, "0000ffdb991818181818183c00000000"},
      {0x56, "0000c3c3c3c3c3c3c3663c1800000000"}, {0x57, "0000c3c3c3c3c3dbdbff666600000000"},
      {0x5C, "00000080c0e070381c0e060200000000"}, {0x61, "0000000000780c7ccccccc7600000000"},
      {0x63, "00000000007cc6c0c0c0c67c00000000"}, {0x64, "00001c0c0c3c6ccccccccc7600000000"},
      {0x65, "00000000007cc6fec0c0c67c00000000"}, {0x67, "000000000076cccccccccc7c0ccc7800"},
      {0x68, "0000e060606c7666666666e600000000"}, {0x69, "00001818003818181818183c00000000"},
      {0x6B, "0000e06060666c78786c66e600000000"}, {0x6C, "00003818181818181818183c00000000"},
      {0x6D, "0000000000e6ffdbdbdbdbdb00000000"}, {0x6E, "0000000000dc66666666666600000000"},
      {0x6F, "00000000007cc6c6c6c6c67c00000000"}, {0x72, "0000000000dc7666606060f000000000"},
      {0x74, "0000103030fc30303030361c00000000"}, {0x75, "0000000000cccccccccccc7600000000"},
      {0x77, "0000000000c3c3c3dbdbff6600000000"}, {0x78, "0000000000c3663c183c66c300000000"},
  };
  const auto hex = [](const uint8_t* glyph, int height) {
    std::string text;
    for (int row = 0; row < height; ++row) {
      text.push_back("0123456789abcdef"[glyph[row] >> 4]);
      text.push_back("0123456789abcdef"[glyph[row] & 15]);
    }
    return text;
  };
  for (const Glyph& g : font8x8)
    EXPECT_EQ(hex(&pc::kFont8x8[g.code * 8], 8), g.rows) << "8x8, code " << std::hex << int{g.code};
  for (const Glyph& g : font8x16) {
    EXPECT_EQ(hex(&pc::kFont8x16[g.code * 16], 16), g.rows)
        << "8x16, code " << std::hex << int{g.code};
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
  // What the top and bottom rows hold: a single line in columns 3-4, a
  // double one in columns 2-3 and 5-6, as the VGA draws them.
  const uint8_t vertical[3] = {0x00, 0x18, 0x36};
  auto edge_column = [](const uint8_t* glyph, int x) {
    int bits = 0;
    for (int y = 0; y < 16; ++y)
      bits |= ((glyph[y] >> (7 - x)) & 1) << y;
    return bits;
  };
  // What the edge columns hold: a single line in row 7, a double one in
  // rows 5 and 7.
  const int horizontal[3] = {0, 1 << 7, (1 << 5) | (1 << 7)};
  for (const Piece& p : pieces) {
    const uint8_t* glyph = &pc::kFont8x16[p.code * 16];
    EXPECT_EQ(glyph[0], vertical[p.up]) << std::hex << int{p.code};
    EXPECT_EQ(glyph[15], vertical[p.down]) << std::hex << int{p.code};
    EXPECT_EQ(edge_column(glyph, 0), horizontal[p.left]) << std::hex << int{p.code};
    EXPECT_EQ(edge_column(glyph, 7), horizontal[p.right]) << std::hex << int{p.code};
  }
}

}  // namespace
