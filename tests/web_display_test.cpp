// The display answer a page address asks for (?display=), natively. The
// keys a browser names are checked with every host's in
// key_table_test.cpp, the rule of taps and repeats in key_feed_test.cpp.
#include <gtest/gtest.h>

#include "hosts/web/keys.h"

namespace {

TEST(WebDisplay, QueryValuesAsDisplayAnswers) {
  struct Case {
    const char* text;
    bool ok;
    pc::DisplayAnswer answer;
  };
  const Case cases[] = {
      {"08", true, {true, 0x08, 0x00}},
      {"07", true, {true, 0x07, 0x00}},
      {"8", true, {true, 0x08, 0x00}},
      {"08,07", true, {true, 0x08, 0x07}},
      {"0b,Ff", true, {true, 0x0B, 0xFF}},
      {"none", true, {false, 0x00, 0x00}},
      {"", false, {}},
      {"vga", false, {}},
      {"0x08", false, {}},
      {"123", false, {}},
      {"08,", false, {}},
      {",08", false, {}},
      {"08,07,06", false, {}},
      {"None", false, {}},
  };
  for (const Case& c : cases) {
    pc::DisplayAnswer answer{true, 0x55, 0x66};
    EXPECT_EQ(web::ParseDisplay(c.text, answer), c.ok) << c.text;
    const pc::DisplayAnswer expected = c.ok ? c.answer : pc::DisplayAnswer{true, 0x55, 0x66};
    EXPECT_EQ(answer.supported, expected.supported) << c.text;
    EXPECT_EQ(answer.active, expected.active) << c.text;
    EXPECT_EQ(answer.alternate, expected.alternate) << c.text;
  }
}

}  // namespace
