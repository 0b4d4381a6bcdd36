// The built-in picture and font.
#include <algorithm>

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

TEST(Font, EveryCodeBut00h20hAndFFhHasAGlyph) {
  for (int c = 0; c < 256; ++c) {
    int lit = 0;
    for (int row = 0; row < 8; ++row)
      lit += pc::kFont8x8[c * 8 + row] != 0;
    if (c == 0x00 || c == 0x20 || c == 0xFF) {
      EXPECT_EQ(lit, 0) << "code " << c;
    } else {
      EXPECT_GT(lit, 0) << "code " << c;
    }
  }
}

TEST(Font, EAcuteIsAnEWithAnAccentAboveIt) {
  // The accent's rows hold pixels above the body of an 'e', which itself
  // matches the plain 'e' in its lower rows.
  const uint8_t* e = &pc::kFont8x8['e' * 8];
  const uint8_t* e_acute = &pc::kFont8x8[0x82 * 8];
  EXPECT_NE(e_acute[0] | e_acute[1], 0);
  EXPECT_EQ(e_acute[5], e[5]);
  EXPECT_EQ(e_acute[6], e[6]);
}

}  // namespace
