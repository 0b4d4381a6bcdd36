// The text found on the emulated screen by the glyphs' shapes: the credits,
// the thank-you message, nothing in the portrait, the farewell in text
// mode; and the finder's rules on screens drawn here.
#include "hosts/common/screen_text.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "show/show.h"
#include "tests/harness.h"

namespace {

using hostkit::ScreenText;
using testing_support::ProbeHost;
using testing_support::RunShow;

const std::vector<ScreenText> kCredits = {
    {21, 2, 168, 16, 50, "I'm Dorvan Halm"},   {21, 7, 168, 56, 50, "I want to send"},
    {21, 9, 168, 72, 50, "a BIG thanks to"},   {21, 11, 168, 88, 50, "WUM,"},
    {21, 13, 168, 104, 50, "T\x82vor Brunk,"}, {21, 15, 168, 120, 50, "DJ Rilbar, Glimph"},
    {21, 17, 168, 136, 50, "and K-Vos for"},   {21, 19, 168, 152, 50, "supporting me !"}};
const ScreenText kThanks = {8, 11, 64, 88, 49, "Thank You for using ZQ !"};

std::string Show(const std::vector<ScreenText>& found) {
  std::string s;
  for (const ScreenText& t : found) {
    s += std::to_string(t.column) + "," + std::to_string(t.row) + " @" + std::to_string(t.x) + "," +
         std::to_string(t.y) + " c" + std::to_string(t.colour) + " '" + t.text + "'\n";
  }
  return s;
}

// What the finder says at every retrace of a whole show, each different
// answer once, in the order they came.
struct ShowTexts {
  std::vector<std::vector<ScreenText>> answers;
  std::vector<ScreenText> at_end;
};

const ShowTexts& WholeShow() {
  static const ShowTexts* texts = [] {
    auto* t = new ShowTexts;
    ProbeHost host;
    host.on_retrace = [t](pc::Machine& m) {
      const std::vector<ScreenText> found = hostkit::FindScreenText(m);
      if (m.mode() == pc::kModeGraphics && (t->answers.empty() || t->answers.back() != found))
        t->answers.push_back(found);
    };
    auto run = RunShow({}, &host);
    t->at_end = hostkit::FindScreenText(*run->machine);
    return t;
  }();
  return *texts;
}

// Whether every run of `found` is a piece of a credits line where that
// line stands: what remains of the credits while video memory is cleared
// from the top.
bool PiecesOfTheCredits(const std::vector<ScreenText>& found) {
  for (const ScreenText& t : found) {
    bool piece = false;
    for (const ScreenText& line : kCredits) {
      const int from = t.column - line.column;
      piece |= t.row == line.row && t.colour == line.colour && t.y == line.y &&
               t.x == t.column * 8 && from >= 0 &&
               line.text.compare(static_cast<size_t>(from), t.text.size(), t.text) == 0;
    }
    if (!piece)
      return false;
  }
  return true;
}

TEST(ScreenText, TheWholeShowReadsAsTheCreditsThenTheThanksAndThePortraitNever) {
  const auto& answers = WholeShow().answers;
  // The panel is drawn (the portrait from the top down, then the credits
  // one by one), stands and fades (its pixels do not change), is cleared
  // from the top down, and the thanks are written on the cleared screen.
  // Every answer on the way is one of these (the screen may be cleared and
  // the thanks written between two retraces); the portrait, whole or half
  // drawn, never reads as text.
  enum Stage { kDrawing, kCleared, kThanksShown } stage = kDrawing;
  size_t drawn = 0;  // credits lines seen
  bool cleared = false;
  for (const auto& found : answers) {
    SCOPED_TRACE(Show(found));
    if (stage == kDrawing && found.size() >= drawn && found.size() <= kCredits.size() &&
        std::equal(found.begin(), found.end(), kCredits.begin())) {
      ASSERT_FALSE(cleared);
      drawn = found.size();
    } else if (stage == kDrawing && drawn == kCredits.size() && PiecesOfTheCredits(found)) {
      cleared = true;  // being cleared
    } else if (found.empty() && drawn == kCredits.size() && stage != kThanksShown) {
      stage = kCleared;
    } else if (drawn == kCredits.size() && stage != kThanksShown &&
               found == std::vector<ScreenText>{kThanks}) {
      stage = kThanksShown;
    } else {
      FAIL() << "at stage " << stage << " with " << drawn << " credits lines drawn";
    }
  }
  EXPECT_EQ(drawn, kCredits.size());
  EXPECT_TRUE(cleared);
  EXPECT_EQ(stage, kThanksShown);
}

TEST(ScreenText, TheCreditsAreFoundThroughTheFadesSinceVideoMemoryKeepsThem) {
  // The credits stand through the hold and all of the portrait's fade:
  // colour 50's DAC entry changes, its pixels do not.
  ProbeHost host;
  std::vector<std::vector<ScreenText>> at;
  for (const double ms : {500.0, 4000.0, 5500.0})
    host.At(testing_support::Ms(ms),
            [&at](pc::Machine& m) { at.push_back(hostkit::FindScreenText(m)); });
  RunShow({}, &host);
  ASSERT_EQ(at.size(), 3u);
  for (const auto& found : at)
    EXPECT_EQ(found, kCredits) << Show(found);
}

TEST(ScreenText, ThePortraitAloneHoldsNoText) {
  std::array<uint8_t, pc::kVideoWindowBytes> video{};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 160; ++x)
      video[static_cast<size_t>(y * 320 + x)] = Portrait[y * 160 + x];
  }
  std::vector<ScreenText> found;
  hostkit::FindGlyphText(video.data(), found);
  EXPECT_EQ(found, std::vector<ScreenText>{}) << Show(found);
}

TEST(ScreenText, TextModeGivesTheFarewellAndThePromptAsTheirRows) {
  const auto& end = WholeShow().at_end;
  ASSERT_EQ(end.size(), 2u) << Show(end);
  EXPECT_EQ(end[0].text, "Tolmerix");
  EXPECT_EQ(end[0].row, 1);
  EXPECT_EQ(end[0].column, 2);
  EXPECT_EQ(end[0].x, 18);  // 9-dot cells
  EXPECT_EQ(end[0].y, 16);
  EXPECT_EQ(end[0].colour, 0x07);
  EXPECT_EQ(end[1].text, "C:\\>");
  EXPECT_EQ(end[1].row, 3);  // after the empty row of DOS's CR LF
}

// A screen drawn here: glyphs at cells, in colours.
struct Screen {
  std::array<uint8_t, pc::kVideoWindowBytes> video{};
  void Put(int column, int row, uint8_t c, uint8_t colour) {
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool lit = pc::kFont8x8[c * 8 + y] & (0x80 >> x);
        video[static_cast<size_t>((row * 8 + y) * 320 + column * 8 + x)] = lit ? colour : 0;
      }
    }
  }
  void Write(int column, int row, const std::string& text, uint8_t colour) {
    for (size_t i = 0; i < text.size(); ++i)
      Put(column + static_cast<int>(i), row, static_cast<uint8_t>(text[i]), colour);
  }
  std::vector<ScreenText> Found() const {
    std::vector<ScreenText> found;
    hostkit::FindGlyphText(video.data(), found);
    return found;
  }
};

TEST(ScreenText, BlanksUpToThreeAreSpacesAWiderGapAColourOrAForeignCellEndsARun) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> writes;  // column, text (colour 7)
    std::vector<std::pair<int, std::string>> runs;    // column, text
  };
  const Case cases[] = {
      {"one space", {{3, "a b"}}, {{3, "a b"}}},
      {"three blanks", {{0, "x"}, {4, "y"}}, {{0, "x   y"}}},
      {"four blanks", {{0, "x"}, {5, "y"}}, {{0, "x"}, {5, "y"}}},
      {"leading and trailing blanks are not the run's", {{36, "end"}}, {{36, "end"}}},
      {"the whole row", {{0, std::string(40, 'M')}}, {{0, std::string(40, 'M')}}},
  };
  for (const Case& c : cases) {
    Screen s;
    for (const auto& [column, text] : c.writes)
      s.Write(column, 5, text, 7);
    std::vector<ScreenText> expected;
    for (const auto& [column, text] : c.runs)
      expected.push_back({column, 5, column * 8, 40, 7, text});
    EXPECT_EQ(s.Found(), expected) << c.what << "\n" << Show(s.Found());
  }
  // Another colour starts another run, even without a gap.
  Screen colours;
  colours.Write(0, 0, "ab", 7);
  colours.Write(2, 0, "cd", 8);
  EXPECT_EQ(colours.Found(),
            (std::vector<ScreenText>{{0, 0, 0, 0, 7, "ab"}, {2, 0, 16, 0, 8, "cd"}}));
  // One pixel of another colour in a glyph, or a lit pixel added to it:
  // that cell is no character, and the run stops before it.
  for (const uint8_t stray : {uint8_t{9}, uint8_t{7}}) {
    Screen s;
    s.Write(0, 3, "abc", 7);
    // The bottom-right pixel of 'b' is unlit in the font: light it.
    ASSERT_EQ(pc::kFont8x8['b' * 8 + 7] & 1, 0);
    s.video[(3 * 8 + 7) * 320 + 8 + 7] = stray;
    EXPECT_EQ(s.Found(), (std::vector<ScreenText>{{0, 3, 0, 24, 7, "a"}, {2, 3, 16, 24, 7, "c"}}))
        << int{stray} << "\n"
        << Show(s.Found());
  }
  // A glyph half a cell off the grid is not looked for.
  Screen off;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (pc::kFont8x8['H' * 8 + y] & (0x80 >> x))
        off.video[static_cast<size_t>((4 + y) * 320 + 4 + x)] = 7;
    }
  }
  EXPECT_EQ(off.Found(), std::vector<ScreenText>{}) << Show(off.Found());
}

TEST(ScreenText, EveryCharacterOfTheFontReadsBackAsOneWithTheSameGlyph) {
  int distinct = 0;
  for (int c = 0; c < 256; ++c) {
    uint64_t rows = 0;
    for (int r = 0; r < 8; ++r)
      rows = (rows << 8) | pc::kFont8x8[c * 8 + r];
    const int found = hostkit::CharacterOfGlyph(rows);
    ASSERT_GE(found, 0) << c;
    for (int r = 0; r < 8; ++r)
      ASSERT_EQ(pc::kFont8x8[found * 8 + r], pc::kFont8x8[c * 8 + r]) << c << " as " << found;
    distinct += found == c;
    // Printable ASCII is read as itself, whatever shares its glyph.
    if (c >= 0x20 && c <= 0x7E) {
      EXPECT_EQ(found, c);
    }
  }
  EXPECT_GT(distinct, 240);
  EXPECT_EQ(hostkit::CharacterOfGlyph(0), ' ');
  EXPECT_EQ(hostkit::CharacterOfGlyph(0x0102030405060708), -1);
}

TEST(ScreenText, CodePage437ReadsAsTheScreenShowsIt) {
  EXPECT_EQ(hostkit::Cp437ToUtf8("T\x82vor Brunk,"), "T\xC3\xA9vor Brunk,");
  EXPECT_EQ(hostkit::Cp437ToUtf8(std::string("\x00\x01\x7F\xDB\xFF", 5)),
            " \xE2\x98\xBA\xE2\x8C\x82\xE2\x96\x88\xC2\xA0");
  EXPECT_EQ(hostkit::Cp437ToUtf8("C:\\>"), "C:\\>");
}

}  // namespace
