// The first screen: portrait, grey ramp and credits, as they stand during
// the first hold; and the two drawing procedures on their own.
#include <array>
#include <string>

#include "gtest/gtest.h"
#include "platform/palettes.h"
#include "show/show.h"
#include "tests/harness.h"

namespace {

using testing_support::Events;
using testing_support::Ms;
using testing_support::ProbeHost;
using testing_support::RunShow;

struct Snapshot {
  std::array<uint8_t, pc::kVideoWindowBytes> video{};
  std::array<pc::Rgb6, 256> dac{};
  uint8_t mode = 0;
  uint8_t level = 0;
  uint8_t cursor_row = 0;
  uint8_t cursor_column = 0;
};

// The panel as it stands half a second in, during the first hold, and the
// trace of the whole run. Esc at 1 s ends the run there.
struct PanelRun {
  Snapshot panel;
  std::unique_ptr<testing_support::ShowRun> run;
};

const PanelRun& Panel() {
  static const PanelRun* panel = [] {
    auto* p = new PanelRun;
    ProbeHost host;
    host.At(Ms(500), [p](pc::Machine& m) {
      p->panel = {m.video(), m.dac(), m.mode(), Level, m.cursor_row(), m.cursor_column()};
    });
    pc::MachineConfig config;
    config.keys = {{Ms(1000), 0x01}};
    p->run = RunShow(config, &host);
    return p;
  }();
  return *panel;
}

uint8_t Pixel(const Snapshot& s, int x, int y) {
  return s.video[static_cast<size_t>(y * 320 + x)];
}

TEST(Panel, PortraitFillsTheLeftHalfInStorageOrder) {
  const Snapshot& s = Panel().panel;
  EXPECT_EQ(s.mode, 0x13);
  EXPECT_EQ(Pixel(s, 0, 0), Portrait[0]);
  EXPECT_EQ(Pixel(s, 159, 0), Portrait[159]);
  EXPECT_EQ(Pixel(s, 0, 1), Portrait[160]);
  EXPECT_EQ(Pixel(s, 159, 199), Portrait[31999]);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 160; ++x) {
      ASSERT_EQ(Pixel(s, x, y), Portrait[y * 160 + x]) << x << "," << y;
    }
  }
}

// The right half as the credits should draw it: each character's glyph in
// colour 50 on colour 0, from text column 21 of its row.
std::array<uint8_t, pc::kVideoWindowBytes> ExpectedRightHalf() {
  struct Line {
    int row;
    std::string text;
  };
  const Line lines[] = {{2, "I'm Dorvan Halm"}, {7, "I want to send"},   {9, "a BIG thanks to"},
                        {11, "WUM,"},           {13, "T\x82vor Brunk,"}, {15, "DJ Rilbar, Glimph"},
                        {17, "and K-Vos for"},  {19, "supporting me !"}};
  std::array<uint8_t, pc::kVideoWindowBytes> video{};
  for (const Line& line : lines) {
    for (size_t i = 0; i < line.text.size(); ++i) {
      const uint8_t c = static_cast<uint8_t>(line.text[i]);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          const bool lit = pc::kFont8x8[c * 8 + y] & (0x80 >> x);
          video[static_cast<size_t>((line.row * 8 + y) * 320 + (21 + static_cast<int>(i)) * 8 +
                                    x)] = lit ? 50 : 0;
        }
      }
    }
  }
  return video;
}

TEST(Panel, CreditsStandInColour50FromColumn21AndNothingElseIsLit) {
  const Snapshot& s = Panel().panel;
  const auto expected = ExpectedRightHalf();
  int lit = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 160; x < 320; ++x) {
      const size_t i = static_cast<size_t>(y * 320 + x);
      ASSERT_EQ(s.video[i], expected[i]) << x << "," << y;
      lit += s.video[i] == 50;
    }
  }
  EXPECT_GT(lit, 400);
  // Column 20 (x 160..167) is empty, and so are columns 38 and 39.
  for (int y = 0; y < 200; ++y) {
    for (int x : {160, 163, 167, 304, 319})
      ASSERT_EQ(Pixel(s, x, y), 0) << x << "," << y;
  }
  // The 1,536 bytes behind the screen stay 0.
  for (size_t i = 64000; i < pc::kVideoWindowBytes; ++i)
    ASSERT_EQ(s.video[i], 0);
}

TEST(Panel, RampMakesEntryIGreyIUpTo49AndLeavesTheRestAtTheDefaults) {
  const Snapshot& s = Panel().panel;
  const auto defaults = pc::DefaultGraphicsPalette();
  for (int i = 0; i < 50; ++i) {
    const uint8_t g = static_cast<uint8_t>(i);
    EXPECT_EQ(s.dac[static_cast<size_t>(i)], (pc::Rgb6{g, g, g})) << i;
  }
  for (size_t i = 50; i < 256; ++i)
    EXPECT_EQ(s.dac[i], defaults[i]) << i;
  EXPECT_EQ(s.level, 49);
  // The panel's palette writes are exactly the ramp, in order.
  const auto writes = testing_support::GreyWrites(Panel().run->trace.text);
  ASSERT_GE(writes.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(writes[static_cast<size_t>(i)], (testing_support::GreyWrite{0, i, i}));
  }
}

TEST(Panel, CreditsAreEightStringsAtColumn21AndTheCursorStaysOnTheLastLinesFirstCell) {
  const auto strings = Events(Panel().run->trace.text, "string");
  ASSERT_EQ(strings.size(), 8u);
  const std::array<int, 8> rows = {2, 7, 9, 11, 13, 15, 17, 19};
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(strings[i].fields[0], std::to_string(rows[i]));
    EXPECT_EQ(strings[i].fields[1], "21");
    EXPECT_EQ(strings[i].fields[2], "50");
  }
  // "Tévor Brunk," with e acute as code page 437 byte 82h.
  EXPECT_EQ(strings[4].fields[3], "5482766f72204272756e6b2c");
  EXPECT_EQ(Panel().panel.cursor_row, 19);
  EXPECT_EQ(Panel().panel.cursor_column, 21);
  const auto cursors = Events(Panel().run->trace.text, "cursor");
  ASSERT_EQ(cursors.size(), 8u);
  EXPECT_EQ(cursors[0].fields, (std::vector<std::string>{"2", "21"}));
}

TEST(SetGrey, WritesLevelAsRedGreenAndBlueIntoOneEntryOnly) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  machine.Run(+[] {
    pc::SetMode(0x13);
    Level = 33;
    SetGrey(7);
    pc::Exit(0);
  });
  auto expected = pc::DefaultGraphicsPalette();
  expected[7] = {33, 33, 33};
  EXPECT_EQ(machine.dac(), expected);
}

TEST(WriteText, LeavesTheCursorOnTheFirstCellAndDrawsPastTheRowsEnd) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  machine.Run(+[] {
    pc::SetMode(0x13);
    WriteText(38, 4, 9, "abc");
    // Returns rather than exits: DOS's prompt would move the cursor.
  });
  EXPECT_EQ(machine.cursor_row(), 4);
  EXPECT_EQ(machine.cursor_column(), 38);
  // 'c' goes on at the start of row 5: its cell holds lit pixels.
  int lit = 0;
  for (int y = 40; y < 48; ++y) {
    for (int x = 0; x < 8; ++x)
      lit += machine.video()[static_cast<size_t>(y * 320 + x)] == 9;
  }
  EXPECT_GT(lit, 0);
}

}  // namespace
