// The terminal host: its picture fitting, colour cells and key decoding on
// their own, then the real farewell program in a tmux pane of the test's
// own: what it draws, how keys reach it and how it gives the terminal back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "hosts/common/screen_watch.h"
#include "hosts/terminal/cells.h"
#include "hosts/terminal/colours.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/kitty.h"
#include "hosts/terminal/picture.h"
#include "platform/machine.h"
#include "platform/palettes.h"
#include "platform/screen.h"
#include "show/show.h"
#include "tests/graphics_decode.h"
#include "tests/process.h"

namespace {

using terminal::CellPainter;
using terminal::ColourDepth;
using terminal::Fit;
using terminal::FitPicture;
using terminal::KeyAction;
using terminal::KeyDecoder;
using Kind = terminal::KeyAction::Kind;

const std::string kFarewellBin = FAREWELL_BIN;
const std::string kFarewell = "\r\n  Tolmerix\r\n";
const std::string kUpperHalf = "\xE2\x96\x80";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The cells half-block frames draw: each half block and space written,
// and the n of each repeat (CSI n b) and erase of n cells (CSI n X).
size_t CellsDrawn(const std::string& shown) {
  size_t n = Count(shown, kUpperHalf) + Count(shown, " ");
  for (size_t at = shown.find("\x1B["); at != std::string::npos; at = shown.find("\x1B[", at + 2)) {
    size_t end = at + 2;
    size_t count = 0;
    while (end < shown.size() && shown[end] >= '0' && shown[end] <= '9')
      count = std::min<size_t>(count * 10 + static_cast<size_t>(shown[end++] - '0'), 1'000'000);
    if (end < shown.size() && end > at + 2 && (shown[end] == 'b' || shown[end] == 'X'))
      n += count;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Fitting the picture.

struct FitCase {
  int columns, rows;
  Fit expected;
};

TEST(TerminalFit, LargestCentredFourThreePicture) {
  const FitCase cases[] = {
      {80, 25, {67, 25, 6, 0}},    // 8 * 25 / 3 = 66.7 columns
      {80, 24, {64, 24, 8, 0}},    // exactly 4:3
      {100, 30, {80, 30, 10, 0}},  // exactly 4:3
      {40, 25, {40, 15, 0, 5}},    // narrow: the width sets the size
      {60, 40, {59, 22, 0, 9}},
      {200, 50, {133, 50, 33, 0}},
      {3, 1, {3, 1, 0, 0}},
      {2, 5, {0, 0, 0, 0}},  // too narrow for one row
      {0, 0, {0, 0, 0, 0}},
      // No wider than a column a screen pixel, centred, whatever the
      // terminal says.
      {400, 120, {320, 120, 40, 0}},
      {320, 200, {320, 120, 0, 40}},
      {10000, 5000, {320, 120, 4840, 2440}},
      {65535, 65535, {320, 120, 32607, 32707}},
  };
  for (const FitCase& c : cases) {
    const Fit fit = FitPicture(c.columns, c.rows);
    EXPECT_EQ(fit.columns, c.expected.columns) << c.columns << "x" << c.rows;
    EXPECT_EQ(fit.rows, c.expected.rows) << c.columns << "x" << c.rows;
    EXPECT_EQ(fit.left, c.expected.left) << c.columns << "x" << c.rows;
    EXPECT_EQ(fit.top, c.expected.top) << c.columns << "x" << c.rows;
  }
}

TEST(TerminalFit, EverySizeIsFourThreeWithinHalfAColumnAndAsLargeAsFits) {
  for (int w = 3; w <= 400; ++w) {
    for (int h = 1; h <= 140; ++h) {
      const Fit fit = FitPicture(w, h);
      ASSERT_GE(fit.rows, 1) << w << "x" << h;
      ASSERT_LE(fit.columns, w) << w << "x" << h;
      ASSERT_LE(fit.rows, h) << w << "x" << h;
      // c : 2r = 4 : 3, to the nearest column.
      ASSERT_LE(std::abs(3 * fit.columns - 8 * fit.rows), 1) << w << "x" << h;
      // One more row would make the picture wider than 4:3 or the screen
      // allow.
      ASSERT_TRUE(fit.rows == h || 8 * (fit.rows + 1) > 3 * w ||
                  fit.rows == terminal::kMaxPictureRows)
          << w << "x" << h;
      ASSERT_LE(fit.columns, pc::kScreenWidth) << w << "x" << h;
      ASSERT_EQ(fit.left, (w - fit.columns) / 2) << w << "x" << h;
      ASSERT_EQ(fit.top, (h - fit.rows) / 2) << w << "x" << h;
    }
  }
}

// ---------------------------------------------------------------------------
// Colours and cells.

TEST(TerminalColours, Nearest256PicksTheCubeOrTheGreyRamp) {
  struct Case {
    uint8_t r, g, b, expected;
  };
  const Case cases[] = {
      {0, 0, 0, 16},        {255, 255, 255, 231}, {255, 0, 0, 196},
      {95, 135, 175, 67},   {128, 128, 128, 244}, {8, 8, 8, 232},
      {238, 238, 238, 255}, {100, 0, 0, 52},      {60, 60, 60, 237},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal::Nearest256(c.r, c.g, c.b), c.expected)
        << int{c.r} << "," << int{c.g} << "," << int{c.b};
  }
}

TEST(TerminalColours, Nearest16PicksTheStandardColour) {
  struct Case {
    uint8_t r, g, b, expected;
  };
  const Case cases[] = {
      {0, 0, 0, 0},    {255, 255, 255, 15}, {128, 128, 128, 8}, {220, 220, 220, 7},
      {200, 0, 0, 1},  {255, 10, 10, 9},    {0, 0, 230, 4},     {80, 80, 255, 12},
      {40, 40, 40, 0}, {0, 200, 200, 6},    {250, 250, 0, 11},  {180, 0, 180, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(terminal::Nearest16(c.r, c.g, c.b), c.expected)
        << int{c.r} << "," << int{c.g} << "," << int{c.b};
  }
}

TEST(TerminalColours, DepthFromColortermThenTerminfo) {
  using terminal::TerminfoColours;
  struct Case {
    const char* name;
    const char* colorterm;
    std::optional<TerminfoColours> entry;
    ColourDepth expected;
  };
  const Case cases[] = {
      {"COLORTERM=truecolor", "truecolor", TerminfoColours{8, false, {}}, ColourDepth::kTrue},
      {"COLORTERM=24bit", "24bit", std::nullopt, ColourDepth::kTrue},
      {"another COLORTERM is no promise", "yes", TerminfoColours{8, false, {}}, ColourDepth::k16},
      {"direct colours by RGB", "", TerminfoColours{256, true, {}}, ColourDepth::kTrue},
      {"direct colours by count", "", TerminfoColours{1 << 24, false, {}}, ColourDepth::kTrue},
      {"256 colours", "", TerminfoColours{256, false, {}}, ColourDepth::k256},
      {"88 colours", "", TerminfoColours{88, false, {}}, ColourDepth::k16},
      {"8 colours", "", TerminfoColours{8, false, {}}, ColourDepth::k16},
      {"no colours", "", TerminfoColours{-1, false, {}}, ColourDepth::k16},
      {"an unknown kind", "", std::nullopt, ColourDepth::k256},
  };
  for (const Case& c : cases)
    EXPECT_EQ(terminal::ChooseDepth(c.colorterm, c.entry), c.expected) << c.name;
}

TEST(TerminalColours, TerminfoEntriesOfTheSystem) {
  struct Case {
    const char* term;
    int colours;
    terminal::CellAbilities cells;  // bce, ech, rep
  };
  const Case cases[] = {{"xterm", 8, {true, true, true}},
                        {"xterm-256color", 256, {true, true, true}},
                        {"tmux-256color", 256, {false, false, false}},
                        {"xterm-kitty", 256, {false, true, true}},
                        {"linux", 8, {true, true, false}},
                        {"vt100", -1, {false, false, false}}};
  for (const Case& c : cases) {
    const auto entry = terminal::ReadTerminfo(c.term);
    ASSERT_TRUE(entry.has_value()) << c.term;
    EXPECT_EQ(entry->colours, c.colours) << c.term;
    EXPECT_FALSE(entry->direct) << c.term;
    EXPECT_EQ(entry->cells.erase_in_colour, c.cells.erase_in_colour) << c.term;
    EXPECT_EQ(entry->cells.erase_characters, c.cells.erase_characters) << c.term;
    EXPECT_EQ(entry->cells.repeat, c.cells.repeat) << c.term;
  }
  EXPECT_FALSE(terminal::ReadTerminfo("no-such-terminal-kind").has_value());
  EXPECT_FALSE(terminal::ReadTerminfo("").has_value());
}

pc::RgbImage Frame(uint8_t r, uint8_t g, uint8_t b) {
  pc::RgbImage frame;
  frame.width = pc::kScreenWidth;
  frame.height = pc::kScreenHeight;
  frame.pixels.resize(static_cast<size_t>(frame.width * frame.height * 3));
  for (size_t i = 0; i < frame.pixels.size(); i += 3) {
    frame.pixels[i] = r;
    frame.pixels[i + 1] = g;
    frame.pixels[i + 2] = b;
  }
  return frame;
}

void FillRect(pc::RgbImage& frame, int x0, int y0, int x1, int y1, uint8_t level) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int k = 0; k < 3; ++k)
        frame.pixels[static_cast<size_t>((y * frame.width + x) * 3 + k)] = level;
    }
  }
}

TEST(TerminalCells, ScalingAveragesTheFramePixelsEachCellCovers) {
  pc::RgbImage frame = Frame(0, 0, 0);
  FillRect(frame, 0, 0, 160, 200, 200);      // left half lit
  FillRect(frame, 160, 100, 320, 200, 100);  // lower right quarter half-lit
  const Fit fit = FitPicture(80, 24);        // 64 x 48 pixels: 5 x 4.17 frame pixels each
  std::vector<uint32_t> pixels;
  terminal::ScaleFrame(frame, fit, pixels);
  ASSERT_EQ(pixels.size(), 64u * 48u);
  EXPECT_EQ(pixels[0], 0xC8C8C8u);
  EXPECT_EQ(pixels[31], 0xC8C8C8u);
  EXPECT_EQ(pixels[32], 0u);
  EXPECT_EQ(pixels[47 * 64 + 63], 0x646464u);
  // Pixel row 23 covers frame rows 95..99, row 24 rows 100..103.
  EXPECT_EQ(pixels[23 * 64 + 40], 0u);
  EXPECT_EQ(pixels[24 * 64 + 40], 0x646464u);
}

TEST(TerminalCells, FirstPaintClearsAndDrawsEveryCellThenOnlyChanges) {
  CellPainter painter(ColourDepth::kTrue);
  painter.Resize(80, 24);
  pc::RgbImage frame = Frame(0, 0, 0);
  std::string out;
  painter.Paint(frame, out);
  EXPECT_EQ(out.rfind("\x1B[?2026h", 0), 0u) << "inside synchronized output";
  EXPECT_NE(out.find("\x1B[2J"), std::string::npos);
  // A cell of one colour is a space on that colour.
  EXPECT_EQ(Count(out, kUpperHalf), 0u);
  EXPECT_EQ(Count(out, " "), 64u * 24u);
  EXPECT_NE(out.find("\x1B[48;2;0;0;0m"), std::string::npos);
  EXPECT_EQ(out.find("\x1B[38;"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 8), "\x1B[?2026l");

  out.clear();
  painter.Paint(frame, out);
  EXPECT_EQ(out, "") << "nothing changed, nothing sent";

  // A block under exactly one cell's lower half: column 2 of the picture
  // covers frame x 10..14, its pixel row 3 (row 1's lower half) y 12..15.
  FillRect(frame, 10, 12, 15, 16, 255);
  painter.Paint(frame, out);
  EXPECT_EQ(Count(out, kUpperHalf), 1u);
  EXPECT_NE(out.find("\x1B[2;11H"), std::string::npos) << "row 2, column 8 + 2 + 1";
  EXPECT_NE(out.find("\x1B[38;2;0;0;0;48;2;255;255;255m"), std::string::npos);
  EXPECT_EQ(out.find("\x1B[2J"), std::string::npos);

  // A new size starts afresh.
  out.clear();
  painter.Resize(100, 30);
  painter.Paint(frame, out);
  EXPECT_NE(out.find("\x1B[2J"), std::string::npos);
  EXPECT_GT(Count(out, kUpperHalf), 0u);
  EXPECT_EQ(Count(out, kUpperHalf) + Count(out, " "), 80u * 30u);
}

TEST(TerminalCells, EachDepthSendsItsOwnColours) {
  struct Case {
    ColourDepth depth;
    uint8_t r, g, b;
    const char* foreground;
    const char* background;
  };
  // The foreground is set with a black background (a cell whose lower
  // half is black), the background alone for the cells of one colour.
  const Case cases[] = {
      {ColourDepth::kTrue, 255, 0, 0, "\x1B[38;2;255;0;0;48;2;0;0;0m", "\x1B[48;2;255;0;0m"},
      {ColourDepth::k256, 255, 0, 0, "\x1B[38;5;196;48;5;16m", "\x1B[48;5;196m"},
      {ColourDepth::k16, 255, 0, 0, "\x1B[91;40m", "\x1B[101m"},
      {ColourDepth::k16, 205, 0, 0, "\x1B[31;40m", "\x1B[41m"},
      {ColourDepth::k16, 128, 128, 128, "\x1B[90;40m", "\x1B[100m"},
  };
  for (const Case& c : cases) {
    CellPainter painter(c.depth);
    painter.Resize(80, 24);
    std::string out;
    // At 80x24, pixel row 23 (row 11's lower half) covers frame rows 95..99.
    pc::RgbImage frame = Frame(c.r, c.g, c.b);
    FillRect(frame, 0, 95, pc::kScreenWidth, 100, 0);
    painter.Paint(frame, out);
    EXPECT_NE(out.find(c.foreground), std::string::npos) << c.foreground + 1;
    EXPECT_NE(out.find(c.background), std::string::npos) << c.background + 1;
    if (c.depth != ColourDepth::kTrue) {
      EXPECT_EQ(out.find("8;2;"), std::string::npos);
    }
    if (c.depth == ColourDepth::k16) {
      EXPECT_EQ(out.find("8;5;"), std::string::npos);
    }
  }
}

// Video memory and a DAC, and the frame the monitor shows of them.
struct IndexedFixture {
  std::vector<uint8_t> video = std::vector<uint8_t>(pc::kScreenWidth * pc::kScreenHeight);
  std::array<pc::Rgb6, 256> dac{};

  pc::RgbImage Rendered() const {
    pc::RgbImage frame = Frame(0, 0, 0);
    for (size_t i = 0; i < video.size(); ++i) {
      for (size_t k = 0; k < 3; ++k)
        frame.pixels[i * 3 + k] = pc::Level6To8(dac[video[i]][k]);
    }
    return frame;
  }
  terminal::IndexedScreen Screen() const { return {video.data(), &dac}; }
};

TEST(TerminalCells, PaintingFromVideoMemorySendsWhatTheRenderedFrameSends) {
  struct Size {
    int columns, rows;
  };
  // Cells wider and narrower than a frame pixel, the bench's pane, cells
  // covering so many pixels that their sums need whole words, no cell.
  const Size sizes[] = {{80, 24}, {100, 38}, {7, 3}, {1000, 300}, {3, 1}, {1, 1}};
  std::mt19937 random(7);
  auto level = [&] {
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 63)(random));
  };
  for (const ColourDepth depth : {ColourDepth::kTrue, ColourDepth::k256, ColourDepth::k16}) {
    for (const Size& size : sizes) {
      const std::string name = std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                               (depth == ColourDepth::kTrue  ? " true colour"
                                : depth == ColourDepth::k256 ? " 256 colours"
                                                             : " 16 colours");
      CellPainter from_rgb(depth);
      CellPainter from_video(depth);
      from_rgb.Resize(size.columns, size.rows);
      from_video.Resize(size.columns, size.rows);
      IndexedFixture screen;
      for (auto& entry : screen.dac)
        entry = {level(), level(), level()};
      for (uint8_t& v : screen.video)
        v = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
      // A whole picture, a fade step (the DAC only), a small change in
      // video memory, a new colour for what it drew alone, and nothing
      // changed.
      for (int step = 0; step < 5; ++step) {
        if (step == 3) {
          screen.dac[3] = {63, static_cast<uint8_t>(63 - screen.dac[3][1]), 0};
        } else if (step == 1) {
          for (auto& entry : screen.dac)
            entry = {static_cast<uint8_t>(entry[0] / 2), entry[1],
                     static_cast<uint8_t>(entry[2] / 3)};
        } else if (step == 2) {
          for (int y = 50; y < 60; ++y)
            std::fill_n(&screen.video[static_cast<size_t>(y * pc::kScreenWidth + 100)], 30, 3);
        }
        std::string expected = "x";
        std::string got = "x";
        from_rgb.Paint(screen.Rendered(), expected);
        from_video.Paint(screen.Screen(), got);
        EXPECT_EQ(got, expected) << name << ", step " << step;
        if (step == 4) {
          EXPECT_EQ(got, "x") << name << ": nothing changed, nothing appended";
        } else if (size.columns > 1 && (step == 0 || depth == ColourDepth::kTrue)) {
          // (Fewer colours may show a small change as none at all.)
          EXPECT_GT(Count(got, kUpperHalf) + Count(got, " "), 0u) << name << ", step " << step;
        }
      }
    }
  }
}

// A whole show, painted at every retrace whose screen changed: from video
// memory (the host's way, which scales and compares only what changed) and
// from the rendered frame (every pixel scaled, every cell compared), with
// the terminal resized mid-show. Both send the same bytes at every frame,
// the fades' palette-only frames included.
class BothPainters final : public pc::Host {
 public:
  struct Resize {
    int64_t frame;
    int columns, rows;
  };
  explicit BothPainters(std::vector<Resize> resizes) : resizes_(std::move(resizes)) {
    Apply(100, 38);
  }
  void OnRetrace(pc::Machine& machine) override {
    ++frame_;
    for (const Resize& r : resizes_) {
      if (r.frame == frame_)
        Apply(r.columns, r.rows);
    }
    if (machine.mode() != pc::kModeGraphics || !watch_.Changed(machine))
      return;
    std::string expected;
    std::string got;
    pc::RenderScreen(machine, image_);
    from_rgb_.Paint(image_, expected);
    from_video_.Paint(terminal::IndexedScreen{machine.video().data(), &machine.dac()}, got);
    ++painted_;
    if (got != expected && mismatches_.size() < 5)
      mismatches_.push_back(frame_);
    if (machine.dac()[0] != last_background_) {
      last_background_ = machine.dac()[0];
      ++background_changes_;
    }
  }
  int64_t painted() const { return painted_; }
  int background_changes() const { return background_changes_; }
  const std::vector<int64_t>& mismatches() const { return mismatches_; }

 private:
  void Apply(int columns, int rows) {
    from_rgb_.Resize(columns, rows);
    from_video_.Resize(columns, rows);
  }
  std::vector<Resize> resizes_;
  CellPainter from_rgb_{ColourDepth::kTrue};
  CellPainter from_video_{ColourDepth::kTrue};
  hostkit::ScreenWatch watch_;
  pc::RgbImage image_;
  int64_t frame_ = 0;
  int64_t painted_ = 0;
  int background_changes_ = 0;
  pc::Rgb6 last_background_{};
  std::vector<int64_t> mismatches_;
};

TEST(TerminalCells, WholeShowFromVideoMemorySendsWhatEveryCellComparedSends) {
  // Mid-panel, in the portrait's fade, in the credits' fade, before the
  // screen is cleared for the message (which then fades in over rows that
  // held other colours) and in its fade-out: larger, smaller and very small
  // terminals.
  BothPainters host({{2, 80, 24}, {400, 300, 90}, {500, 7, 3}, {540, 100, 38}, {780, 61, 20}});
  pc::BufferSink out;
  pc::Machine machine({}, out, nullptr, &host);
  machine.Run(ShowMain);
  EXPECT_EQ(out.bytes, kFarewell);
  EXPECT_EQ(host.mismatches(), std::vector<int64_t>{}) << "frames whose bytes differ";
  // The fades were painted: the background alone changes colour 50 times
  // in the portrait's fade and 26 more in the flash and its fade.
  EXPECT_GT(host.background_changes(), 70);
  EXPECT_GT(host.painted(), 200);
}

// ---------------------------------------------------------------------------
// Keys.

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kEscWaitMs = KeyDecoder::kEscWaitNs / kMs;

struct Arrival {
  int64_t at_ms;
  std::string bytes;
};

std::vector<KeyAction> Decode(const std::vector<Arrival>& arrivals, int64_t settle_ms) {
  KeyDecoder decoder;
  std::vector<KeyAction> out;
  for (const Arrival& a : arrivals)
    decoder.Feed(a.bytes.data(), a.bytes.size(), a.at_ms * kMs, out);
  decoder.Expire(settle_ms * kMs, out);
  return out;
}

KeyAction Tap(uint8_t code, bool extended = false, bool shift = false) {
  return {Kind::kTap, code, extended, shift};
}
KeyAction Press(uint8_t code, bool extended = false) {
  return {Kind::kPress, code, extended};
}
KeyAction Release(uint8_t code, bool extended = false) {
  return {Kind::kRelease, code, extended};
}

std::string Describe(const std::vector<KeyAction>& keys) {
  std::ostringstream s;
  for (const KeyAction& k : keys) {
    s << "{" << static_cast<int>(k.kind) << " " << std::hex << int{k.code}
      << (k.extended ? " e0" : "") << (k.shift ? " shift" : "") << "} ";
  }
  return s.str();
}

TEST(TerminalKeys, BytesAndSequencesBecomeScanCodes) {
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    int64_t settle_ms;
    std::vector<KeyAction> expected;
  };
  const Case cases[] = {
      {"bare ESC after its wait", {{0, "\x1B"}}, kEscWaitMs, {Tap(0x01)}},
      {"bare ESC still waiting", {{0, "\x1B"}}, kEscWaitMs - 1, {}},
      {"two ESCs", {{0, "\x1B\x1B"}}, 40, {Tap(0x01), Tap(0x01)}},
      {"ESC, later another", {{0, "\x1B"}, {30, "\x1B"}}, 60, {Tap(0x01), Tap(0x01)}},
      {"up arrow", {{0, "\x1B[A"}}, 100, {Tap(0x48, true)}},
      {"down, application mode", {{0, "\x1BOB"}}, 100, {Tap(0x50, true)}},
      {"arrows, left and right", {{0, "\x1B[D\x1B[C"}}, 100, {Tap(0x4B, true), Tap(0x4D, true)}},
      {"shifted right arrow", {{0, "\x1B[1;2C"}}, 100, {Tap(0x4D, true)}},
      {"sequence split within the wait",
       {{0, "\x1B"}, {kEscWaitMs - 1, "[A"}},
       100,
       {Tap(0x48, true)}},
      {"sequence split across the wait",
       {{0, "\x1B"}, {kEscWaitMs + 1, "[A"}},
       100,
       {Tap(0x01), Tap(0x1A), Tap(0x1E, false, true)}},
      {"page up, delete", {{0, "\x1B[5~\x1B[3~"}}, 100, {Tap(0x49, true), Tap(0x53, true)}},
      {"F1 three ways", {{0, "\x1BOP\x1B[11~\x1B[[A"}}, 100, {Tap(0x3B), Tap(0x3B), Tap(0x3B)}},
      {"F5, F10, F12", {{0, "\x1B[15~\x1B[21~\x1B[24~"}}, 100, {Tap(0x3F), Tap(0x44), Tap(0x58)}},
      {"Alt+x is x", {{0, "\x1Bx"}}, 100, {Tap(0x2D)}},
      {"mouse report, focus, cursor report", {{0, "\x1B[<0;3;4M\x1B[I\x1B[12;40R"}}, 100, {}},
      {"letters, capitals, digits, space, Enter",
       {{0, "aZ1 \r"}},
       100,
       {Tap(0x1E), Tap(0x2C, false, true), Tap(0x02), Tap(0x39), Tap(0x1C)}},
      {"Ctrl+C is the break", {{0, "\x03"}}, 100, {{Kind::kBreak}}},
      {"Ctrl+Z suspends", {{0, "\x1A"}}, 100, {{Kind::kSuspend}}},
      {"kitty: Esc press and release", {{0, "\x1B[27u\x1B[27;1:3u"}}, 100, {Press(1), Release(1)}},
      {"kitty: key repeat is a press", {{0, "\x1B[97;1:2u"}}, 100, {Press(0x1E)}},
      {"kitty: arrow release",
       {{0, "\x1B[1;1:1A\x1B[1;1:3A"}},
       100,
       {Press(0x48, true), Release(0x48, true)}},
      {"kitty: Ctrl+C press only", {{0, "\x1B[99;5u\x1B[99;5:3u"}}, 100, {{Kind::kBreak}}},
      {"kitty: Ctrl+Z", {{0, "\x1B[122;5u"}}, 100, {{Kind::kSuspend}}},
      {"kitty: a key the PC lacks", {{0, "\x1B[57399u"}}, 100, {}},
      {"terminal answers are no keys", {{0, "\x1B[?1u\x1B[?62;22c"}}, 100, {}},
      {"unfinished sequence dropped", {{0, "\x1B[12;"}}, 100, {}},
  };
  for (const Case& c : cases) {
    const auto got = Decode(c.arrivals, c.settle_ms);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << Describe(got);
  }
}

TEST(TerminalKeys, DecoderReportsTheTerminalsAnswersAndItsDeadline) {
  KeyDecoder decoder;
  std::vector<KeyAction> out;
  EXPECT_EQ(decoder.deadline(), -1);
  decoder.Feed("\x1B", 1, 100 * kMs, out);
  EXPECT_EQ(decoder.deadline(), 100 * kMs + KeyDecoder::kEscWaitNs);
  const std::string answers = "[?5u\x1B[?64;1c";
  decoder.Feed(answers.data(), answers.size(), 101 * kMs, out);
  EXPECT_TRUE(decoder.kitty_reply_seen());
  EXPECT_TRUE(decoder.attributes_seen());
  EXPECT_EQ(decoder.deadline(), -1);
  EXPECT_TRUE(out.empty());

  KeyDecoder plain;
  const std::string only_attributes = "\x1B[?62c";
  plain.Feed(only_attributes.data(), only_attributes.size(), 0, out);
  EXPECT_FALSE(plain.kitty_reply_seen());
  EXPECT_TRUE(plain.attributes_seen());
}

// While the answers are awaited, a lone ESC waits long enough for a late
// answer's rest; once the last answer is in, or the wait for them is over,
// the short wait applies again.
TEST(TerminalKeys, ALoneEscWaitsLongerWhileAnswersAreAwaited) {
  KeyDecoder decoder;
  std::vector<KeyAction> out;
  decoder.AwaitAnswersUntil(2000 * kMs);
  decoder.Feed("\x1B", 1, 400 * kMs, out);
  EXPECT_EQ(decoder.deadline(), 400 * kMs + KeyDecoder::kAnswerEscWaitNs);
  decoder.Expire(420 * kMs, out);
  EXPECT_TRUE(out.empty()) << "taken for Esc 20 ms after it came";
  const std::string rest = "[6;20;10t\x1B[?62;22c";
  decoder.Feed(rest.data(), rest.size(), 420 * kMs, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(decoder.answers().cell_width, 10);
  EXPECT_TRUE(decoder.attributes_seen());
  // The answers are in: Esc is Esc after the short wait.
  decoder.Feed("\x1B", 1, 500 * kMs, out);
  EXPECT_EQ(decoder.deadline(), 500 * kMs + KeyDecoder::kEscWaitNs);
  decoder.Expire(500 * kMs + KeyDecoder::kEscWaitNs, out);
  EXPECT_EQ(out.size(), 1u);
  // A terminal that never answers: once the wait for answers is over.
  KeyDecoder silent;
  silent.AwaitAnswersUntil(2000 * kMs);
  silent.Feed("\x1B", 1, 2500 * kMs, out);
  EXPECT_EQ(silent.deadline(), 2500 * kMs + KeyDecoder::kEscWaitNs);
}

// Codes sent to the keyboard in batches, each batch at one moment, with a
// program that reads port 60h between the batches.
struct KeyboardRun {
  std::vector<uint8_t> port;  // port 60h just after each batch
  std::vector<uint8_t> type_ahead;
};

std::vector<pc::Nanoseconds> g_read_times;
std::vector<uint8_t> g_port_reads;

KeyboardRun RunBatches(const std::vector<std::vector<uint8_t>>& batches) {
  pc::MachineConfig config;
  g_read_times.clear();
  g_port_reads.clear();
  for (size_t i = 0; i < batches.size(); ++i) {
    const pc::Nanoseconds at = static_cast<pc::Nanoseconds>(i + 1) * kMs;
    for (const uint8_t code : batches[i])
      config.keys.push_back({at, code});
    g_read_times.push_back(at + kMs / 2);
  }
  pc::BufferSink out;
  pc::Machine machine(config, out);
  machine.Run(+[] {
    for (const pc::Nanoseconds at : g_read_times) {
      while (pc::CurrentMachine().now() < at)
        pc::PortIn(0x3DA);
      g_port_reads.push_back(pc::PortIn(0x60));
    }
    pc::Exit(0);
  });
  return {g_port_reads, machine.type_ahead()};
}

TEST(TerminalKeys, KeepingWhatTheKeyboardTakesKeepsThePresses) {
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
    size_t room;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"nothing", {}, 15, {}},
      {"one tap's press", {0x1E}, 15, {0x1E}},
      {"a press then its release", {0x1E, 0x9E}, 15, {0x1E, 0x9E}},
      {"shift, E0 and releases only leave the last", {0x2A, 0xE0, 0xC8, 0xAA}, 15, {0xAA}},
      {"presses up to the room, then the last",
       {0x02, 0x03, 0x04, 0x05, 0x85},
       2,
       {0x02, 0x03, 0x85}},
      {"a full buffer keeps only the last", {0x1E, 0x1F, 0x20}, 0, {0x20}},
      {"the last press that fits is also the last", {0x9E, 0x1E}, 1, {0x1E}},
      {"an extended key's E0 goes", {0xE0, 0x48}, 15, {0x48}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> codes = c.codes;
    terminal::KeepWhatTheKeyboardTakes(codes, c.room);
    EXPECT_EQ(codes, c.expected) << c.name;
  }
}

// The machine cannot tell the kept codes from all of them: random batches
// of presses, releases, shifts and prefixes, large and small, before and
// after the BIOS buffer fills.
TEST(TerminalKeys, KeepingWhatTheKeyboardTakesLeavesTheMachineAsAllCodesDo) {
  std::mt19937 random(15);
  const uint8_t kinds[] = {0x1E, 0x9E, 0x2A, 0xAA, 0xE0, 0x48, 0xC8, 0x01, 0x81, 0x1D, 0x39};
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<uint8_t>> all;
    std::vector<std::vector<uint8_t>> kept;
    size_t typed = 0;
    const int batches = std::uniform_int_distribution<int>(1, 12)(random);
    for (int b = 0; b < batches; ++b) {
      std::vector<uint8_t> batch(
          static_cast<size_t>(std::uniform_int_distribution<int>(0, b % 3 == 0 ? 200 : 6)(random)));
      for (uint8_t& code : batch)
        code = kinds[std::uniform_int_distribution<size_t>(0, std::size(kinds) - 1)(random)];
      std::vector<uint8_t> reduced = batch;
      terminal::KeepWhatTheKeyboardTakes(reduced, pc::kTypeAheadKeys - typed);
      ASSERT_LE(reduced.size(), pc::kTypeAheadKeys - typed + 1);
      typed = std::min(pc::kTypeAheadKeys,
                       typed + static_cast<size_t>(
                                   std::count_if(batch.begin(), batch.end(), pc::TypesIntoBuffer)));
      all.push_back(batch);
      kept.push_back(reduced);
    }
    const KeyboardRun expected = RunBatches(all);
    const KeyboardRun got = RunBatches(kept);
    EXPECT_EQ(got.port, expected.port) << "round " << round;
    EXPECT_EQ(got.type_ahead, expected.type_ahead) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// The program in a tmux pane.

using testing_support::MakeTempDir;
using testing_support::RunProcess;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// Polls `done` until it holds or `seconds` of wall time have passed.
bool WaitFor(const std::function<bool()>& done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One cell of a captured pane, with the colours its SGR attributes gave it.
struct Colour {
  bool set = false;
  uint32_t rgb = 0;  // 0xRRGGBB, palette colours converted
  bool palette = false;
};
struct Cell {
  std::string text;
  Colour fg, bg;
};
using Grid = std::vector<std::vector<Cell>>;

uint32_t Xterm256(int n) {
  static const uint32_t kBase[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                     0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                     0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (n < 16)
    return kBase[n];
  if (n < 232) {
    static const uint32_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return kLevels[n / 36] << 16 | kLevels[n / 6 % 6] << 8 | kLevels[n % 6];
  }
  const uint32_t grey = static_cast<uint32_t>(8 + 10 * (n - 232));
  return grey << 16 | grey << 8 | grey;
}

// Parses `tmux capture-pane -e -p`: SGR sequences and UTF-8 characters,
// one character a cell. Colours carry on from one line to the next, as
// tmux sends only their changes.
Grid ParseCapture(const std::string& capture) {
  Grid grid;
  std::istringstream lines(capture);
  std::string line;
  Colour fg, bg;
  while (std::getline(lines, line)) {
    std::vector<Cell>& row = grid.emplace_back();
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1B' && i + 1 < line.size() && line[i + 1] == '[') {
        const size_t end = line.find_first_of("ABCDEFGHJKSTfmnsu", i + 2);
        if (end == std::string::npos)
          break;
        if (line[end] == 'm') {
          std::vector<int> p;
          std::istringstream params(line.substr(i + 2, end - i - 2));
          std::string part;
          while (std::getline(params, part, ';'))
            p.push_back(part.empty() ? 0 : std::stoi(part));
          if (p.empty())
            p.push_back(0);
          for (size_t k = 0; k < p.size(); ++k) {
            if ((p[k] == 38 || p[k] == 48) && k + 1 < p.size()) {
              Colour c;
              c.set = true;
              if (p[k + 1] == 2 && k + 4 < p.size()) {
                c.rgb = static_cast<uint32_t>(p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4]);
              } else if (p[k + 1] == 5 && k + 2 < p.size()) {
                c.rgb = Xterm256(p[k + 2]);
                c.palette = true;
              }
              (p[k] == 38 ? fg : bg) = c;
              k += p[k + 1] == 2 ? 4 : 2;
            } else if (p[k] == 0) {
              fg = bg = Colour{};
            } else if (p[k] == 39) {
              fg = Colour{};
            } else if (p[k] == 49) {
              bg = Colour{};
            } else if (p[k] >= 30 && p[k] <= 37) {
              fg = Colour{true, Xterm256(p[k] - 30), true};
            } else if (p[k] >= 90 && p[k] <= 97) {
              fg = Colour{true, Xterm256(p[k] - 90 + 8), true};
            } else if (p[k] >= 40 && p[k] <= 47) {
              bg = Colour{true, Xterm256(p[k] - 40), true};
            } else if (p[k] >= 100 && p[k] <= 107) {
              bg = Colour{true, Xterm256(p[k] - 100 + 8), true};
            }
          }
        }
        i = end + 1;
        continue;
      }
      size_t length = 1;
      const auto lead = static_cast<uint8_t>(line[i]);
      if (lead >= 0xF0)
        length = 4;
      else if (lead >= 0xE0)
        length = 3;
      else if (lead >= 0xC0)
        length = 2;
      row.push_back({line.substr(i, length), fg, bg});
      i += length;
    }
  }
  return grid;
}

// The colour of a cell's upper half, or of its character: the
// foreground, but for a space (a cell of one colour), which shows only its
// background.
const Colour& Ink(const Cell& cell) {
  return cell.text == " " ? cell.bg : cell.fg;
}

int Brightness(const Colour& c) {
  if (!c.set)
    return 0;
  return static_cast<int>(std::max({c.rgb >> 16 & 0xFF, c.rgb >> 8 & 0xFF, c.rgb & 0xFF}));
}

bool Grey(const Colour& c) {
  return c.set && (c.rgb >> 16 & 0xFF) == (c.rgb & 0xFF) && (c.rgb >> 8 & 0xFF) == (c.rgb & 0xFF);
}

// The cells drawn in colour (half blocks, and the text drawn as characters
// among them): their bounding box, and whether they fill it.
struct Box {
  int left = -1, top = -1, columns = 0, rows = 0;
  bool solid = false;
  bool operator==(const Box& o) const {
    return left == o.left && top == o.top && columns == o.columns && rows == o.rows;
  }
  bool operator!=(const Box& o) const { return !(*this == o); }
};

Box ColouredBox(const Grid& grid) {
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1, count = 0;
  for (size_t y = 0; y < grid.size(); ++y) {
    for (size_t x = 0; x < grid[y].size(); ++x) {
      const Cell& cell = grid[y][x];
      // A half block, or a space (a cell of one colour, written or erased).
      if (!cell.bg.set)
        continue;
      ++count;
      left = std::min(left, static_cast<int>(x));
      right = std::max(right, static_cast<int>(x));
      top = std::min(top, static_cast<int>(y));
      bottom = std::max(bottom, static_cast<int>(y));
    }
  }
  Box box;
  if (count == 0)
    return box;
  box = {left, top, right - left + 1, bottom - top + 1, false};
  box.solid = count == box.columns * box.rows;
  return box;
}

std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << b.columns << "x" << b.rows << " at column " << b.left << ", row " << b.top
            << (b.solid ? "" : " (with gaps)");
}

struct PaneOptions {
  int columns = 80;
  int rows = 25;
  bool true_colour = true;  // COLORTERM=truecolor, else no COLORTERM
  bool dumb = false;
  bool stdout_to_file = true;
  const char* term = nullptr;    // TERM, when not tmux's own
  const char* before = nullptr;  // a line the script prints before the program
};

// tmux keeps the cells an erase coloured (where the program's TERM says
// its terminal erases in the background colour) but leaves them out of
// capture-pane; a client attached from a second tmux server draws them,
// and that server's capture has them. Panes whose TERM is not tmux's own
// are read through such a viewer.

// A tmux server of the test's own with one pane, where a bash script with
// job control runs farewell between two `stty -a`, then prints AFTER and
// keeps the pane open. Files in the test's directory: before, after, out
// (standard output, when redirected), pid, status; stopped (`stty -a`
// while the program is suspended), written before the script waits for
// the file resume and brings the program back with fg.
class Pane {
 public:
  explicit Pane(const PaneOptions& options) : dir_(MakeTempDir()), options_(options) {
    std::ofstream script(dir_ + "/run.sh");
    script << "set -m\ncd '" << dir_ << "'\nulimit -c 0\n";
    script << (options.true_colour ? "export COLORTERM=truecolor\n" : "unset COLORTERM\n");
    if (options.dumb)
      script << "export TERM=dumb\n";
    else if (options.term != nullptr)
      script << "export TERM=" << options.term << "\n";
    if (options.before != nullptr)
      script << "echo '" << options.before << "'\n";
    script << "stty -a > before\n"
           << "sh -c 'echo $$ > pid.tmp && mv pid.tmp pid && exec env FAREWELL_DISPLAY=terminal "
              "\"$0\"' '"
           << kFarewellBin << "'" << (options.stdout_to_file ? " > out" : "") << "\n"
           << "st=$?\n"
           << "while [ $st -eq 148 ]; do\n"
           << "  stty -a > stopped.tmp && mv stopped.tmp stopped\n"
           << "  while [ ! -e resume ]; do sleep 0.02; done\n"
           << "  rm -f resume stopped\n"
           << "  fg > /dev/null; st=$?\n"
           << "done\n"
           << "stty -a > after\n"
           << "printf AFTER\n"
           << "echo $st > status.tmp && mv status.tmp status\n"
           << "exec sleep 600\n";
    script.close();
    // No status line, so that a client of the pane's size sees it all.
    Tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(options.columns), "-y",
          std::to_string(options.rows), "bash --norc --noprofile " + dir_ + "/run.sh", ";", "set",
          "-g", "status", "off"});
    if (options.term != nullptr && !options.dumb) {
      Viewer({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(options.columns), "-y",
              std::to_string(options.rows),
              "TERM=tmux-256color exec /usr/bin/tmux -S " + dir_ + "/tmux.sock attach", ";", "set",
              "-g", "status", "off"});
    }
  }
  ~Pane() {
    if (options_.term != nullptr && !options_.dumb)
      Viewer({"kill-server"});
    Tmux({"kill-server"});
    RunProcess({"/bin/rm", "-rf", dir_});
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  std::string Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/tmux", "-S", dir_ + "/tmux.sock"});
    return RunProcess(args).out;
  }
  std::string Viewer(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/tmux", "-S", dir_ + "/viewer.sock"});
    return RunProcess(args).out;
  }
  std::string Capture() const {
    if (options_.term != nullptr && !options_.dumb)
      return Viewer({"capture-pane", "-e", "-p", "-N"});
    return Tmux({"capture-pane", "-e", "-p", "-N"});
  }
  std::string PlainCapture() const { return Tmux({"capture-pane", "-p"}); }
  Grid CaptureGrid() const { return ParseCapture(Capture()); }
  std::string Format(const std::string& format) const {
    std::string value = Tmux({"display-message", "-p", format});
    while (!value.empty() && value.back() == '\n')
      value.pop_back();
    return value;
  }
  bool AltScreen() const { return Format("#{alternate_on}") == "1"; }
  bool CursorShown() const { return Format("#{cursor_flag}") == "1"; }
  void Keys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
  }
  void Resize(int columns, int rows) const {
    Tmux({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }

  std::string File(const std::string& name) const { return ReadFile(dir_ + "/" + name); }
  bool Has(const std::string& name) const { return Exists(dir_ + "/" + name); }
  void Touch(const std::string& name) const { std::ofstream(dir_ + "/" + name).put('\n'); }
  pid_t Pid() const { return static_cast<pid_t>(std::stoi(File("pid"))); }
  void Signal(int signal_number) const { ::kill(Pid(), signal_number); }

  bool WaitEnd(double seconds = 10) const {
    return WaitFor([&] { return Has("status"); }, seconds);
  }
  int Status() const { return std::stoi(File("status")); }

  // Waits for the panel: the portrait drawn in grey in the picture's left
  // half, in a box of `expected` (when given), with every cell of the box
  // drawn when `whole` (a capture may catch the terminal halfway through a
  // frame).
  bool WaitPanel(Box* box, std::optional<Box> expected = std::nullopt, bool whole = false) const {
    return WaitFor([&] {
      if (!AltScreen())
        return false;
      const Grid grid = CaptureGrid();
      *box = ColouredBox(grid);
      if (box->columns == 0 || (expected && !(*box == *expected)) || (whole && !box->solid))
        return false;
      const Cell& portrait = grid[static_cast<size_t>(box->top + box->rows / 2)]
                                 [static_cast<size_t>(box->left + box->columns / 4)];
      return Grey(Ink(portrait)) && Brightness(Ink(portrait)) > 20;
    });
  }

  // The cells of the text AFTER the script printed once farewell was done
  // carry no colours.
  bool AfterTextUncoloured() const {
    const Grid grid = CaptureGrid();
    for (const auto& row : grid) {
      std::string text;
      for (const Cell& c : row)
        text += c.text;
      const size_t at = text.find("AFTER");
      if (at == std::string::npos)
        continue;
      for (size_t i = at; i < at + 5; ++i) {
        if (row[i].fg.set || row[i].bg.set)
          return false;
      }
      return true;
    }
    return false;
  }

 private:
  std::string dir_;
  PaneOptions options_;
};

// Everything that says the terminal is as it was found.
void ExpectTerminalRestored(const Pane& pane) {
  ASSERT_TRUE(pane.Has("before") && pane.Has("after"));
  EXPECT_EQ(pane.File("after"), pane.File("before")) << "stty -a differs";
  EXPECT_FALSE(pane.AltScreen()) << "still on the alternate screen";
  EXPECT_TRUE(pane.CursorShown()) << "the cursor is hidden";
  EXPECT_TRUE(pane.AfterTextUncoloured()) << pane.Capture();
}

struct SizeCase {
  const char* name;
  PaneOptions options;
  Box expected;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalPanel : public ::testing::TestWithParam<SizeCase> {};

// The credits beside the portrait: lit cells in the picture's right half,
// in a colour of their own.
int CreditCells(const Grid& grid, const Box& box) {
  int credits = 0;
  for (int y = box.top; y < box.top + box.rows && y < static_cast<int>(grid.size()); ++y) {
    const auto& row = grid[static_cast<size_t>(y)];
    for (int x = box.left + box.columns / 2 + 2;
         x < box.left + box.columns && x < static_cast<int>(row.size()); ++x) {
      const Cell& cell = row[static_cast<size_t>(x)];
      if (Brightness(Ink(cell)) > 40 && !Grey(Ink(cell)))
        ++credits;
    }
  }
  return credits;
}

TEST_P(TerminalPanel, DrawnAsColourCellsAtFourThreeCentred) {
  const SizeCase& c = GetParam();
  Pane pane(c.options);
  Box box;
  // Every cell of the box drawn, once the terminal has taken the frame.
  ASSERT_TRUE(pane.WaitPanel(&box, c.expected, true)) << "box " << box << "\n" << pane.Capture();
  // The credits are written after the portrait: wait for them too.
  Grid grid;
  ASSERT_TRUE(WaitFor([&] {
    grid = pane.CaptureGrid();
    return ColouredBox(grid) == box && CreditCells(grid, box) > 20;
  })) << "credits "
      << CreditCells(grid, box) << "\n"
      << pane.Capture();
  // The colours the terminal's kind has: 24-bit with COLORTERM, else as
  // many as its terminfo entry says (tmux-256color: 256; xterm: 8, so the
  // 16 standard ones).
  const std::string capture = pane.Capture();
  const bool sixteen = c.options.term != nullptr && std::string(c.options.term) == "xterm";
  if (c.options.true_colour) {
    EXPECT_NE(capture.find("\x1B[48;2;"), std::string::npos);
  } else if (sixteen) {
    EXPECT_EQ(capture.find("8;5;"), std::string::npos);
    EXPECT_EQ(capture.find("8;2;"), std::string::npos);
    EXPECT_TRUE(capture.find("\x1B[3") != std::string::npos ||
                capture.find("\x1B[9") != std::string::npos);
  } else {
    EXPECT_NE(capture.find("\x1B[48;5;"), std::string::npos);
    EXPECT_EQ(capture.find("\x1B[48;2;"), std::string::npos);
  }
  // The bottom right corner is background.
  const Cell& corner = grid[static_cast<size_t>(box.top + box.rows - 1)]
                           [static_cast<size_t>(box.left + box.columns - 1)];
  EXPECT_EQ(Brightness(Ink(corner)) + Brightness(corner.bg), 0);
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitEnd());
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(pane.File("out"), kFarewell);
  ExpectTerminalRestored(pane);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalPanel,
    ::testing::Values(
        SizeCase{"80x25", {80, 25, true}, {6, 0, 67, 25}},
        SizeCase{"100x30_256colours", {100, 30, false}, {10, 0, 80, 30}},
        SizeCase{"80x25_16colours_xterm", {80, 25, false, false, true, "xterm"}, {6, 0, 67, 25}},
        SizeCase{"60x40_tall", {60, 40, true}, {0, 9, 59, 22}},
        SizeCase{"120x25_wide", {120, 25, true}, {26, 0, 67, 25}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What each cell shows: the colours of its upper and lower half.
using Halves = std::vector<std::vector<std::pair<uint32_t, uint32_t>>>;
Halves CellHalves(const Grid& grid) {
  // The terminal's own colour apart from every colour drawn.
  const auto value = [](const Colour& c) { return c.set ? c.rgb : 0xFF000000u; };
  Halves halves;
  for (const auto& row : grid) {
    auto& out = halves.emplace_back();
    for (const Cell& cell : row) {
      const uint32_t lower = value(cell.bg);
      out.emplace_back(value(Ink(cell)), lower);
    }
    // Cells past the last one drawn are the terminal's own.
    while (!out.empty() && out.back() == std::pair{0xFF000000u, 0xFF000000u})
      out.pop_back();
  }
  while (!halves.empty() && halves.back().empty())
    halves.pop_back();
  return halves;
}

// With TERM=xterm-256color (bce, ech, rep) the flat runs are erases in the
// background colour; with tmux's own (none of them) characters. tmux shows
// the same panel cell for cell either way: at 100x38 the picture leaves a
// column free (erases of n cells), at 80x30 it reaches the right edge
// (erases to the end of the line).
TEST(TerminalShow, ErasesInColourShowThePanelCellForCellAsCharactersDo) {
  for (const auto& [columns, rows] : {std::pair{100, 38}, std::pair{80, 30}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    PaneOptions plain_options{columns, rows, false};
    PaneOptions erasing_options = plain_options;
    erasing_options.term = "xterm-256color";
    Pane plain(plain_options);
    Pane erasing(erasing_options);
    Box box;
    ASSERT_TRUE(plain.WaitPanel(&box, std::nullopt, true)) << plain.Capture();
    ASSERT_TRUE(erasing.WaitPanel(&box, std::nullopt, true)) << erasing.Capture();
    // The panel holds for seconds once its credits are written: both panes
    // show it at once some time in that hold.
    Halves a;
    Halves b;
    EXPECT_TRUE(WaitFor([&] {
      a = CellHalves(plain.CaptureGrid());
      b = CellHalves(erasing.CaptureGrid());
      return a == b && CreditCells(plain.CaptureGrid(), box) > 20;
    })) << "tmux-256color:\n"
        << plain.Capture() << "\nxterm-256color:\n"
        << erasing.Capture();
    plain.Keys({"Escape"});
    erasing.Keys({"Escape"});
    ASSERT_TRUE(plain.WaitEnd());
    ASSERT_TRUE(erasing.WaitEnd());
    EXPECT_EQ(erasing.Status(), 0);
    ExpectTerminalRestored(erasing);
  }
}

struct WayOut {
  const char* name;
  std::function<void(const Pane&)> act;
  int status;
  std::string out;
};

void PrintTo(const WayOut& w, std::ostream* os) {
  *os << w.name;
}

class TerminalWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(TerminalWayOut, LeavesTheTerminalAsFound) {
  const WayOut& w = GetParam();
  Pane pane(PaneOptions{});
  Box box;
  ASSERT_TRUE(pane.WaitPanel(&box)) << pane.Capture();
  w.act(pane);
  ASSERT_TRUE(pane.WaitEnd()) << pane.Capture();
  EXPECT_EQ(pane.Status(), w.status);
  EXPECT_EQ(pane.File("out"), w.out);
  ExpectTerminalRestored(pane);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TerminalWayOut,
    ::testing::Values(
        WayOut{"Esc", [](const Pane& p) { p.Keys({"Escape"}); }, 0, kFarewell},
        WayOut{"CtrlC", [](const Pane& p) { p.Keys({"C-c"}); }, 255, ""},
        WayOut{"SIGINT", [](const Pane& p) { p.Signal(SIGINT); }, 255, ""},
        WayOut{"SIGTERM", [](const Pane& p) { p.Signal(SIGTERM); }, 128 + SIGTERM, ""},
        WayOut{"SIGHUP", [](const Pane& p) { p.Signal(SIGHUP); }, 128 + SIGHUP, ""},
        WayOut{"SIGQUIT", [](const Pane& p) { p.Signal(SIGQUIT); }, 128 + SIGQUIT, ""},
        WayOut{"SIGSEGV_crash", [](const Pane& p) { p.Signal(SIGSEGV); }, 128 + SIGSEGV, ""},
        // Every other signal whose default action ends the program.
        WayOut{"SIGUSR1", [](const Pane& p) { p.Signal(SIGUSR1); }, 128 + SIGUSR1, ""},
        WayOut{"SIGUSR2", [](const Pane& p) { p.Signal(SIGUSR2); }, 128 + SIGUSR2, ""},
        WayOut{"SIGALRM", [](const Pane& p) { p.Signal(SIGALRM); }, 128 + SIGALRM, ""},
        WayOut{"SIGPROF", [](const Pane& p) { p.Signal(SIGPROF); }, 128 + SIGPROF, ""},
        WayOut{"SIGVTALRM", [](const Pane& p) { p.Signal(SIGVTALRM); }, 128 + SIGVTALRM, ""},
        WayOut{"SIGPWR", [](const Pane& p) { p.Signal(SIGPWR); }, 128 + SIGPWR, ""},
        WayOut{"SIGSYS", [](const Pane& p) { p.Signal(SIGSYS); }, 128 + SIGSYS, ""},
        WayOut{"SIGTRAP", [](const Pane& p) { p.Signal(SIGTRAP); }, 128 + SIGTRAP, ""},
        WayOut{"SIGSTKFLT", [](const Pane& p) { p.Signal(SIGSTKFLT); }, 128 + SIGSTKFLT, ""},
        WayOut{"SIGXCPU", [](const Pane& p) { p.Signal(SIGXCPU); }, 128 + SIGXCPU, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TerminalShow, FullRunDrawsTheMessageThenTheFarewellWhereTheCursorWas) {
  PaneOptions options;
  options.stdout_to_file = false;  // the farewell lines on the terminal itself
  options.before = "the screen before the show";
  Pane pane(options);
  const auto start = std::chrono::steady_clock::now();
  Box box;
  ASSERT_TRUE(pane.WaitPanel(&box, Box{6, 0, 67, 25})) << pane.Capture();
  // The thank-you message near its brightest, once the credits have gone
  // (their first line is text row 2): lit cells on one row only, the
  // message's characters from the cell where its first glyph stands (x 64
  // of 320: column 13 of 67), the rest of the row as dark as the screen.
  // (A cell blends the glyphs' lit and unlit pixels: with the VGA's 8x8
  // glyphs the brightest cell of the message at grey 49 is about 138.)
  Grid grid;
  auto brightest_in_row = [&](int row) {
    int brightest = 0;
    for (const Cell& cell : grid[static_cast<size_t>(box.top + row)])
      brightest = std::max({brightest, Brightness(Ink(cell)), Brightness(cell.bg)});
    return brightest;
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        grid = pane.CaptureGrid();
        return ColouredBox(grid) == box && brightest_in_row(2) < 20 && brightest_in_row(11) >= 120;
      },
      20))
      << pane.Capture();
  int first = INT32_MAX, last = -1;
  std::vector<int> lit_rows;
  for (int y = box.top; y < box.top + box.rows; ++y) {
    bool lit = false;
    for (int x = box.left; x < box.left + box.columns; ++x) {
      const Cell& cell = grid[static_cast<size_t>(y)][static_cast<size_t>(x)];
      if (std::max(Brightness(Ink(cell)), Brightness(cell.bg)) > 40) {
        lit = true;
        first = std::min(first, x - box.left);
        last = std::max(last, x - box.left);
      }
    }
    if (lit)
      lit_rows.push_back(y - box.top);
  }
  EXPECT_EQ(lit_rows, std::vector<int>{11}) << "the message's text row, 88..95 of 200";
  EXPECT_EQ(first, 13);
  std::string message;
  for (int x = first; x <= last; ++x)
    message += grid[static_cast<size_t>(box.top + 11)][static_cast<size_t>(box.left + x)].text;
  EXPECT_EQ(message, "Thank You for using ZQ !");

  ASSERT_TRUE(pane.WaitEnd(30)) << pane.Capture();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 11.0) << "the show keeps the pace of its 12.2 virtual seconds";
  EXPECT_EQ(pane.Status(), 0);
  // The screen as the user had it, and where the cursor stood the show's
  // lines as DOS prints them: the empty line, the farewell line, then what
  // the script printed next.
  std::istringstream lines(pane.PlainCapture());
  std::string line0, line1, line2, line3;
  std::getline(lines, line0);
  std::getline(lines, line1);
  std::getline(lines, line2);
  std::getline(lines, line3);
  EXPECT_EQ(line0, "the screen before the show");
  EXPECT_EQ(line1, "");
  EXPECT_EQ(line2, "  Tolmerix");
  EXPECT_EQ(line3, "AFTER");
  ExpectTerminalRestored(pane);
}

// The credits and the thank-you message as tmux shows them, where the
// half-block picture is too coarse for their glyphs: text, one character a
// cell, from the cell where each line's first glyph stands.
struct ReadableCase {
  const char* name;
  int columns, rows;
  std::vector<int> credit_rows;  // of the pane
  int credit_column;
  int thanks_row;
  int thanks_column;
};

void PrintTo(const ReadableCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalReadableText : public ::testing::TestWithParam<ReadableCase> {};

// Where `line` stands in a plain capture: its row and column (in
// characters), or -1, -1.
std::pair<int, int> Find(const std::string& capture, const std::string& line) {
  std::istringstream lines(capture);
  std::string text;
  for (int row = 0; std::getline(lines, text); ++row) {
    const size_t at = text.find(line);
    if (at == std::string::npos)
      continue;
    int column = 0;  // characters before it, of one to three bytes
    for (size_t i = 0; i < at; ++i)
      column += (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80;
    return {row, column};
  }
  return {-1, -1};
}

TEST_P(TerminalReadableText, CreditsAndThanksReadBackAsTheirLines) {
  const ReadableCase& c = GetParam();
  PaneOptions options;
  options.columns = c.columns;
  options.rows = c.rows;
  Pane pane(options);
  const std::vector<std::string> credits = {
      "I'm Dorvan Halm",     "I want to send",    "a BIG thanks to", "WUM,",
      "T\xC3\xA9vor Brunk,", "DJ Rilbar, Glimph", "and K-Vos for",   "supporting me !"};
  std::string capture;
  std::vector<int> rows;
  std::vector<int> columns;
  ASSERT_TRUE(WaitFor([&] {
    capture = pane.PlainCapture();
    rows.clear();
    columns.clear();
    for (const std::string& line : credits) {
      const auto [row, column] = Find(capture, line);
      rows.push_back(row);
      columns.push_back(column);
    }
    return rows == c.credit_rows;
  })) << capture;
  EXPECT_EQ(columns, std::vector<int>(credits.size(), c.credit_column)) << capture;
  ASSERT_TRUE(WaitFor(
      [&] {
        capture = pane.PlainCapture();
        return Find(capture, "Thank You for using ZQ !").first >= 0;
      },
      20))
      << capture;
  EXPECT_EQ(Find(capture, "Thank You for using ZQ !"),
            std::make_pair(c.thanks_row, c.thanks_column))
      << capture;
  EXPECT_EQ(Find(capture, "I'm").first, -1) << "the credits are gone\n" << capture;
  ASSERT_TRUE(pane.WaitEnd(30)) << pane.Capture();
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(pane.File("out"), kFarewell);
  ExpectTerminalRestored(pane);
}

// 100x38: the picture 99 x 37 cells from column 0; 80x25: 67 x 25 from
// column 6. Text row n of mode 13h goes to the cell row that holds its
// glyphs' middle, its first glyph to the nearest cell.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalReadableText,
    ::testing::Values(ReadableCase{"100x38", 100, 38, {3, 11, 13, 16, 19, 22, 25, 28}, 52, 16, 20},
                      ReadableCase{"80x25", 80, 25, {2, 7, 9, 11, 13, 15, 17, 19}, 41, 11, 19}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TerminalShow, ResizeMidShowRefitsThePicture) {
  Pane pane(PaneOptions{});
  Box box;
  ASSERT_TRUE(pane.WaitPanel(&box, Box{6, 0, 67, 25})) << pane.Capture();
  pane.Resize(100, 30);
  ASSERT_TRUE(pane.WaitPanel(&box, Box{10, 0, 80, 30}, true)) << "box " << box << "\n"
                                                              << pane.Capture();
  pane.Resize(40, 30);
  ASSERT_TRUE(pane.WaitPanel(&box, Box{0, 7, 40, 15})) << "box " << box << "\n" << pane.Capture();
  // Too narrow for a picture: nothing drawn, and the show goes on.
  pane.Resize(2, 10);
  ASSERT_TRUE(WaitFor([&] { return ColouredBox(pane.CaptureGrid()).columns == 0; }))
      << pane.Capture();
  EXPECT_TRUE(pane.AltScreen());
  // Back to the size stty saw at the start.
  pane.Resize(80, 25);
  ASSERT_TRUE(pane.WaitPanel(&box, Box{6, 0, 67, 25})) << "box " << box << "\n" << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitEnd());
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(pane.File("out"), kFarewell);
  ExpectTerminalRestored(pane);
}

TEST(TerminalShow, ArrowKeysAndOtherSequencesAreNotTakenForEsc) {
  Pane pane(PaneOptions{});
  Box box;
  ASSERT_TRUE(pane.WaitPanel(&box)) << pane.Capture();
  pane.Keys({"Up", "Down", "Left", "Right", "F1", "F5", "Home", "PageUp", "M-x", "a", "Enter"});
  // Well past the wait that would make a lone ESC the Esc key.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(pane.Has("status")) << "the show ended";
  EXPECT_TRUE(pane.AltScreen());
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitEnd());
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(pane.File("out"), kFarewell);
  ExpectTerminalRestored(pane);
}

TEST(TerminalShow, CtrlZSuspendsWithTheTerminalRestoredAndRedrawsOnResume) {
  Pane pane(PaneOptions{});
  Box box;
  ASSERT_TRUE(pane.WaitPanel(&box)) << pane.Capture();
  pane.Keys({"C-z"});
  ASSERT_TRUE(WaitFor([&] { return pane.Has("stopped"); })) << pane.Capture();
  EXPECT_EQ(pane.File("stopped"), pane.File("before")) << "stty -a while suspended";
  EXPECT_FALSE(pane.AltScreen());
  EXPECT_TRUE(pane.CursorShown());
  pane.Touch("resume");
  ASSERT_TRUE(pane.WaitPanel(&box, Box{6, 0, 67, 25})) << pane.Capture();
  pane.Keys({"Escape"});
  ASSERT_TRUE(pane.WaitEnd());
  EXPECT_EQ(pane.Status(), 0);
  EXPECT_EQ(pane.File("out"), kFarewell);
  ExpectTerminalRestored(pane);
}

// Gone or a zombie waiting for its parent.
bool ProcessEnded(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

TEST(TerminalShow, ClosedTerminalEndsTheProgram) {
  Pane pane(PaneOptions{});
  Box box;
  ASSERT_TRUE(pane.WaitPanel(&box)) << pane.Capture();
  const pid_t pid = pane.Pid();
  pane.Tmux({"kill-pane"});
  EXPECT_TRUE(WaitFor([&] { return ProcessEnded(pid); }, 5));
}

TEST(TerminalShow, DumbTerminalIsRefusedAsMonochromeAndSaysWhyInOneLine) {
  PaneOptions options;
  options.dumb = true;
  Pane pane(options);
  ASSERT_TRUE(pane.WaitEnd());
  EXPECT_EQ(pane.Status(), 1);
  EXPECT_EQ(pane.File("out"), "*** VGA Video Card not detected !\r\n");
  // Standard error, on the pane: the one line (joined where the pane
  // wrapped it).
  const std::string capture = pane.Tmux({"capture-pane", "-p", "-J"});
  EXPECT_NE(capture.find("farewell: no picture: TERM='dumb' is a terminal without colours or "
                         "cursor control; run it on a desktop or in a terminal, or record the "
                         "show with farewell-record --gif=farewell.gif"),
            std::string::npos)
      << capture;
  EXPECT_EQ(Count(capture, "farewell: "), 1u) << capture;
  EXPECT_EQ(ColouredBox(pane.CaptureGrid()).columns, 0) << pane.Capture();
  ExpectTerminalRestored(pane);
}

TEST(TerminalShow, WithoutControllingTerminalTheServiceIsUnsupported) {
  // setsid: a session of its own, with no controlling terminal.
  const auto result = RunProcess({"/usr/bin/setsid", "-w", kFarewellBin},
                                 testing_support::StdoutTo::kPipe, {"FAREWELL_DISPLAY=terminal"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "*** VGA Video Card not detected !\r\n");
}

// ---------------------------------------------------------------------------
// The program on a terminal of the test's own making (a pseudo-terminal
// whose other end the test reads and writes), for what tmux cannot show:
// the kitty keyboard protocol, and a terminal that answers no query.

struct TerminalKind {
  const char* name;
  bool answers_attributes;      // answers CSI c
  bool speaks_kitty;            // answers CSI ? u, then sends kitty key events
  bool kitty_graphics = false;  // answers the kitty graphics query OK
  bool sixel = false;           // says 4 among its attributes
  bool cell_size = false;       // answers CSI 16 t: cells of 10 x 20 pixels
  bool colour_255 = false;      // answers the OSC 4 query of palette entry 255
};

void PrintTo(const TerminalKind& k, std::ostream* os) {
  *os << k.name;
}

struct FakeOptions {
  TerminalKind kind{"legacy", true, false};
  std::string out_path;
  bool no_files = false;  // the program may not write to files (a file-size limit of 0)
  int columns = 80;
  int rows = 25;
  int width_px = 0;  // the pixel size the terminal's size reports (TIOCGWINSZ)
  int height_px = 0;
  std::vector<std::string> env;   // set for the program, after the defaults
  std::vector<std::string> args;  // farewell's options
  // How the terminal reads what the program writes: as fast as it comes,
  // at most this many bytes a second (a slow link), or not at all (a
  // terminal that has stopped reading).
  long bytes_per_second = 0;
  bool stalled = false;
  std::string program = kFarewellBin;  // the program run
  // A terminal that stops reading `stall_for` seconds long, from
  // `stall_from` seconds after the start (< 0: never).
  double stall_from = -1;
  double stall_for = 0;
  // Standard output on the terminal too (else out_path).
  bool stdout_on_terminal = false;
  // The answers to the queries come `answer_delay` seconds late, their
  // first byte (ESC) alone and the rest `answer_split` seconds after it.
  double answer_delay = 0;
  double answer_split = 0;
};

class FakeTerminal {
 public:
  // `no_files`: the program may not write to files at all (a file-size
  // limit of 0). An empty `out_path`: it starts with standard output closed.
  FakeTerminal(const TerminalKind& kind, const std::string& out_path, bool no_files = false)
      : FakeTerminal(Options(kind, out_path, no_files)) {}
  static FakeOptions Options(const TerminalKind& kind, const std::string& out_path, bool no_files) {
    FakeOptions options;
    options.kind = kind;
    options.out_path = out_path;
    options.no_files = no_files;
    return options;
  }
  explicit FakeTerminal(const FakeOptions& options) : options_(options) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("pseudo-terminal");
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.columns);
    size.ws_row = static_cast<unsigned short>(options.rows);
    size.ws_xpixel = static_cast<unsigned short>(options.width_px);
    size.ws_ypixel = static_cast<unsigned short>(options.height_px);
    ::ioctl(master_, TIOCSWINSZ, &size);
    ::tcgetattr(master_, &found_);
    const std::string slave = ::ptsname(master_);
    started_ = std::chrono::steady_clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const int fd = ::open(slave.c_str(), O_RDWR);
      ::ioctl(fd, TIOCSCTTY, 0);
      const int out = options.stdout_on_terminal ? ::dup(fd)
                      : options.out_path.empty()
                          ? -1
                          : ::open(options.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (options.no_files) {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
      }
      ::dup2(fd, 0);
      if (out >= 0)
        ::dup2(out, 1);
      else
        ::close(1);
      ::dup2(fd, 2);
      for (int i = 3; i < 256; ++i)
        ::close(i);
      ::setenv("FAREWELL_DISPLAY", "terminal", 1);
      ::setenv("TERM", "xterm-kitty", 1);
      ::setenv("COLORTERM", "truecolor", 1);
      for (const std::string& variable : options.env)
        ::putenv(const_cast<char*>(variable.c_str()));
      std::vector<char*> argv{const_cast<char*>(options.program.c_str())};
      for (const std::string& arg : options.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~FakeTerminal() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  // Everything the program wrote to the terminal so far.
  const std::string& shown() const { return shown_; }
  const termios& found() const { return found_; }
  int master() const { return master_; }
  pid_t pid() const { return pid_; }
  // Once the program has ended: its peak memory (wait4), and the time from
  // fork to its end.
  long peak_rss_kb() const { return peak_rss_kb_; }
  double seconds() const { return seconds_; }
  // Bytes of the flood the terminal has taken from the test so far.
  size_t flooded() const { return flooded_; }

  void Send(const std::string& bytes) {
    size_t sent = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sent < bytes.size() && std::chrono::steady_clock::now() < until) {
      const ssize_t n = ::write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 50);
    }
    ASSERT_EQ(sent, bytes.size());
  }

  // From now on, `text` typed over and over as fast as the terminal takes
  // it: `limit` bytes, or without end (0) until the program ends.
  void Flood(const std::string& text, size_t limit = 0) {
    flood_.clear();
    while (flood_.size() < 65536)
      flood_ += text;
    flood_limit_ = limit;
  }

  // Reads what the program writes, answering its queries (and typing the
  // flood), until `done` holds or `seconds` pass.
  bool ReadUntil(const std::function<bool(const std::string&)>& done, double seconds = 5) {
    return Until([&] { return done(shown_); }, seconds);
  }

  // The exit status (128 + signal when killed), reading on meanwhile.
  std::optional<int> Wait(double seconds = 5) {
    Until([&] { return Reaped(); }, seconds);
    Pump(0);
    return status_ >= 0 ? std::optional<int>(status_) : std::nullopt;
  }

  // Bytes the program has written that the terminal has not read.
  int Unread() const {
    int n = 0;
    ::ioctl(master_, FIONREAD, &n);
    return n;
  }

 private:
  bool Until(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      if (done())
        return true;
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero())
        return false;
      Pump(static_cast<int>(std::min<int64_t>(
          20, std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1)));
      Reaped();
    }
  }

  bool Reaped() {
    if (status_ >= 0)
      return true;
    int status = 0;
    rusage usage{};
    if (::wait4(pid_, &status, WNOHANG, &usage) != pid_)
      return false;
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    peak_rss_kb_ = usage.ru_maxrss;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  // How much the terminal may read now: everything, or what the link has
  // carried since the start.
  size_t Allowance() const {
    if (options_.stalled || Stalling())
      return 0;
    if (options_.bytes_per_second <= 0)
      return size_t{1} << 20;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double carried = elapsed * static_cast<double>(options_.bytes_per_second);
    return carried > static_cast<double>(read_) ? static_cast<size_t>(carried) - read_ : 0;
  }

  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  bool Stalling() const {
    const double elapsed = Elapsed();
    return options_.stall_from >= 0 && elapsed >= options_.stall_from &&
           elapsed < options_.stall_from + options_.stall_for;
  }

  // One wait of at most `timeout_ms` for the program's output or room for
  // the flood, and whatever it allows.
  void Pump(int timeout_ms) {
    if (Stalling())  // wakes when the stall ends
      timeout_ms = std::min(
          timeout_ms,
          static_cast<int>((options_.stall_from + options_.stall_for - Elapsed()) * 1000) + 1);
    if (!answer_.empty())  // and when an answer is due
      timeout_ms =
          std::min(timeout_ms, std::max(0, static_cast<int>((answer_at_ - Elapsed()) * 1000)));
    const size_t allowance = Allowance();
    const bool flooding =
        !flood_.empty() && status_ < 0 && (flood_limit_ == 0 || flooded_ < flood_limit_);
    pollfd p{master_, static_cast<short>((allowance > 0 ? POLLIN : 0) | (flooding ? POLLOUT : 0)),
             0};
    if (allowance == 0 && options_.bytes_per_second > 0 && !options_.stalled)
      timeout_ms = std::min(timeout_ms, 2);  // the link carries more soon
    ::poll(&p, 1, timeout_ms);
    // Everything the allowance lets through (a read gives at most what
    // the terminal's buffer holds, 4 KB).
    for (size_t left = (p.revents & POLLIN) != 0 ? allowance : 0; left > 0;) {
      char buffer[65536];
      const ssize_t n = ::read(master_, buffer, std::min(left, sizeof buffer));
      if (n <= 0)
        break;
      shown_.append(buffer, static_cast<size_t>(n));
      read_ += static_cast<size_t>(n);
      left -= static_cast<size_t>(n);
    }
    if ((p.revents & POLLOUT) != 0) {
      const size_t size =
          flood_limit_ == 0 ? flood_.size() : std::min(flood_.size(), flood_limit_ - flooded_);
      const ssize_t n = ::write(master_, flood_.data(), size);
      if (n > 0)
        flooded_ += static_cast<size_t>(n);
    }
    if (!answered_ && shown_.find("\x1B[c") != std::string::npos) {
      answered_ = true;
      std::string answer;
      if (options_.kind.kitty_graphics && shown_.find("\x1B_Gi=31,") != std::string::npos)
        answer += "\x1B_Gi=31;OK\x1B\\";
      if (options_.kind.cell_size && shown_.find("\x1B[16t") != std::string::npos)
        answer += "\x1B[6;20;10t";
      if (options_.kind.colour_255 && shown_.find("\x1B]4;255;?\x1B\\") != std::string::npos)
        answer += "\x1B]4;255;rgb:eeee/eeee/eeee\x1B\\";
      if (options_.kind.speaks_kitty)
        answer += "\x1B[?0u";
      if (options_.kind.answers_attributes)
        answer += options_.kind.sixel ? "\x1B[?63;1;2;4;6;9;15;22c" : "\x1B[?62;22c";
      answer_ = answer;
      answer_at_ = Elapsed() + options_.answer_delay;
    }
    if (!answer_.empty() && Elapsed() >= answer_at_) {
      if (options_.answer_split > 0 && answer_.size() > 1) {
        Send(answer_.substr(0, 1));
        answer_.erase(0, 1);
        answer_at_ = Elapsed() + options_.answer_split;
        options_.answer_split = 0;
      } else {
        Send(answer_);
        answer_.clear();
      }
    }
  }

  FakeOptions options_;
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  termios found_{};
  std::string shown_;
  size_t read_ = 0;
  bool answered_ = false;
  std::string answer_;  // still to be sent, at answer_at_
  double answer_at_ = 0;
  std::string flood_;
  size_t flood_limit_ = 0;
  size_t flooded_ = 0;
  std::chrono::steady_clock::time_point started_;
  double seconds_ = 0;
  long peak_rss_kb_ = 0;
};

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class TerminalKeyboard : public ::testing::TestWithParam<TerminalKind> {};

TEST_P(TerminalKeyboard, EscEndsTheShowAndEveryPushedModeIsPopped) {
  const TerminalKind& kind = GetParam();
  const std::string dir = MakeTempDir();
  FakeTerminal tty(kind, dir + "/out");
  // The panel is drawn, at once when the terminal answers its queries and
  // after a short wait when it answers none.
  ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) {
    return shown.find("\x1B[?1049h") != std::string::npos && CellsDrawn(shown) >= 67 * 25;
  })) << tty.shown().size();
  const std::string& shown = tty.shown();
  const size_t alt = shown.find("\x1B[?1049h");
  // During the show, the bytes go out without output processing.
  termios during{};
  ASSERT_EQ(::tcgetattr(tty.master(), &during), 0);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  EXPECT_NE(tty.found().c_oflag & OPOST, 0u) << "found with output processing";
  if (kind.speaks_kitty) {
    // Report event types and disambiguate, on the main screen and on the
    // alternate one, which keeps modes of its own.
    EXPECT_NE(shown.find("\x1B[>3u"), std::string::npos);
    EXPECT_EQ(shown.find("\x1B[>3u", alt), alt + 8);
    // A press alone is a held key: the hold sees 01h while it is down.
    tty.Send("\x1B[27u");
    ASSERT_TRUE(tty.ReadUntil(
        [](const std::string& s) { return s.find("\x1B[?1049l") != std::string::npos; }));
    tty.Send("\x1B[27;1:3u");
  } else {
    EXPECT_EQ(shown.find("\x1B[>"), std::string::npos) << "no keyboard protocol pushed";
    tty.Send("\x1B[A\x1B");  // an arrow, then Esc alone
  }
  const auto status = tty.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  EXPECT_EQ(Count(tty.shown(), "\x1B[>3u"), Count(tty.shown(), "\x1B[<u"));
  EXPECT_EQ(Count(tty.shown(), "\x1B[?1049h"), Count(tty.shown(), "\x1B[?1049l"));
  EXPECT_GT(tty.shown().rfind("\x1B[?25h"), tty.shown().rfind("\x1B[?25l")) << "cursor shown";
  termios now{};
  ASSERT_EQ(::tcgetattr(tty.master(), &now), 0);
  EXPECT_TRUE(SameMode(now, tty.found()));
  RunProcess({"/bin/rm", "-rf", dir});
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalKeyboard,
                         ::testing::Values(TerminalKind{"kitty_protocol", true, true},
                                           TerminalKind{"legacy", true, false},
                                           TerminalKind{"answers_nothing", false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Where terminfo promises at most 16 colours, the terminal is asked for
// its palette entry 255 within the wait at start: 256 colours where it
// tells it, the 16 (dithered) where it stays silent. Nobody else is asked.
struct ColourQueryCase {
  const char* name;
  TerminalKind kind;
  const char* term;
  const char* colorterm;
  bool asked;
  const char* colours;  // "256", "16", "console" or "24-bit"
};

void PrintTo(const ColourQueryCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalColourQuery : public ::testing::TestWithParam<ColourQueryCase> {};

TEST_P(TerminalColourQuery, TwoHundredFiftySixColoursWhereTheTerminalTellsColour255) {
  const ColourQueryCase& c = GetParam();
  const std::string dir = MakeTempDir();
  FakeOptions options;
  options.kind = c.kind;
  options.out_path = dir + "/out";
  options.env = {std::string("TERM=") + c.term, std::string("COLORTERM=") + c.colorterm};
  FakeTerminal tty(options);
  ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) { return CellsDrawn(shown) >= 67 * 25; }))
      << tty.shown().size();
  const std::string& shown = tty.shown();
  const size_t picture = shown.find("\x1B[?1049h");
  ASSERT_NE(picture, std::string::npos);
  EXPECT_EQ(shown.find("\x1B]4;255;?") != std::string::npos, c.asked);
  const std::string frames = shown.substr(picture);
  const bool indexed = frames.find("\x1B[48;5;") != std::string::npos;
  const bool direct = frames.find("\x1B[48;2;") != std::string::npos;
  const bool sixteen = frames.find("\x1B[4") != std::string::npos &&
                       (frames.find("\x1B[100m") != std::string::npos ||
                        frames.find("\x1B[40m") != std::string::npos);
  const bool intensity = frames.find("\x1B[22;3") != std::string::npos;
  const std::string colours = c.colours;
  EXPECT_EQ(indexed, colours == "256");
  EXPECT_EQ(direct, colours == "24-bit");
  EXPECT_EQ(sixteen, colours == "16" || colours == "console");
  EXPECT_EQ(intensity, colours == "console");
  if (colours == "console") {
    for (int n = 0; n < 8; ++n)
      EXPECT_EQ(frames.find("\x1B[10" + std::to_string(n) + "m"), std::string::npos)
          << "no bright background";
  }
  tty.Send("\x1B");
  const auto status = tty.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  RunProcess({"/bin/rm", "-rf", dir});
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalColourQuery,
    ::testing::Values(
        ColourQueryCase{"xterm_tells_colour_255",
                        {"xterm", true, false, false, false, false, true},
                        "xterm",
                        "",
                        true,
                        "256"},
        ColourQueryCase{
            "xterm_silent_on_colour_255", {"xterm", true, false}, "xterm", "", true, "16"},
        ColourQueryCase{
            "screen_silent_on_colour_255", {"screen", true, false}, "screen", "", true, "16"},
        ColourQueryCase{"answers_nothing", {"nothing", false, false}, "xterm", "", true, "16"},
        ColourQueryCase{"terminfo_256_not_asked",
                        {"xterm-256color", true, false, false, false, false, true},
                        "xterm-256color",
                        "",
                        false,
                        "256"},
        ColourQueryCase{"truecolor_not_asked",
                        {"kitty", true, false, false, false, false, true},
                        "xterm",
                        "truecolor",
                        false,
                        "24-bit"},
        ColourQueryCase{"linux_console_not_asked",
                        {"linux", true, false, false, false, false, true},
                        "linux",
                        "",
                        false,
                        "console"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// On a desktop (a display named) whose window host cannot be loaded, the
// show plays in the terminal after one line on standard error that says
// why there is no window.
TEST(TerminalShow, ABrokenWindowHostOnADesktopIsSaidInOneLine) {
  const std::string dir = MakeTempDir();
  FakeOptions options;
  options.program = dir + "/farewell";
  RunProcess({"/bin/cp", kFarewellBin, options.program});
  {
    std::ofstream module(dir + "/farewell-window.so");
    module << "not a module\n";
  }
  options.out_path = dir + "/out";
  options.env = {"FAREWELL_DISPLAY=", "DISPLAY=:1999"};
  FakeTerminal tty(options);
  // The panel drawn: the first hold, where Esc is taken.
  ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) {
    return shown.find("\x1B[?1049h") != std::string::npos && CellsDrawn(shown) >= 67 * 25;
  })) << tty.shown().size();
  const std::string line = "farewell: no window: the window host " + dir +
                           "/farewell-window.so is not a shared library\r\n";
  EXPECT_EQ(tty.shown().find(line), 0u) << tty.shown().substr(0, 200);
  EXPECT_EQ(Count(tty.shown(), "farewell: "), 1u);
  // Esc once the panel stands, in the first hold: an Esc that comes and
  // goes before the hold begins is lost, as on the PC.
  ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) { return CellsDrawn(shown) >= 67 * 25; }));
  tty.Send("\x1B");
  EXPECT_EQ(tty.Wait(), std::optional<int>(0));
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  RunProcess({"/bin/rm", "-rf", dir});
}

// However the show ends in the terminal, every synchronized update the
// host opens it closes once, and the main screen it goes back to is
// cleared of nothing: the user's screenful stays in the scrollback.
struct EndCase {
  const char* name;
  TerminalKind kind;
  bool esc;  // Esc once the panel stands; else the whole show
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(TerminalEnd, EverySynchronizedUpdateClosedOnceAndTheMainScreenNotCleared) {
  const EndCase& c = GetParam();
  const std::string dir = MakeTempDir();
  FakeTerminal tty(c.kind, dir + "/out");
  ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) {
    return shown.find("\x1B[?1049h") != std::string::npos &&
           shown.find("\x1B[?2026l") != std::string::npos;
  })) << tty.shown().size();
  if (c.esc) {
    // The panel's picture sent: the first hold is near.
    ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) {
      return shown.find("Dorvan") != std::string::npos || CellsDrawn(shown) >= 67 * 25 ||
             shown.find("\x1BP") != std::string::npos || shown.find("\x1B_G") != std::string::npos;
    }));
    tty.Send("\x1B");
  }
  // (An Esc that comes before the hold is lost, as on the PC: the show
  // then ends by itself, the same way.)
  const auto status = tty.Wait(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  const std::string& shown = tty.shown();
  EXPECT_GT(Count(shown, "\x1B[?2026h"), 0u);
  // Every synchronized update closed once, and no closing without its
  // opening: what ends a frame that may have been cut short is an update
  // of its own. (The way back drops what the terminal has not read of the
  // frames: where it had read a frame's opening only, that one opening
  // stands without its closing, and the way back's update closes it.)
  EXPECT_GE(Count(shown, "\x1B[?2026h"), Count(shown, "\x1B[?2026l"));
  EXPECT_LE(Count(shown, "\x1B[?2026h"), Count(shown, "\x1B[?2026l") + 1);
  EXPECT_GT(shown.rfind("\x1B[?2026l"), shown.rfind("\x1B[?2026h"));
  const size_t main_screen = shown.rfind("\x1B[?1049l");
  ASSERT_NE(main_screen, std::string::npos);
  const std::string after = shown.substr(main_screen);
  EXPECT_EQ(after.find("\x1B[2J"), std::string::npos) << testing::PrintToString(after);
  EXPECT_EQ(after.find("\x1B[J"), std::string::npos) << testing::PrintToString(after);
  EXPECT_EQ(after.find("\x1B[H"), std::string::npos) << testing::PrintToString(after);
  RunProcess({"/bin/rm", "-rf", dir});
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalEnd,
    ::testing::Values(EndCase{"blocks_esc", {"legacy", true, false}, true},
                      EndCase{"blocks_whole_show", {"legacy", true, false}, false},
                      EndCase{"kitty_esc", {"kitty", true, true, true, false, true}, true},
                      EndCase{"sixel_esc", {"sixel", true, false, false, true, true}, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TerminalShow, OutputPastTheFileSizeLimitIsTheShowsOwnFailedWrite) {
  const std::string dir = MakeTempDir();
  FakeTerminal tty({"legacy", true, false}, dir + "/out", /*no_files=*/true);
  ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) { return CellsDrawn(shown) >= 67 * 25; }));
  tty.Send("\x1B");
  const auto status = tty.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, EFBIG) << "the error number of the failed line, not SIGXFSZ";
  EXPECT_EQ(ReadFile(dir + "/out"), "");
  termios now{};
  ASSERT_EQ(::tcgetattr(tty.master(), &now), 0);
  EXPECT_TRUE(SameMode(now, tty.found()));
  EXPECT_EQ(Count(tty.shown(), "\x1B[?1049h"), Count(tty.shown(), "\x1B[?1049l"));
  RunProcess({"/bin/rm", "-rf", dir});
}

// Started with standard output closed, the program does not take the
// terminal for it: the farewell fails with EBADF, and the terminal, left as
// it was found, never shows it.
TEST(TerminalShow, ClosedStandardOutputIsTheShowsOwnFailedWrite) {
  FakeTerminal tty({"legacy", true, false}, "");
  ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) { return CellsDrawn(shown) >= 67 * 25; }));
  tty.Send("\x1B");
  const auto status = tty.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, EBADF);
  EXPECT_EQ(tty.shown().find("Tolmerix"), std::string::npos);
  EXPECT_EQ(tty.shown().find("Runtime error"), std::string::npos);
  termios now{};
  ASSERT_EQ(::tcgetattr(tty.master(), &now), 0);
  EXPECT_TRUE(SameMode(now, tty.found()));
  EXPECT_EQ(Count(tty.shown(), "\x1B[?1049h"), Count(tty.shown(), "\x1B[?1049l"));
}

TEST(TerminalKeyboard, KittyCtrlCIsTheBreak) {
  const std::string dir = MakeTempDir();
  FakeTerminal tty({"kitty", true, true}, dir + "/out");
  ASSERT_TRUE(tty.ReadUntil([](const std::string& shown) { return CellsDrawn(shown) >= 67 * 25; }));
  tty.Send("\x1B[99;5u");
  const auto status = tty.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 255);
  EXPECT_EQ(ReadFile(dir + "/out"), "");
  EXPECT_EQ(Count(tty.shown(), "\x1B[>3u"), Count(tty.shown(), "\x1B[<u"));
  RunProcess({"/bin/rm", "-rf", dir});
}

// SIGINT, SIGTERM and SIGHUP at moments drawn from a seeded generator, from
// the panel's first frames through the hold and into the fades: each one
// ends the program the way its signal does, with the terminal as it was.
// FAREWELL_SIGNAL_SEED replays another draw.
TEST(TerminalShow, SignalsAtRandomMomentsLeaveTheTerminalAsFound) {
  const char* seed_text = std::getenv("FAREWELL_SIGNAL_SEED");
  const unsigned seed = seed_text != nullptr ? static_cast<unsigned>(std::stoul(seed_text)) : 2026u;
  SCOPED_TRACE("FAREWELL_SIGNAL_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  struct Draw {
    int signal_number;
    int status;
    int delay_ms;
  };
  const Draw kinds[] = {{SIGINT, 255, 0}, {SIGTERM, 128 + SIGTERM, 0}, {SIGHUP, 128 + SIGHUP, 0}};
  std::vector<Draw> draws;
  for (int i = 0; i < 9; ++i) {
    Draw d = kinds[i % 3];
    // Six early moments (the panel and the hold), three in the fades.
    d.delay_ms = i < 6 ? std::uniform_int_distribution<int>(0, 1500)(random)
                       : std::uniform_int_distribution<int>(4500, 9000)(random);
    draws.push_back(d);
  }
  std::shuffle(draws.begin(), draws.end(), random);
  for (const Draw& d : draws) {
    SCOPED_TRACE("signal " + std::to_string(d.signal_number) + " " + std::to_string(d.delay_ms) +
                 " ms after the show took the screen");
    Pane pane(PaneOptions{});
    ASSERT_TRUE(WaitFor([&] { return pane.Has("pid") && pane.AltScreen(); })) << pane.Capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(d.delay_ms));
    pane.Signal(d.signal_number);
    ASSERT_TRUE(pane.WaitEnd()) << pane.Capture();
    EXPECT_EQ(pane.Status(), d.status);
    EXPECT_EQ(pane.File("out"), "");
    ExpectTerminalRestored(pane);
  }
}

// ---------------------------------------------------------------------------
// A terminal as a hostile user makes it: endless input, a terminal that
// stops reading, a slow link, a size no terminal has. Each test prints
// its figures.

// The show's virtual length without keys, from fork to exit with its
// start-up; and how late a run on a healthy terminal may end on a loaded
// machine (a run that queues what it cannot take ends 6 s late or never).
constexpr double kShowSeconds = 12.2;
constexpr double kLateSeconds = 3.0;
// A run of the program stays well under this (a run alone takes about
// 10 MB).
constexpr long kMemoryBoundKb = 64 * 1024;
// Under the sanitizers a run is several times slower and keeps freed
// memory aside, so time and memory are bounded in the optimised build
// only; everything else is checked in both.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

bool AltScreenOn(const std::string& shown) {
  return shown.find("\x1B[?1049h") != std::string::npos;
}

// After the program's end, what it wrote last has reached the test: the
// terminal left the alternate screen as often as it went there.
void ExpectTerminalLeftAsFound(FakeTerminal& tty) {
  EXPECT_TRUE(tty.ReadUntil([](const std::string& shown) {
    return Count(shown, "\x1B[?1049h") == Count(shown, "\x1B[?1049l");
  })) << "on the alternate screen";
  EXPECT_GT(tty.shown().rfind("\x1B[?25h"), tty.shown().rfind("\x1B[?25l")) << "cursor hidden";
  termios now{};
  ASSERT_EQ(::tcgetattr(tty.master(), &now), 0);
  EXPECT_TRUE(SameMode(now, tty.found()));
}

struct FloodCase {
  const char* name;
  size_t bytes;  // 0: without end
};

void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(TerminalFlood, KeepsMemoryFlatAndTheShowOnTime) {
  const FloodCase& c = GetParam();
  const std::string dir = MakeTempDir();
  FakeTerminal tty({"legacy", true, false}, dir + "/out");
  ASSERT_TRUE(tty.ReadUntil(AltScreenOn));
  tty.Flood("a", c.bytes);
  const auto status = tty.Wait(kShowSeconds + 20);
  ASSERT_TRUE(status.has_value()) << "the show did not end";
  std::printf("[ figures  ] %s: %.1f MB typed, peak memory %.1f MB, show %.2f s\n", c.name,
              static_cast<double>(tty.flooded()) / 1e6,
              static_cast<double>(tty.peak_rss_kb()) / 1024, tty.seconds());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  EXPECT_GT(tty.flooded(), 1'000'000u) << "a flood";
  if (!kSanitized) {
    EXPECT_LT(tty.peak_rss_kb(), kMemoryBoundKb);
    EXPECT_LT(tty.seconds(), kShowSeconds + kLateSeconds);
  }
  ExpectTerminalLeftAsFound(tty);
  RunProcess({"/bin/rm", "-rf", dir});
}

INSTANTIATE_TEST_SUITE_P(Floods, TerminalFlood,
                         ::testing::Values(FloodCase{"ten_megabytes", 10'000'000},
                                           FloodCase{"without_end", 0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TerminalStall, ATerminalThatStoppedReadingCannotHoldOffSigterm) {
  const std::string dir = MakeTempDir();
  FakeOptions options;
  options.kind = {"answers_nothing", false, false};
  options.out_path = dir + "/out";
  options.stalled = true;
  FakeTerminal tty(options);
  // The terminal's buffer full: the panel's first frame, far larger, can
  // only wait for it.
  ASSERT_TRUE(WaitFor([&] { return tty.Unread() >= 4000; })) << tty.Unread();
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(tty.pid(), SIGTERM);
  const auto status = tty.Wait(20);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  std::printf("[ figures  ] SIGTERM to exit on a stalled terminal: %.3f s\n", seconds);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_LT(seconds, 3.0);
  termios now{};
  ASSERT_EQ(::tcgetattr(tty.master(), &now), 0);
  EXPECT_TRUE(SameMode(now, tty.found())) << "the terminal's modes as found";
  RunProcess({"/bin/rm", "-rf", dir});
}

TEST(TerminalStall, OnASlowLinkFramesAreSkippedAndTheShowKeepsItsLength) {
  const std::string dir = MakeTempDir();
  FakeOptions options;
  options.out_path = dir + "/out";
  options.bytes_per_second = 30'000;
  FakeTerminal tty(options);
  const auto status = tty.Wait(kShowSeconds + 120);
  ASSERT_TRUE(status.has_value()) << "the show did not end";
  std::printf("[ figures  ] the show at 30 KB/s: %.2f s\n", tty.seconds());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  if (!kSanitized) {
    EXPECT_LT(tty.seconds(), kShowSeconds + 2 * kLateSeconds);
  }
  ExpectTerminalLeftAsFound(tty);
  EXPECT_GE(CellsDrawn(tty.shown()), 67u * 25u) << "the panel reached the terminal";
  RunProcess({"/bin/rm", "-rf", dir});
}

struct HugeCase {
  const char* name;
  int columns, rows;
};

void PrintTo(const HugeCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalHuge : public ::testing::TestWithParam<HugeCase> {};

TEST_P(TerminalHuge, PictureStaysAColumnAScreenPixelCentred) {
  const HugeCase& c = GetParam();
  const std::string dir = MakeTempDir();
  FakeOptions options;
  options.out_path = dir + "/out";
  options.columns = c.columns;
  options.rows = c.rows;
  FakeTerminal tty(options);
  // The first frame: 320 x 120 cells, its first cell at the centred
  // picture's top left.
  const Fit fit = FitPicture(c.columns, c.rows);
  ASSERT_EQ(fit.columns, 320);
  const std::string first_cell =
      "\x1B[" + std::to_string(fit.top + 1) + ";" + std::to_string(fit.left + 1) + "H";
  ASSERT_TRUE(
      tty.ReadUntil([](const std::string& shown) { return CellsDrawn(shown) >= 320u * 120u; }, 20))
      << tty.shown().size();
  EXPECT_NE(tty.shown().find(first_cell), std::string::npos) << first_cell.substr(1);
  tty.Send("\x1B");
  const auto status = tty.Wait(20);
  ASSERT_TRUE(status.has_value());
  std::printf("[ figures  ] %dx%d: peak memory %.1f MB, %.1f MB written\n", c.columns, c.rows,
              static_cast<double>(tty.peak_rss_kb()) / 1024,
              static_cast<double>(tty.shown().size()) / 1e6);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  if (!kSanitized) {
    EXPECT_LT(tty.peak_rss_kb(), kMemoryBoundKb);
  }
  ExpectTerminalLeftAsFound(tty);
  RunProcess({"/bin/rm", "-rf", dir});
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalHuge,
                         ::testing::Values(HugeCase{"10000x5000", 10000, 5000},
                                           HugeCase{"65535x65535", 65535, 65535}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Pictures in real pixels, on a terminal of the test's own that answers as
// one with the kitty graphics protocol, or with sixel, would.

namespace pixels {

using terminal::PictureKind;
using testing_support::DecodedImage;

const std::string kRecorderBin = FAREWELL_RECORD_BIN;

// The recorder's picture of the full panel, during the first hold.
const pc::RgbImage& PanelPng() {
  static const pc::RgbImage panel = [] {
    const std::string dir = MakeTempDir();
    RunProcess({kRecorderBin, "--png", "2000:" + dir + "/panel.png"});
    pc::RgbImage image;
    std::string error;
    if (!hostkit::ReadPng(dir + "/panel.png", image, &error))
      ADD_FAILURE() << error;
    RunProcess({"/bin/rm", "-rf", dir});
    return image;
  }();
  return panel;
}

// The share of screen pixels whose block's middle in `image` differs from
// the recorder's picture by more than `tolerance` a channel.
double Mismatch(const DecodedImage& image, const pc::RgbImage& png, int tolerance) {
  if (image.width < png.width || image.height < png.height || image.unset > 0)
    return 1;
  int bad = 0;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) {
      const int ix = (2 * x + 1) * image.width / (2 * png.width);
      const int iy = (2 * y + 1) * image.height / (2 * png.height);
      const uint8_t* got = &image.rgb[static_cast<size_t>((iy * image.width + ix) * 3)];
      const uint8_t* want = &png.pixels[static_cast<size_t>((y * png.width + x) * 3)];
      for (int k = 0; k < 3; ++k) {
        if (std::abs(got[k] - want[k]) > tolerance) {
          ++bad;
          break;
        }
      }
    }
  }
  return static_cast<double>(bad) / (png.width * png.height);
}

// The last image of a protocol in the stream that has all its bytes.
std::optional<DecodedImage> LastImage(const std::string& shown, PictureKind kind) {
  if (kind == PictureKind::kSixel) {
    const size_t start = shown.rfind("\x1BP");
    if (start == std::string::npos)
      return std::nullopt;
    // The one before, when the last has not all come yet.
    size_t from = start;
    if (shown.find("\x1B\\", start) == std::string::npos) {
      if (start == 0)
        return std::nullopt;
      from = shown.rfind("\x1BP", start - 1);
      if (from == std::string::npos)
        return std::nullopt;
    }
    auto images = testing_support::DecodeSixel(shown.substr(from));
    if (images.empty())
      return std::nullopt;
    return images.front();
  }
  auto frames = testing_support::KittyFrames(testing_support::ParseKitty(shown));
  if (frames.empty())
    return std::nullopt;
  return frames.back();
}

PictureKind ShownKind(const std::string& shown) {
  if (shown.find("\x1B_Ga=T") != std::string::npos)
    return PictureKind::kKitty;
  if (shown.find("\x1BP0;1;0q") != std::string::npos)
    return PictureKind::kSixel;
  return PictureKind::kBlocks;
}

// A first frame: an image, or the half-block panel.
bool Drawn(const std::string& shown) {
  return ShownKind(shown) != PictureKind::kBlocks || CellsDrawn(shown) >= 80u * 30u;
}

// 100 x 38 cells of 10 x 20 pixels.
FakeOptions PixelTerminal(const TerminalKind& kind, const std::string& dir,
                          std::vector<std::string> env = {}) {
  FakeOptions options;
  options.kind = kind;
  options.out_path = dir + "/out";
  options.columns = 100;
  options.rows = 38;
  options.width_px = 1000;
  options.height_px = 760;
  options.env = std::move(env);
  return options;
}

const TerminalKind kKitty{"kitty", true, false, true, false};
const TerminalKind kSixel{"sixel", true, false, false, true};
const TerminalKind kSilent{"answers_nothing", false, false};

TEST(TerminalKittyGraphics, OneImageReplacedInPlacePerFrameAndDeletedAtTheEnd) {
  const std::string dir = MakeTempDir();
  FakeTerminal tty(PixelTerminal({"kitty", true, true, true, false}, dir));
  const pc::RgbImage& panel = PanelPng();
  // A frame of the panel, as the recorder draws it, pixel for pixel.
  ASSERT_TRUE(tty.ReadUntil(
      [&](const std::string& shown) {
        const auto image = LastImage(shown, PictureKind::kKitty);
        return image && Mismatch(*image, panel, 0) == 0;
      },
      10))
      << tty.shown().size();
  // Esc; on a slow machine the hold may be over by now, and the show ends
  // by itself.
  tty.Send("\x1B[27u");
  ASSERT_TRUE(
      tty.ReadUntil([](const std::string& s) { return s.find("\x1B[?1049l") != std::string::npos; },
                    kShowSeconds + 10));
  tty.Send("\x1B[27;1:3u");
  const auto status = tty.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  ExpectTerminalLeftAsFound(tty);

  const std::string& shown = tty.shown();
  const auto commands = testing_support::ParseKitty(shown);
  size_t transmissions = 0;
  for (const auto& command : commands) {
    if (command.keys.count("i") != 0 && command.keys.at("i") != "31") {
      EXPECT_EQ(command.keys.at("i"), std::to_string(terminal::kKittyImageId)) << "one image";
    }
    if (command.keys.count("a") != 0 && command.keys.at("a") == "T") {
      ++transmissions;
      EXPECT_EQ(command.keys.at("p"), "1") << "one placement";
      EXPECT_EQ(command.keys.count("t"), 0u) << "in the escape codes: no files";
      EXPECT_EQ(command.keys.at("o"), "z");
    }
  }
  EXPECT_GE(transmissions, 2u) << "the panel is drawn over several frames";
  // At the end the image is deleted, before the alternate screen is left.
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().keys.at("a"), "d");
  EXPECT_EQ(commands.back().keys.at("d"), "I");
  EXPECT_LT(shown.rfind("\x1B_Ga=d,d=I"), shown.rfind("\x1B[?1049l"));
  RunProcess({"/bin/rm", "-rf", dir});
}

TEST(TerminalSixelGraphics, FramesAreTheRecordersPanelAndClearedAtTheEnd) {
  const std::string dir = MakeTempDir();
  FakeTerminal tty(PixelTerminal(kSixel, dir));
  const pc::RgbImage& panel = PanelPng();
  // Registers in percent: within 2 of each 8-bit level.
  ASSERT_TRUE(tty.ReadUntil(
      [&](const std::string& shown) {
        const auto image = LastImage(shown, PictureKind::kSixel);
        return image && Mismatch(*image, panel, 2) == 0;
      },
      10))
      << tty.shown().size();
  const auto image = LastImage(tty.shown(), PictureKind::kSixel);
  // The largest 4:3 picture above the last row: 37 rows of 20 pixels.
  EXPECT_EQ(image->height, 740);
  EXPECT_EQ(image->width, 986);
  tty.Send("\x1B");
  const auto status = tty.Wait(kShowSeconds + 10);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  ExpectTerminalLeftAsFound(tty);
  const std::string& shown = tty.shown();
  EXPECT_LT(shown.rfind("\x1B\\"), shown.rfind("\x1B[2J\x1B[?1049l"))
      << "the screen cleared of sixels, then left";
  RunProcess({"/bin/rm", "-rf", dir});
}

struct FallbackCase {
  const char* name;
  TerminalKind kind;
  std::vector<std::string> env;
  bool pixel_size;  // the terminal's size gives its pixels
  PictureKind expected;
  std::vector<std::string> args = {};  // farewell's options
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalPictureFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(TerminalPictureFallback, HalfBlocksWhereverUnsureAndWhatIsForced) {
  const FallbackCase& c = GetParam();
  const std::string dir = MakeTempDir();
  FakeOptions options = PixelTerminal(c.kind, dir, c.env);
  options.args = c.args;
  if (!c.pixel_size)
    options.width_px = options.height_px = 0;
  FakeTerminal tty(options);
  ASSERT_TRUE(tty.ReadUntil(Drawn)) << tty.shown().size();
  EXPECT_EQ(ShownKind(tty.shown()), c.expected);
  if (c.expected == PictureKind::kBlocks) {
    EXPECT_EQ(tty.shown().find("\x1BP"), std::string::npos);
    EXPECT_EQ(tty.shown().find("\x1B_Ga"), std::string::npos);
  }
  tty.Send("\x1B");
  const auto status = tty.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  ExpectTerminalLeftAsFound(tty);
  RunProcess({"/bin/rm", "-rf", dir});
}

const TerminalKind kKittyAndCellSize{"kitty_cells", true, false, true, false, true};

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalPictureFallback,
    ::testing::Values(
        FallbackCase{"answers_nothing", kSilent, {}, true, PictureKind::kBlocks},
        FallbackCase{"neither_protocol", {"legacy", true, false}, {}, true, PictureKind::kBlocks},
        FallbackCase{"kitty_inside_tmux",
                     kKitty,
                     {"TMUX=/tmp/tmux-0/default,1,0"},
                     true,
                     PictureKind::kBlocks},
        FallbackCase{
            "sixel_inside_screen", kSixel, {"TERM=screen-256color"}, true, PictureKind::kBlocks},
        FallbackCase{"without_a_cell_size", kKitty, {}, false, PictureKind::kBlocks},
        FallbackCase{
            "cell_size_from_its_answer", kKittyAndCellSize, {}, false, PictureKind::kKitty},
        FallbackCase{"forced_blocks",
                     kKitty,
                     {"FAREWELL_TERMINAL_PICTURE=blocks"},
                     true,
                     PictureKind::kBlocks},
        FallbackCase{"forced_sixel_on_a_silent_terminal",
                     kSilent,
                     {"FAREWELL_TERMINAL_PICTURE=sixel"},
                     false,
                     PictureKind::kSixel},
        FallbackCase{"forced_kitty_on_sixel",
                     kSixel,
                     {"FAREWELL_TERMINAL_PICTURE=kitty"},
                     true,
                     PictureKind::kKitty},
        FallbackCase{"forced_kitty_inside_tmux",
                     kSilent,
                     {"FAREWELL_TERMINAL_PICTURE=kitty", "TMUX=/tmp/tmux-0/default,1,0"},
                     true,
                     PictureKind::kKitty},
        // farewell's options win over the variables.
        FallbackCase{"options_win_over_the_variables",
                     kSixel,
                     {"FAREWELL_TERMINAL_PICTURE=blocks", "FAREWELL_DISPLAY=window"},
                     true,
                     PictureKind::kKitty,
                     {"--terminal", "--picture=kitty"}},
        FallbackCase{"option_forces_blocks",
                     kKitty,
                     {},
                     true,
                     PictureKind::kBlocks,
                     {"--picture", "blocks"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TerminalPictureSetting, AValueThatNamesNoPictureIsRefused) {
  for (const std::string value : {"pixels", "Kitty", "kitty,sixel", "\x1B]0;x\a"}) {
    const std::string dir = MakeTempDir();
    FakeTerminal tty(PixelTerminal(kKitty, dir, {"FAREWELL_TERMINAL_PICTURE=" + value}));
    const auto status = tty.Wait();
    ASSERT_TRUE(status.has_value()) << value;
    EXPECT_EQ(*status, 2) << value;
    EXPECT_NE(tty.shown().find("farewell: FAREWELL_TERMINAL_PICTURE='"), std::string::npos)
        << tty.shown();
    EXPECT_NE(tty.shown().find("' names no picture: use kitty, sixel or blocks\r\n"),
              std::string::npos)
        << tty.shown();
    EXPECT_EQ(tty.shown().find('\a'), std::string::npos) << "control characters escaped";
    EXPECT_EQ(tty.shown().find("\x1B[?1049h"), std::string::npos) << "nothing drawn";
    EXPECT_EQ(ReadFile(dir + "/out"), "");
    RunProcess({"/bin/rm", "-rf", dir});
  }
  // Whichever display is used.
  const auto result = RunProcess({kFarewellBin}, testing_support::StdoutTo::kPipe,
                                 {"FAREWELL_DISPLAY=none", "FAREWELL_TERMINAL_PICTURE=sixels"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "farewell: FAREWELL_TERMINAL_PICTURE='sixels' names no picture: use kitty, sixel or "
            "blocks\n");
}

struct RestoreCase {
  const char* name;
  TerminalKind kind;
  std::function<void(FakeTerminal&)> act;
  int status;
  std::string out;
};

void PrintTo(const RestoreCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalPictureWayOut : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(TerminalPictureWayOut, TakesThePictureAwayAndLeavesTheTerminalAsFound) {
  const RestoreCase& c = GetParam();
  const std::string dir = MakeTempDir();
  FakeTerminal tty(PixelTerminal(c.kind, dir));
  ASSERT_TRUE(tty.ReadUntil(Drawn)) << tty.shown().size();
  c.act(tty);
  const auto status = tty.Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, c.status);
  EXPECT_EQ(ReadFile(dir + "/out"), c.out);
  ExpectTerminalLeftAsFound(tty);
  const std::string& shown = tty.shown();
  const size_t left = shown.rfind("\x1B[?1049l");
  switch (ShownKind(shown)) {
    case PictureKind::kKitty:
      EXPECT_GT(shown.rfind("\x1B_Ga=d,d=I"), shown.rfind("\x1B_Ga=T"));
      EXPECT_LT(shown.rfind("\x1B_Ga=d,d=I"), left);
      break;
    case PictureKind::kSixel:
      ASSERT_NE(left, std::string::npos);
      EXPECT_GT(shown.rfind("\x1B[2J", left), shown.rfind("\x1BP")) << "cleared, then left";
      break;
    case PictureKind::kBlocks:
      EXPECT_NE(left, std::string::npos);
      break;
  }
  RunProcess({"/bin/rm", "-rf", dir});
}

const auto kEsc = [](FakeTerminal& t) { t.Send("\x1B"); };
const auto kCtrlC = [](FakeTerminal& t) { t.Send("\x03"); };
const auto kSigterm = [](FakeTerminal& t) { ::kill(t.pid(), SIGTERM); };
const TerminalKind kBlocks{"blocks", true, false};

INSTANTIATE_TEST_SUITE_P(
    Ways, TerminalPictureWayOut,
    ::testing::Values(RestoreCase{"kitty_Esc", kKitty, kEsc, 0, kFarewell},
                      RestoreCase{"kitty_CtrlC", kKitty, kCtrlC, 255, ""},
                      RestoreCase{"kitty_SIGTERM", kKitty, kSigterm, 128 + SIGTERM, ""},
                      RestoreCase{"sixel_Esc", kSixel, kEsc, 0, kFarewell},
                      RestoreCase{"sixel_CtrlC", kSixel, kCtrlC, 255, ""},
                      RestoreCase{"sixel_SIGTERM", kSixel, kSigterm, 128 + SIGTERM, ""},
                      RestoreCase{"blocks_Esc", kBlocks, kEsc, 0, kFarewell},
                      RestoreCase{"blocks_CtrlC", kBlocks, kCtrlC, 255, ""},
                      RestoreCase{"blocks_SIGTERM", kBlocks, kSigterm, 128 + SIGTERM, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Bytes as text for a message: ESC as \e, other control bytes in hex.
std::string Visible(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\x1B')
      text += "\\e";
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      text +=
          "\\x" + std::string(1, "0123456789abcdef"[(c >> 4) & 0xF]) + "0123456789abcdef"[c & 0xF];
    else
      text += c;
  }
  return text;
}

// What a run wrote to the terminal from its way out on: from just after
// the synchronized update closed last before the alternate screen is left
// (the last whole frame's, or the one that ends a frame cut short) to the
// end.
std::string TheWayOut(const std::string& shown) {
  const size_t left = shown.find("\x1B[?1049l");
  const size_t closed = shown.rfind("\x1B[?2026l", left);
  if (left == std::string::npos || closed == std::string::npos)
    return "";
  return shown.substr(closed + 8);
}

struct StallCase {
  const char* name;
  TerminalKind kind;
  double stall_from;  // seconds after the start
  double stall_for;
};

void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

class TerminalStallAtTheEnd : public ::testing::TestWithParam<StallCase> {};

// A terminal that stops reading around the end (the show goes back to text
// mode at 12.2 s), with the show's standard output on it too: the program still ends on time, and
// once the terminal reads again it gets the whole way out, byte for byte as a run without the stall
// writes it: the alternate screen left, the picture taken away, every keyboard mode pushed popped,
// the farewell, the cursor shown.
TEST_P(TerminalStallAtTheEnd, EverythingIsRestoredOnceTheTerminalReadsAgain) {
  const StallCase& c = GetParam();
  const std::string dir = MakeTempDir();
  FakeOptions options = PixelTerminal(c.kind, dir);
  options.stdout_on_terminal = true;
  std::string reference;
  {
    FakeTerminal tty(options);
    ASSERT_EQ(tty.Wait(kShowSeconds + 20), std::optional<int>(0));
    reference = TheWayOut(tty.shown());
  }
  ASSERT_NE(reference.find("\x1B[?1049l"), std::string::npos) << Visible(reference);
  ASSERT_NE(reference.find("Tolmerix"), std::string::npos) << Visible(reference);
  if (c.kind.kitty_graphics) {
    ASSERT_NE(reference.find("\x1B_Ga=d"), std::string::npos) << "the picture taken away";
  }
  options.stall_from = c.stall_from;
  options.stall_for = c.stall_for;
  FakeTerminal tty(options);
  const auto status = tty.Wait(kShowSeconds + 20);
  ASSERT_TRUE(status.has_value()) << "the show did not end";
  EXPECT_EQ(*status, 0);
  std::printf("[ figures  ] %s: ended after %.2f s, the terminal reading again at %.2f s\n", c.name,
              tty.seconds(), c.stall_from + c.stall_for);
  if (!kSanitized) {
    EXPECT_LT(tty.seconds(), kShowSeconds + 1.0) << "the program waited for the terminal";
  }
  EXPECT_TRUE(tty.ReadUntil([&](const std::string& shown) { return TheWayOut(shown) == reference; },
                            c.stall_for + 5))
      << "\n  got: " << Visible(TheWayOut(tty.shown())) << "\n  not: " << Visible(reference);
  const std::string& shown = tty.shown();
  EXPECT_EQ(Count(shown, "\x1B[?1049h"), Count(shown, "\x1B[?1049l"));
  // Every synchronized update closed, and no closing without its opening
  // (what ends a frame cut short is an update of its own: the terminal
  // may have read the opening of a frame whose rest was dropped).
  EXPECT_LE(Count(shown, "\x1B[?2026h"), Count(shown, "\x1B[?2026l") + 1);
  EXPECT_GE(Count(shown, "\x1B[?2026h"), Count(shown, "\x1B[?2026l"));
  EXPECT_GT(shown.rfind("\x1B[?2026l"), shown.rfind("\x1B[?2026h"));
  EXPECT_EQ(Count(shown, "\x1B[>3u"), Count(shown, "\x1B[<u"));
  termios now{};
  ASSERT_EQ(::tcgetattr(tty.master(), &now), 0);
  EXPECT_TRUE(SameMode(now, tty.found()));
  RunProcess({"/bin/rm", "-rf", dir});
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, TerminalStallAtTheEnd,
    ::testing::Values(StallCase{"kitty_0_9s", {"kitty", true, true, true, false}, 11.9, 0.9},
                      StallCase{"kitty_1_5s", {"kitty", true, true, true, false}, 11.9, 1.5},
                      StallCase{"kitty_3s", {"kitty", true, true, true, false}, 11.9, 3.0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The show's mode sets in virtual time: into graphics, and back to text.
struct ModeSets final : pc::Host {
  std::vector<pc::Nanoseconds> at;
  void OnModeSet(pc::Machine& machine) override { at.push_back(machine.now()); }
};

// The show's length from the terminal's point of view: virtual seconds
// from its switch to graphics to its switch back to text.
double VirtualShowSeconds() {
  pc::BufferSink out;
  ModeSets sets;
  pc::Machine machine(pc::MachineConfig{}, out, nullptr, &sets);
  machine.Run(ShowMain);
  return sets.at.size() >= 2 ? static_cast<double>(sets.at.back() - sets.at.front()) / 1e9 : 0;
}

// SIGCONT that stopped nothing, every 10 ms through the whole show: the
// show keeps its length, to within 0.5 %.
TEST(TerminalShow, SigcontWithoutAStopLeavesTheShowItsLength) {
  const double virtual_seconds = VirtualShowSeconds();
  ASSERT_GT(virtual_seconds, 12.0);
  const std::string dir = MakeTempDir();
  FakeTerminal tty({"legacy", true, false}, dir + "/out");
  ASSERT_TRUE(tty.ReadUntil(AltScreenOn));
  const auto started = std::chrono::steady_clock::now();
  int sent = 0;
  bool left = false;
  while (!left && std::chrono::steady_clock::now() - started < std::chrono::seconds(40)) {
    ::kill(tty.pid(), SIGCONT);
    ++sent;
    left = tty.ReadUntil(
        [](const std::string& shown) { return shown.find("\x1B[?1049l") != std::string::npos; },
        0.01);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ figures  ] %d SIGCONTs: the show %.3f s, its virtual length %.3f s\n", sent,
              seconds, virtual_seconds);
  ASSERT_TRUE(left);
  EXPECT_GT(sent, 500);
  // A re-anchor at every SIGCONT skips time and ends the show early: not
  // even 0.5 % may be lost. A loaded machine (the sanitizers, tests side by
  // side) can only make it late: under AddressSanitizer beside other tests
  // it has been 5 % late. A stall of a millisecond at each SIGCONT would
  // make it 10 % late.
  EXPECT_GE(seconds, virtual_seconds * 0.995);
  EXPECT_LE(seconds, virtual_seconds * 1.10);
  EXPECT_EQ(tty.Wait(), std::optional<int>(0));
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  RunProcess({"/bin/rm", "-rf", dir});
}

// Answers 400 ms late, split after their ESC (the rest 20 ms later): the
// ESC is the start of the answer, not the Esc key, and the show goes on.
TEST(TerminalKeyboard, ALateAnswerSplitAfterItsEscIsNoEsc) {
  const std::string dir = MakeTempDir();
  FakeOptions options = PixelTerminal({"legacy", true, false, false, false, true}, dir);
  options.answer_delay = 0.4;
  options.answer_split = 0.02;
  FakeTerminal tty(options);
  // Past the answers and well into the first hold, the show still runs.
  ASSERT_TRUE(tty.ReadUntil(AltScreenOn));
  const bool ended = tty.ReadUntil(
      [](const std::string& shown) { return shown.find("\x1B[?1049l") != std::string::npos; }, 1.5);
  EXPECT_FALSE(ended) << "the late answer's ESC was taken for the Esc key";
  // Esc itself still ends it.
  tty.Send("\x1B");
  EXPECT_EQ(tty.Wait(), std::optional<int>(0));
  EXPECT_EQ(ReadFile(dir + "/out"), kFarewell);
  RunProcess({"/bin/rm", "-rf", dir});
}

// A forced sixel picture on a terminal whose size says 50 x 50 pixels for
// 100 x 38 cells, less than a pixel a cell: drawn in the assumed cell of
// 8 x 16 pixels, not left black.
TEST(TerminalSixelGraphics, ABogusPixelSizeFallsBackToTheAssumedCell) {
  const std::string dir = MakeTempDir();
  FakeOptions options =
      PixelTerminal({"legacy", true, false}, dir, {"FAREWELL_TERMINAL_PICTURE=sixel"});
  options.width_px = 50;
  options.height_px = 50;
  FakeTerminal tty(options);
  ASSERT_TRUE(tty.ReadUntil(
      [](const std::string& shown) {
        const auto image = LastImage(shown, PictureKind::kSixel);
        return image && image->width > 100;
      },
      10))
      << tty.shown().size() << " bytes";
  const auto image = LastImage(tty.shown(), PictureKind::kSixel);
  // The largest 4:3 picture above the last row of 8 x 16 cells.
  EXPECT_EQ(image->height, 37 * 16);
  tty.Send("\x1B");
  EXPECT_EQ(tty.Wait(kShowSeconds + 10), std::optional<int>(0));
  ExpectTerminalLeftAsFound(tty);
  RunProcess({"/bin/rm", "-rf", dir});
}

}  // namespace pixels

}  // namespace
