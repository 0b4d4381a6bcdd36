// The terminal host's pictures in real pixels on their own: what the
// terminal answers, which picture that chooses, where the picture goes,
// and the sixel and kitty frames, decoded again and compared with the
// screen they were made from.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/kitty.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/sixel.h"
#include "platform/palettes.h"
#include "tests/graphics_decode.h"

namespace {

using terminal::PictureKind;
using terminal::PictureSetting;
using terminal::PixelFit;
using terminal::TerminalTraits;
using testing_support::DecodedImage;

// ---------------------------------------------------------------------------
// What the terminal answers.

TEST(TerminalAnswers, QueriesAnswersAreNotedAndAreNoKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    terminal::TerminalAnswers expected;
    std::vector<terminal::KeyAction> keys;
  };
  using Kind = terminal::KeyAction::Kind;
  const terminal::KeyAction a{Kind::kTap, 0x1E};
  const terminal::KeyAction up{Kind::kTap, 0x48, true};
  auto answers = [](auto set) {
    terminal::TerminalAnswers t;
    set(t);
    return t;
  };
  const Case cases[] = {
      {"kitty graphics OK",
       "\x1B_Gi=31;OK\x1B\\",
       answers([](auto& t) { t.kitty_graphics = true; }),
       {}},
      {"kitty graphics refused", "\x1B_Gi=31;ENOTSUPPORTED:no\x1B\\", {}, {}},
      {"another image's OK", "\x1B_Gi=7;OK\x1B\\", {}, {}},
      {"sixel among the attributes",
       "\x1B[?63;1;2;4;6;9;15;16;22;28c",
       answers([](auto& t) {
         t.attributes = true;
         t.sixel = true;
       }),
       {}},
      {"no sixel", "\x1B[?64;22;42c", answers([](auto& t) { t.attributes = true; }), {}},
      {"cell size",
       "\x1B[6;20;10t",
       answers([](auto& t) {
         t.cell_width = 10;
         t.cell_height = 20;
       }),
       {}},
      {"text area",
       "\x1B[4;480;800t",
       answers([](auto& t) {
         t.text_width = 800;
         t.text_height = 480;
       }),
       {}},
      {"an OSC answer ended by BEL", "\x1B]11;rgb:0000/0000/0000\x07", {}, {}},
      {"colour 255 told",
       "\x1B]4;255;rgb:eeee/eeee/eeee\x1B\\",
       answers([](auto& t) { t.colour_255 = true; }),
       {}},
      {"colour 255 told, ended by BEL",
       "\x1B]4;255;rgb:eeee/eeee/eeee\x07",
       answers([](auto& t) { t.colour_255 = true; }),
       {}},
      {"another colour told", "\x1B]4;25;rgb:eeee/eeee/eeee\x07", {}, {}},
      {"a DCS answer", "\x1BP1$r0m\x1B\\", {}, {}},
      {"keys after a string",
       "\x1B_Gi=31;OK\x1B\\a",
       answers([](auto& t) { t.kitty_graphics = true; }),
       {a}},
      {"a string broken off by a key's sequence", "\x1B_Gi=31;O\x1B[A", {}, {up}},
      {"a long string kept within bounds",
       "\x1B_G" + std::string(100000, 'x') + "\x1B\\a",
       {},
       {a}},
  };
  for (const Case& c : cases) {
    terminal::KeyDecoder decoder;
    std::vector<terminal::KeyAction> keys;
    decoder.Feed(c.bytes.data(), c.bytes.size(), 0, keys);
    decoder.Expire(1'000'000'000, keys);
    const terminal::TerminalAnswers& got = decoder.answers();
    EXPECT_EQ(got.kitty_graphics, c.expected.kitty_graphics) << c.name;
    EXPECT_EQ(got.sixel, c.expected.sixel) << c.name;
    EXPECT_EQ(got.colour_255, c.expected.colour_255) << c.name;
    EXPECT_EQ(got.attributes, c.expected.attributes) << c.name;
    EXPECT_EQ(got.cell_width, c.expected.cell_width) << c.name;
    EXPECT_EQ(got.cell_height, c.expected.cell_height) << c.name;
    EXPECT_EQ(got.text_width, c.expected.text_width) << c.name;
    EXPECT_EQ(got.text_height, c.expected.text_height) << c.name;
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Which picture.

TEST(TerminalPictureChoice, SettingsAreTheThreeNamesOrNone) {
  struct Case {
    const char* value;
    std::optional<PictureSetting> expected;
  };
  const Case cases[] = {
      {nullptr, PictureSetting{}},
      {"", PictureSetting{}},
      {"kitty", PictureSetting{true, PictureKind::kKitty}},
      {"sixel", PictureSetting{true, PictureKind::kSixel}},
      {"blocks", PictureSetting{true, PictureKind::kBlocks}},
      {"Kitty", std::nullopt},
      {"sixels", std::nullopt},
      {"auto", std::nullopt},
      {"blocks ", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = terminal::ParsePictureSetting(c.value);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (c.value ? c.value : "(unset)");
    if (got) {
      EXPECT_EQ(got->forced, c.expected->forced) << c.value;
      EXPECT_EQ(got->kind, c.expected->kind) << c.value;
    }
  }
}

TEST(TerminalPictureChoice, HalfBlocksWhereverUnsure) {
  struct Case {
    const char* name;
    PictureSetting setting;
    TerminalTraits traits;
    PictureKind expected;
  };
  const PictureSetting automatic{};
  const TerminalTraits kitty{false, true, false, 10, 20};
  const TerminalTraits sixel{false, false, true, 10, 20};
  const TerminalTraits both{false, true, true, 10, 20};
  const Case cases[] = {
      {"kitty graphics", automatic, kitty, PictureKind::kKitty},
      {"sixel", automatic, sixel, PictureKind::kSixel},
      {"both: kitty first", automatic, both, PictureKind::kKitty},
      {"neither", automatic, {false, false, false, 10, 20}, PictureKind::kBlocks},
      {"in tmux or screen", automatic, {true, true, true, 10, 20}, PictureKind::kBlocks},
      {"no cell size", automatic, {false, true, true, 0, 0}, PictureKind::kBlocks},
      {"no cell height", automatic, {false, false, true, 10, 0}, PictureKind::kBlocks},
      {"forced blocks", {true, PictureKind::kBlocks}, both, PictureKind::kBlocks},
      {"forced sixel", {true, PictureKind::kSixel}, kitty, PictureKind::kSixel},
      {"forced kitty in tmux",
       {true, PictureKind::kKitty},
       {true, false, false, 0, 0},
       PictureKind::kKitty},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminal::ChoosePicture(c.setting, c.traits), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// Where the picture goes.

TEST(TerminalPixelFit, LargestCentredFourThreeRectangleOfWholePixels) {
  struct Case {
    int columns, rows, cell_width, cell_height;
    bool keep_last_row;
    PixelFit expected;
  };
  const Case cases[] = {
      {80, 24, 10, 20, true, {640, 480, 8, 0}},          // exactly the height
      {100, 40, 6, 13, false, {600, 450, 0, 2}},         // the width sets it; last row free
      {100, 40, 6, 13, true, {600, 450, 0, 3}},          // with the last row
      {160, 50, 6, 13, false, {849, 637, 9, 0}},         // xterm's 6x13 font
      {1000, 300, 10, 20, true, {1280, 960, 436, 126}},  // no larger than 4 pixels a pixel
      {65535, 65535, 1000, 1000, true, {1280, 960, 32767, 32767}},
      {4, 2, 1, 1, false, {1, 1, 2, 0}},
      {1, 1, 1, 1, false, {0, 0, 0, 0}},     // nothing but the last row
      {80, 1, 10, 20, false, {0, 0, 0, 0}},  // only the last row
      {80, 24, 0, 0, true, {0, 0, 0, 0}},    // no cell size
  };
  for (const Case& c : cases) {
    const PixelFit fit =
        terminal::FitPixels(c.columns, c.rows, c.cell_width, c.cell_height, c.keep_last_row);
    EXPECT_EQ(fit, c.expected) << c.columns << "x" << c.rows << " of " << c.cell_width << "x"
                               << c.cell_height << ": " << fit.width << "x" << fit.height << " at "
                               << fit.column << "," << fit.row;
  }
}

TEST(TerminalPixelFit, EverySizeFitsAtFourThreeCentredOnCells) {
  for (int columns = 1; columns <= 240; columns += 7) {
    for (int rows = 1; rows <= 90; rows += 3) {
      for (const auto& [cw, ch] : {std::pair{6, 13}, std::pair{10, 20}, std::pair{9, 18}}) {
        for (const bool keep : {false, true}) {
          const PixelFit fit = terminal::FitPixels(columns, rows, cw, ch, keep);
          const int width = columns * cw;
          const int height = (keep ? rows : rows - 1) * ch;
          if (fit.empty())
            continue;
          const std::string name = std::to_string(columns) + "x" + std::to_string(rows);
          ASSERT_LE(std::abs(3 * fit.width - 4 * fit.height), 4) << name;
          ASSERT_LE(fit.column * cw + fit.width, width) << name;
          ASSERT_LE(fit.row * ch + fit.height, height) << name;
          ASSERT_LE(fit.width, terminal::kMaxPictureWidthPx) << name;
          // As large as fits: one side touches the area or the maximum.
          ASSERT_TRUE(fit.width + 4 > std::min(width, terminal::kMaxPictureWidthPx) ||
                      fit.height + 3 > std::min(height, terminal::kMaxPictureHeightPx))
              << name;
          // Centred to within a cell.
          ASSERT_LE(std::abs((width - fit.width) - 2 * fit.column * cw), 2 * cw) << name;
        }
      }
    }
  }
}

TEST(TerminalPixelFit, NearestNeighbourBlocksDifferByAtMostOnePixel) {
  for (const int target : {320, 321, 400, 640, 848, 960, 1280, 100, 7}) {
    const std::vector<int> map = terminal::NearestMap(target, 320);
    ASSERT_EQ(map.size(), static_cast<size_t>(target));
    std::vector<int> widths(320, 0);
    for (size_t i = 0; i < map.size(); ++i) {
      ASSERT_GE(map[i], 0);
      ASSERT_LT(map[i], 320);
      if (i > 0) {
        ASSERT_GE(map[i], map[i - 1]) << target;
      }
      ++widths[static_cast<size_t>(map[i])];
    }
    if (target >= 320) {
      const auto [low, high] = std::minmax_element(widths.begin(), widths.end());
      EXPECT_GE(*low, target / 320) << target;
      EXPECT_LE(*high - *low, 1) << target;
      if (target % 320 == 0) {
        EXPECT_EQ(*high, *low) << target << ": a whole factor, every block alike";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The frames.

// Video memory and a DAC, with colours that repeat (as a fade makes them).
struct Screen {
  std::vector<uint8_t> video = std::vector<uint8_t>(320 * 200);
  std::array<pc::Rgb6, 256> dac{};
  terminal::IndexedScreen View() const { return {video.data(), &dac}; }
  std::array<uint8_t, 3> Colour(int x, int y) const {
    const pc::Rgb6& c = dac[video[static_cast<size_t>(y * 320 + x)]];
    return {pc::Level6To8(c[0]), pc::Level6To8(c[1]), pc::Level6To8(c[2])};
  }
};

Screen RandomScreen(unsigned seed) {
  std::mt19937 random(seed);
  Screen s;
  for (auto& entry : s.dac) {
    for (auto& level : entry)
      level = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 63)(random));
  }
  s.dac[7] = s.dac[3];  // two entries of one colour
  // Blocks of a few entries, as the portrait and the text are.
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      s.video[static_cast<size_t>(y * 320 + x)] =
          static_cast<uint8_t>((x / 9 * 7 + y / 5 * 13 + (x * y) % 3) % 40);
    }
  }
  return s;
}

// The share of screen pixels whose block's middle in `image` is not the
// pixel's colour (to within `tolerance` a channel).
double Mismatch(const DecodedImage& image, const Screen& screen, int tolerance) {
  int bad = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int ix = (2 * x + 1) * image.width / 640;
      const int iy = (2 * y + 1) * image.height / 400;
      const auto want = screen.Colour(x, y);
      const uint8_t* got = &image.rgb[static_cast<size_t>((iy * image.width + ix) * 3)];
      for (int k = 0; k < 3; ++k) {
        if (std::abs(got[k] - want[static_cast<size_t>(k)]) > tolerance) {
          ++bad;
          break;
        }
      }
    }
  }
  return bad / 64000.0;
}

struct SizeCase {
  int columns, rows, cell_width, cell_height;
};

TEST(TerminalSixel, FramesDecodeToTheScreenInBlocks) {
  const SizeCase sizes[] = {{100, 40, 6, 13}, {160, 50, 6, 13}, {80, 24, 10, 20}, {60, 20, 6, 13}};
  for (const SizeCase& size : sizes) {
    const std::string name = std::to_string(size.columns) + "x" + std::to_string(size.rows);
    terminal::SixelPicture picture;
    picture.Resize(size.columns, size.rows, size.cell_width, size.cell_height);
    const PixelFit fit = picture.fit();
    Screen screen = RandomScreen(static_cast<unsigned>(size.columns));
    std::string out;
    picture.Paint(screen.View(), out);
    // Cleared first, then the image at its cell.
    EXPECT_EQ(out.rfind("\x1B[0m\x1B[2J", 0), 0u) << name;
    EXPECT_NE(out.find("\x1B[" + std::to_string(fit.row + 1) + ";" +
                       std::to_string(fit.column + 1) + "H\x1BP"),
              std::string::npos)
        << name;
    const auto images = testing_support::DecodeSixel(out);
    ASSERT_EQ(images.size(), 1u) << name;
    const DecodedImage& image = images[0];
    EXPECT_EQ(image.width, fit.width) << name;
    EXPECT_EQ(image.height, fit.height) << name;
    EXPECT_EQ(image.unset, 0) << name << ": every pixel drawn";
    // Percent registers: within 2 levels of 255.
    EXPECT_EQ(Mismatch(image, screen, 2), 0.0) << name;
    // Colours equal in the DAC are one register.
    EXPECT_EQ(out.find("#7;"), std::string::npos) << name;

    // The same screen again sends nothing; nor does a colour no pixel shows.
    out.clear();
    picture.Paint(screen.View(), out);
    screen.dac[200] = {1, 2, 3};
    picture.Paint(screen.View(), out);
    EXPECT_EQ(out, "") << name;
    // A colour that shows sends a new image, without clearing.
    screen.dac[5] = {63, 0, 0};
    picture.Paint(screen.View(), out);
    EXPECT_EQ(out.find("\x1B[2J"), std::string::npos) << name;
    const auto again = testing_support::DecodeSixel(out);
    ASSERT_EQ(again.size(), 1u) << name;
    EXPECT_EQ(Mismatch(again[0], screen, 2), 0.0) << name;
  }
}

// The frames of a fade: as more of the screen takes one colour, a frame
// costs less.
TEST(TerminalSixel, AFrameOfOneColourCostsLittle) {
  terminal::SixelPicture picture;
  picture.Resize(160, 50, 6, 13);  // 848 x 636 pixels
  Screen screen = RandomScreen(3);
  std::string full;
  picture.Paint(screen.View(), full);
  for (auto& entry : screen.dac)
    entry = {20, 20, 20};
  std::string flat;
  picture.Paint(screen.View(), flat);
  std::printf("[ figures  ] sixel frame at 848x636: %zu bytes, all one colour: %zu bytes\n",
              full.size(), flat.size());
  // A band is one register's run across: "#0!848~-" or so, 106 bands.
  EXPECT_LT(flat.size(), 1500u);
  const auto images = testing_support::DecodeSixel(flat);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(Mismatch(images[0], screen, 2), 0.0);
}

TEST(TerminalKitty, FramesAreOneImageReplacedInPlace) {
  const SizeCase sizes[] = {{100, 40, 6, 13}, {160, 50, 10, 20}, {30, 10, 6, 13}};
  for (const SizeCase& size : sizes) {
    const std::string name = std::to_string(size.columns) + "x" + std::to_string(size.rows);
    terminal::KittyPicture picture;
    picture.Resize(size.columns, size.rows, size.cell_width, size.cell_height);
    const PixelFit fit = picture.fit();
    Screen screen = RandomScreen(static_cast<unsigned>(size.rows));
    std::string out;
    picture.Paint(screen.View(), out);
    screen.dac[5] = {0, 63, 0};
    picture.Paint(screen.View(), out);
    const auto commands = testing_support::ParseKitty(out);
    const auto frames = testing_support::KittyFrames(commands);
    ASSERT_EQ(frames.size(), 2u) << name;
    for (const auto& command : commands) {
      EXPECT_LE(command.payload.size(), 4096u) << name;
      if (command.keys.count("a") != 0) {
        EXPECT_EQ(command.keys.at("a"), "T") << name;
        EXPECT_EQ(command.keys.at("i"), std::to_string(terminal::kKittyImageId)) << name;
        EXPECT_EQ(command.keys.at("p"), "1") << name;
        EXPECT_EQ(command.keys.at("o"), "z") << name;
        EXPECT_EQ(command.keys.at("C"), "1") << name << ": the cursor stays";
        EXPECT_EQ(command.keys.at("q"), "2") << name;
      }
    }
    // Each at the picture's cell, inside synchronized output.
    EXPECT_EQ(testing_support::Count(out, "\x1B[" + std::to_string(fit.row + 1) + ";" +
                                              std::to_string(fit.column + 1) + "H\x1B_G"),
              2u)
        << name;
    EXPECT_EQ(testing_support::Count(out, "\x1B[?2026h"), 2u) << name;
    EXPECT_EQ(frames[0].width, fit.width) << name;
    EXPECT_EQ(frames[0].height, fit.height) << name;
    if (fit.width >= 320) {  // every screen pixel a block of its own
      EXPECT_EQ(Mismatch(frames[1], screen, 0), 0.0) << name;
      EXPECT_GT(Mismatch(frames[0], screen, 0), 0.0) << name << ": the first frame was another";
    }
  }
  terminal::KittyPicture picture;
  const auto removal = testing_support::ParseKitty(std::string(picture.Remove()));
  ASSERT_EQ(removal.size(), 1u);
  EXPECT_EQ(removal[0].keys.at("a"), "d");
  EXPECT_EQ(removal[0].keys.at("d"), "I") << "the image and its data";
  EXPECT_EQ(removal[0].keys.at("i"), std::to_string(terminal::kKittyImageId));
}

// Every pixel of `image` is the colour of the screen pixel the nearest
// neighbour maps put under it (to within `tolerance` a channel): the
// count of those that are not.
int PixelsAmiss(const DecodedImage& image, const Screen& screen, int tolerance) {
  const std::vector<int> xs = terminal::NearestMap(image.width, 320);
  const std::vector<int> ys = terminal::NearestMap(image.height, 200);
  int bad = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto want = screen.Colour(xs[static_cast<size_t>(x)], ys[static_cast<size_t>(y)]);
      const uint8_t* got = &image.rgb[static_cast<size_t>((y * image.width + x) * 3)];
      for (int k = 0; k < 3; ++k) {
        if (std::abs(got[k] - want[static_cast<size_t>(k)]) > tolerance) {
          ++bad;
          break;
        }
      }
    }
  }
  return bad;
}

// Both pictures in pixels, made from the screen's rows (and, for sixel,
// runs kept while a row's video memory stays): after a change of video
// memory, and after a fade step, the image is the screen pixel for pixel,
// at sizes wider and narrower than the screen; a change of entries to
// others of the same colour sends nothing.
TEST(TerminalPixelPictures, EveryFrameIsTheScreenAfterVideoMemoryAndTheDacChange) {
  const SizeCase sizes[] = {{100, 38, 10, 20}, {30, 10, 6, 13}, {37, 11, 9, 19}, {200, 60, 10, 20}};
  for (const bool sixel : {true, false}) {
    for (const SizeCase& size : sizes) {
      const std::string name = std::string(sixel ? "sixel " : "kitty ") +
                               std::to_string(size.columns) + "x" + std::to_string(size.rows);
      std::unique_ptr<terminal::Picture> picture = terminal::MakePicture(
          sixel ? PictureKind::kSixel : PictureKind::kKitty, terminal::ColourDepth::kTrue);
      picture->Resize(size.columns, size.rows, size.cell_width, size.cell_height);
      Screen screen = RandomScreen(11);
      const auto last_image = [&](const std::string& out) {
        const auto images = sixel ? testing_support::DecodeSixel(out)
                                  : testing_support::KittyFrames(testing_support::ParseKitty(out));
        return images.empty() ? DecodedImage{} : images.back();
      };
      const int tolerance = sixel ? 2 : 0;
      std::array<pc::Rgb6, 256> saved{};
      for (int step = 0; step < 6; ++step) {
        if (step == 1) {  // a block drawn over rows and columns of many runs
          for (int y = 50; y < 81; ++y)
            std::fill_n(&screen.video[static_cast<size_t>(y * 320 + 101)], 97, uint8_t{9});
        } else if (step == 2) {  // a fade step
          for (auto& entry : screen.dac)
            entry = {static_cast<uint8_t>(entry[0] / 2), entry[1],
                     static_cast<uint8_t>(entry[2] / 3)};
        } else if (step == 3) {  // one row alone changed, at its right end
          screen.video[120 * 320 + 319] = 12;
        } else if (step == 4) {  // entries side by side take one colour: their runs join
          saved = screen.dac;
          for (size_t i = 0; i + 1 < screen.dac.size(); i += 2)
            screen.dac[i] = screen.dac[i + 1];
        } else if (step == 5) {  // and part again
          screen.dac = saved;
        }
        std::string out;
        picture->Paint(screen.View(), out);
        const DecodedImage image = last_image(out);
        ASSERT_GT(image.width, 0) << name << ", step " << step;
        EXPECT_EQ(PixelsAmiss(image, screen, tolerance), 0) << name << ", step " << step;
      }
      // Entry 7 is entry 3's colour: the screen shows the same.
      for (uint8_t& v : screen.video)
        v = v == 3 ? 7 : v;
      std::string out;
      picture->Paint(screen.View(), out);
      EXPECT_EQ(out, "") << name;
    }
  }
}

// A fade undone shows colours shown before: those frames are sent as they
// were the first time, and never one made for other colours or for video
// memory as it was before.
TEST(TerminalKitty, AFrameShownAgainIsSentAsBeforeAndNeverAStaleOne) {
  terminal::KittyPicture picture;
  picture.Resize(40, 15, 10, 20);  // 400 x 300 pixels
  Screen screen = RandomScreen(5);
  const auto paint = [&](const std::string& what) {
    std::string out;
    picture.Paint(screen.View(), out);
    const auto frames = testing_support::KittyFrames(testing_support::ParseKitty(out));
    EXPECT_EQ(frames.size(), 1u) << what;
    if (!frames.empty()) {
      EXPECT_EQ(PixelsAmiss(frames[0], screen, 0), 0) << what;
    }
    return out;
  };
  // A fade down and up again, of more steps than the frames kept.
  const std::array<pc::Rgb6, 256> full = screen.dac;
  std::vector<std::string> down;
  const auto fade = [&](int step) {
    for (size_t i = 0; i < full.size(); ++i) {
      for (size_t k = 0; k < 3; ++k)
        screen.dac[i][k] = static_cast<uint8_t>(full[i][k] * (80 - step) / 80);
    }
  };
  for (int step = 0; step <= 70; ++step) {
    fade(step);
    down.push_back(paint("down, step " + std::to_string(step)));
  }
  for (int step = 69; step >= 0; --step) {
    fade(step);
    EXPECT_EQ(paint("up, step " + std::to_string(step)), down[static_cast<size_t>(step)]) << step;
  }
  // One shown entry's colour apart, then back: each frame its own.
  const uint8_t entry = screen.video[100 * 320 + 100];
  screen.dac[entry] = {63, 0, 63};
  const std::string other = paint("one entry changed");
  EXPECT_NE(other, down[0]);
  screen.dac = full;
  EXPECT_EQ(paint("and back"), down[0]);
  // The same colours over other video memory are another frame.
  std::fill_n(&screen.video[120 * 320], 320, entry);
  EXPECT_NE(paint("a row drawn over"), down[0]);
}

TEST(TerminalKitty, Base64OfEveryLength) {
  const std::string bytes("\x00\xFF\x10 farewell, 13h", 17);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::string coded;
    terminal::AppendBase64(reinterpret_cast<const uint8_t*>(bytes.data()), n, coded);
    EXPECT_EQ(coded.size() % 4, 0u);
    EXPECT_EQ(testing_support::DecodeBase64(coded), bytes.substr(0, n)) << n;
  }
  std::string coded;
  terminal::AppendBase64(reinterpret_cast<const uint8_t*>("Man"), 3, coded);
  EXPECT_EQ(coded, "TWFu");
}

}  // namespace
