// The window host: its layout, scaling and keyboard on their own, then the
// real farewell program in a window on an Xvfb server of the test's own,
// screenshots against the recorder's PNGs of the same moments, and the
// program without any display.
#include <SDL2/SDL_keyboard.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "hosts/common/quote.h"
#include "hosts/common/scale.h"
#include "hosts/window/keys.h"
#include "platform/machine.h"
#include "platform/palettes.h"
#include "show/show.h"
#include "tests/process.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace {

using hostkit::Area;
using hostkit::ComputeLayout;
using hostkit::IndexedRows;
using hostkit::Layout;
using hostkit::Scaler;
using testing_support::MakeTempDir;
using testing_support::ReadAll;
using testing_support::RunProcess;
using testing_support::StartXvfb;

const std::string kFarewellBin = FAREWELL_BIN;
const std::string kRecorder = FAREWELL_RECORD_BIN;
const std::string kFarewell = "\r\n  Tolmerix\r\n";
const std::string kRefusal = "*** VGA Video Card not detected !\r\n";

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Layout and scaling.

TEST(WindowLayout, LargestCentredFourThreeRectangleAndWholeFactor) {
  struct Case {
    int window_width, window_height, frame_width, frame_height;
    Layout expected;
  };
  const Case cases[] = {
      {960, 720, 320, 200, {0, 0, 960, 720, 4}},        // the default window
      {1280, 720, 320, 200, {160, 0, 960, 720, 4}},     // wider: bars left and right
      {800, 900, 320, 200, {0, 150, 800, 600, 3}},      // taller: bars above and below
      {960, 720, 640, 400, {0, 0, 960, 720, 2}},        // text mode
      {320, 240, 320, 200, {0, 0, 320, 240, 2}},        // 200 lines into 240 takes two
      {100, 75, 320, 200, {0, 0, 100, 75, 1}},          // smaller than the screen
      {1920, 1080, 320, 200, {240, 0, 1440, 1080, 6}},  // desktop fullscreen
  };
  for (const Case& c : cases) {
    const Layout l = ComputeLayout(c.window_width, c.window_height, c.frame_width, c.frame_height);
    EXPECT_EQ(l.x, c.expected.x) << c.window_width << "x" << c.window_height;
    EXPECT_EQ(l.y, c.expected.y) << c.window_width << "x" << c.window_height;
    EXPECT_EQ(l.width, c.expected.width) << c.window_width << "x" << c.window_height;
    EXPECT_EQ(l.height, c.expected.height) << c.window_width << "x" << c.window_height;
    EXPECT_EQ(l.factor, c.expected.factor) << c.window_width << "x" << c.window_height;
  }
}

TEST(WindowScaler, SameSizeIsACopy) {
  std::vector<uint32_t> in(5 * 3);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<uint32_t>(i * 0x2F1D37 + 0x0B0B0B) & 0xFFFFFF;
  Scaler scaler;
  std::vector<uint32_t> out(15, 0xDEADBEEF);
  scaler.Scale(in.data(), 5, 3, Layout{0, 0, 5, 3, 1}, out.data(), 5);
  EXPECT_EQ(out, in);
}

// Black then white, enlarged four times to 8 pixels and then to 7 across:
// only the pixel whose centre falls on the edge between the two blocks is
// blended, half and half; the rest keep their block's colour.
TEST(WindowScaler, BlendsOnlyAcrossTheEdgesOfTheBlocks) {
  const std::vector<uint32_t> in = {0x000000, 0xFFFFFF};
  Scaler scaler;
  std::vector<uint32_t> out(7 * 2, 0xDEADBEEF);
  scaler.Scale(in.data(), 2, 1, Layout{0, 0, 7, 2, 4}, out.data(), 7);
  const std::vector<uint32_t> row = {0, 0, 0, 0x808080, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF};
  EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.begin() + 7), row);
  EXPECT_EQ(std::vector<uint32_t>(out.begin() + 7, out.end()), row);
}

// Two rows enlarged twice (4 rows) and shown in 3: the middle one is half of
// each, worked out for every byte on its own. Rows 9 pixels long take both
// the four-at-a-time path and the pixels left after it; bytes at the ends of
// their range catch a sum that spills into the next byte or rounds wrongly.
TEST(WindowScaler, BlendedRowsMixEveryByteOnItsOwn) {
  const std::vector<uint32_t> top = {0x000000, 0xFFFFFF, 0x00FF00, 0xFF00FF, 0x010203,
                                     0xFEFDFC, 0x7F8081, 0xFFFFFF, 0x123456};
  const std::vector<uint32_t> bottom = {0xFFFFFF, 0x000000, 0xFF00FF, 0x00FF00, 0xFEFDFC,
                                        0x010203, 0x807F80, 0xFFFFFF, 0xABCDEF};
  std::vector<uint32_t> in = top;
  in.insert(in.end(), bottom.begin(), bottom.end());
  Scaler scaler;
  std::vector<uint32_t> out(9 * 3, 0xDEADBEEF);
  scaler.Scale(in.data(), 9, 2, Layout{0, 0, 9, 3, 2}, out.data(), 9);
  for (size_t x = 0; x < 9; ++x) {
    uint32_t mixed = 0;
    for (const int shift : {0, 8, 16}) {
      const uint32_t a = (top[x] >> shift) & 0xFF;
      const uint32_t b = (bottom[x] >> shift) & 0xFF;
      mixed |= ((a * 128 + b * 128 + 128) >> 8) << shift;
    }
    EXPECT_EQ(out[x], top[x]) << x;
    EXPECT_EQ(out[9 + x], mixed) << x;
    EXPECT_EQ(out[18 + x], bottom[x]) << x;
  }
}

// Rescaling only the part that changed gives what scaling everything
// gives, and writes no output pixel outside what that part reaches: a row
// band, a column band, and one pixel.
TEST(WindowScaler, ChangedPartAloneGivesTheWholeResult) {
  struct Case {
    const char* name;
    Area changed;
    int touched_x, touched_y;  // a pixel the rescale must reach
  };
  // 4x5 to 14x11 through a factor of 3: source pixel 2 covers output
  // 4.4..6.6 across and 4.4..6.6 down.
  const Case cases[] = {
      {"row 2", Area{0, 2, 4, 3}, 5, 5},
      {"column 1", Area{1, 0, 2, 5}, 3, 9},
      {"pixel (2, 3)", Area{2, 3, 3, 4}, 8, 7},
  };
  const Layout layout{0, 0, 14, 11, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> in(4 * 5);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<uint32_t>(i * 0x0C0A08) & 0xFFFFFF;
    Scaler partial;
    std::vector<uint32_t> out(14 * 11, 0);
    EXPECT_EQ(partial.Scale(in.data(), 4, 5, layout, out.data(), 14), (Area{0, 0, 14, 11}));

    for (int y = c.changed.top; y < c.changed.bottom; ++y) {
      for (int x = c.changed.left; x < c.changed.right; ++x)
        in[static_cast<size_t>(y * 4 + x)] = 0xFFFFFF;
    }
    const std::vector<uint32_t> before = out;
    const Area written = partial.Scale(in.data(), 4, 5, layout, out.data(), 14, c.changed);
    Scaler fresh;
    std::vector<uint32_t> expected(14 * 11, 0);
    fresh.Scale(in.data(), 4, 5, layout, expected.data(), 14);
    EXPECT_EQ(out, expected);
    EXPECT_FALSE(written.empty());
    EXPECT_LE(written.left, c.touched_x);
    EXPECT_GT(written.right, c.touched_x);
    EXPECT_LE(written.top, c.touched_y);
    EXPECT_GT(written.bottom, c.touched_y);
    EXPECT_LT((written.right - written.left) * (written.bottom - written.top), 14 * 11);
    for (int y = 0; y < 11; ++y) {
      for (int x = 0; x < 14; ++x) {
        if (x >= written.left && x < written.right && y >= written.top && y < written.bottom)
          continue;
        EXPECT_EQ(out[static_cast<size_t>(y * 14 + x)], before[static_cast<size_t>(y * 14 + x)])
            << x << "," << y;
      }
    }
  }
}

// The part of a mode 13h screen to draw again: pixels whose colour differs,
// whether their index or their palette entry changed; a new index of the
// same colour, or a new colour no pixel shows, is no change.
TEST(WindowChangedPixels, BoundsThePixelsWhoseColourChanged) {
  constexpr int kWidth = 8;
  constexpr int kHeight = 6;
  std::vector<uint8_t> was(kWidth * kHeight, 0);
  was[2 * kWidth + 3] = 5;  // index 5 at (3, 2) and (6, 4)
  was[4 * kWidth + 6] = 5;
  std::array<uint32_t, 256> was_colours{};
  for (size_t i = 0; i < was_colours.size(); ++i)
    was_colours[i] = static_cast<uint32_t>(i) * 0x010101;
  was_colours[7] = was_colours[5];  // 7 looks like 5

  struct Case {
    const char* name;
    int pixel;  // index of a pixel given a new index, or -1
    uint8_t new_index;
    int entry;  // a palette entry given a new colour, or -1
    Area expected;
  };
  const Case cases[] = {
      {"nothing", -1, 0, -1, Area{0, 0, 0, 0}},
      {"an index of the same colour", 2 * kWidth + 3, 7, -1, Area{0, 0, 0, 0}},
      {"a colour no pixel shows", -1, 0, 9, Area{0, 0, 0, 0}},
      {"one pixel's index", 5 * kWidth + 7, 1, -1, Area{7, 5, 8, 6}},
      {"the colour of two pixels", -1, 0, 5, Area{3, 2, 7, 5}},
      {"the background's colour", -1, 0, 0, Area{0, 0, kWidth, kHeight}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexedRows rows;
    EXPECT_EQ(rows.Take(was.data(), was_colours, kWidth, kHeight), (Area{0, 0, kWidth, kHeight}))
        << "the first look takes everything";
    std::vector<uint8_t> now = was;
    std::array<uint32_t, 256> colours = was_colours;
    if (c.pixel >= 0)
      now[static_cast<size_t>(c.pixel)] = c.new_index;
    if (c.entry >= 0)
      colours[static_cast<size_t>(c.entry)] = 0xABCDEF;
    EXPECT_EQ(rows.Take(now.data(), colours, kWidth, kHeight), c.expected);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        EXPECT_EQ(rows.colour(x, y), colours[now[static_cast<size_t>(y * kWidth + x)]]);
    }
    EXPECT_EQ(rows.Take(now.data(), colours, kWidth, kHeight), (Area{0, 0, 0, 0}))
        << "taken: no change the second time";
  }
}

// The screen at a few moments of a whole show: the panel being drawn and
// complete, the portrait's fade, the background's flash and fade, the
// credits' fade, the message drawn and fading in.
struct Moment {
  std::vector<uint8_t> video;
  std::array<uint32_t, 256> colours;
};

class Snapshots final : public pc::Host {
 public:
  explicit Snapshots(std::vector<int64_t> frames) : frames_(std::move(frames)) {}
  void OnRetrace(pc::Machine& machine) override {
    ++frame_;
    if (std::find(frames_.begin(), frames_.end(), frame_) == frames_.end())
      return;
    Moment m;
    m.video.assign(machine.video().begin(), machine.video().begin() + 320 * 200);
    for (size_t i = 0; i < 256; ++i) {
      const auto& c = machine.dac()[i];
      m.colours[i] = uint32_t{pc::Level6To8(c[0])} << 16 | uint32_t{pc::Level6To8(c[1])} << 8 |
                     pc::Level6To8(c[2]);
    }
    moments.push_back(std::move(m));
  }
  std::vector<Moment> moments;

 private:
  std::vector<int64_t> frames_;
  int64_t frame_ = 0;
};

// The moment's screen in its colours, scaled by the general path onto a
// black output of `pixels`, at `origin` with rows `pitch` apart.
std::vector<uint32_t> GeneralScaling(const Moment& moment, const Layout& layout, size_t pixels,
                                     size_t origin, size_t pitch) {
  std::vector<uint32_t> picture(320 * 200);
  for (size_t i = 0; i < picture.size(); ++i)
    picture[i] = moment.colours[moment.video[i]];
  std::vector<uint32_t> expected(pixels, 0);
  Scaler general;
  general.Scale(picture.data(), 320, 200, layout, expected.data() + origin, pitch);
  return expected;
}

// What the window shows of the moments, one after the other, scaled from
// the screen's rows (only what changed, filled run by run where the width
// is a whole enlargement) and by the general path from a picture of the
// screen in colours, everything each time: the same window pixels, bars
// included. The window is resized between moments, as a user would.
TEST(WindowScaler, ScreenRowsGiveWhatTheGeneralPathGives) {
  Snapshots host({2, 3, 10, 320, 321, 400, 445, 446, 470, 520, 560, 600, 601});
  pc::BufferSink out;
  pc::Machine machine({}, out, nullptr, &host);
  machine.Run(ShowMain);
  ASSERT_EQ(host.moments.size(), 13u);
  struct Size {
    int width, height;
  };
  // The first size (960 = 320 x 3 across), bars beside it, 320 and 640
  // across (one and two pixels a screen pixel), and sizes whose width
  // blends (800, 1000, and 1440 in a 1920 x 1080 window).
  const Size sequences[][3] = {
      {{960, 720}, {1280, 720}, {320, 240}},
      {{800, 900}, {960, 720}, {1000, 750}},
      {{640, 480}, {1920, 1080}, {960, 720}},
  };
  for (const auto& sizes : sequences) {
    Scaler fast;
    IndexedRows rows;
    std::vector<uint32_t> shown;
    for (size_t m = 0; m < host.moments.size(); ++m) {
      const Size size = sizes[m * 3 / host.moments.size()];
      const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) +
                               ", moment " + std::to_string(m);
      const Layout layout = ComputeLayout(size.width, size.height, 320, 200);
      const size_t pitch = static_cast<size_t>(size.width);
      const size_t origin = static_cast<size_t>(layout.y) * pitch + static_cast<size_t>(layout.x);
      if (shown.size() != pitch * static_cast<size_t>(size.height)) {
        shown.assign(pitch * static_cast<size_t>(size.height), 0);  // the bars, drawn again
        rows.Forget();
      }
      const Moment& moment = host.moments[m];
      const Area changed = rows.Take(moment.video.data(), moment.colours, 320, 200);
      fast.Scale(rows, layout, shown.data() + origin, pitch, changed);

      const std::vector<uint32_t> expected =
          GeneralScaling(moment, layout, shown.size(), origin, pitch);
      ASSERT_EQ(shown, expected) << name;
    }
  }
}

// On an output that is black all over (the web page's canvas just given a
// size), scaling only the lit part of the screen (IndexedRows::Lit) gives
// every pixel a whole scaling gives: at the first frames, with the portrait
// partly drawn, in the fades, and for a screen all black, at sizes whose
// width is a whole enlargement and sizes whose width blends.
TEST(WindowScaler, TheLitPartAloneOnBlackGivesTheWholePicture) {
  Snapshots host({1, 2, 3, 10, 320, 400, 470, 600});
  pc::BufferSink out;
  pc::Machine machine({}, out, nullptr, &host);
  machine.Run(ShowMain);
  ASSERT_EQ(host.moments.size(), 8u);
  // And a screen with nothing on it.
  host.moments.push_back(Moment{std::vector<uint8_t>(320 * 200, 0), {}});
  bool partly = false;  // a moment with only part of the screen lit
  bool dark = false;    // a moment with none of it lit
  for (const auto& [width, height] :
       {std::pair{960, 725}, std::pair{800, 900}, std::pair{1440, 1080}, std::pair{320, 240}}) {
    const Layout layout = ComputeLayout(width, height, 320, 200);
    const size_t pitch = static_cast<size_t>(width);
    const size_t origin = static_cast<size_t>(layout.y) * pitch + static_cast<size_t>(layout.x);
    for (size_t m = 0; m < host.moments.size(); ++m) {
      const std::string name =
          std::to_string(width) + "x" + std::to_string(height) + ", moment " + std::to_string(m);
      const Moment& moment = host.moments[m];
      IndexedRows rows;
      rows.Take(moment.video.data(), moment.colours, 320, 200);
      const Area lit = rows.Lit();
      partly = partly || (!lit.empty() && lit.bottom - lit.top < 200);
      dark = dark || lit.empty();
      Scaler scaler;
      scaler.Ready(320, 200, layout);
      std::vector<uint32_t> shown(pitch * static_cast<size_t>(height), 0);
      const Area written = scaler.Scale(rows, layout, shown.data() + origin, pitch, lit);

      const std::vector<uint32_t> expected =
          GeneralScaling(moment, layout, shown.size(), origin, pitch);
      ASSERT_EQ(shown, expected) << name;
      // What was written holds every pixel that is not black, and no more
      // rows than the lit ones reach.
      for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
          if (expected[origin + static_cast<size_t>(y) * pitch + static_cast<size_t>(x)] != 0) {
            ASSERT_TRUE(x >= written.left && x < written.right && y >= written.top &&
                        y < written.bottom)
                << name << ": (" << x << ", " << y << ") lit but not written";
          }
        }
      }
      if (lit.empty()) {
        EXPECT_TRUE(written.empty()) << name;
      } else if (lit.bottom - lit.top < 200) {
        EXPECT_LT(written.bottom - written.top, layout.height) << name << ": all scaled";
      }
    }
  }
  EXPECT_TRUE(partly) << "no moment with part of the screen lit";
  EXPECT_TRUE(dark) << "no moment with the screen all black";
}

// ---------------------------------------------------------------------------
// Without a display server and without a controlling terminal.

// The refusal on standard output as the show prints it, and one line on
// standard error that says why there is no picture and what to try.
TEST(FarewellWithoutDisplay, RefusesWithStatus1AndSaysWhyThereIsNoPicture) {
  const std::string advice =
      "; run it on a desktop or in a terminal, or record the show with "
      "farewell-record --gif=farewell.gif\n";
  const std::string no_server = "DISPLAY and WAYLAND_DISPLAY are not set";
  const std::string no_terminal = ", and there is no controlling terminal";
  struct Case {
    std::vector<std::string> env;  // set for the program, after clearing the display's
    std::string out;
    int status;
    std::string err;  // for status 2: a part of it
  };
  const Case cases[] = {
      {{}, kRefusal, 1, "farewell: no picture: " + no_server + no_terminal + advice},
      {{"FAREWELL_DISPLAY=window"}, kRefusal, 1, "farewell: no window: " + no_server + advice},
      {{"FAREWELL_DISPLAY=terminal"},
       kRefusal,
       1,
       "farewell: no terminal: there is no controlling terminal" + advice},
      // Asked for no display: nothing to explain.
      {{"FAREWELL_DISPLAY=none"}, kRefusal, 1, ""},
      // Named, but nobody there.
      {{"DISPLAY=:1999"},
       kRefusal,
       1,
       "farewell: no picture: no window could be opened on DISPLAY=':1999'" + no_terminal + advice},
      {{"DISPLAY=:1999", "WAYLAND_DISPLAY=\x1b[2Jgone", "XDG_RUNTIME_DIR=/nonexistent"},
       kRefusal,
       1,
       "farewell: no picture: no window could be opened on DISPLAY=':1999' or "
       "WAYLAND_DISPLAY='\\e[2Jgone'" +
           no_terminal + advice},
      // A Wayland socket that cannot be found without XDG_RUNTIME_DIR.
      {{"WAYLAND_DISPLAY=wayland-0"},
       kRefusal,
       1,
       "farewell: no picture: no window could be opened on WAYLAND_DISPLAY='wayland-0' "
       "(XDG_RUNTIME_DIR is not set)" +
           no_terminal + advice},
      // Drivers that show nothing are no display.
      {{"SDL_VIDEODRIVER=dummy"},
       kRefusal,
       1,
       "farewell: no picture: " + no_server + " (with SDL_VIDEODRIVER='dummy')" + no_terminal +
           advice},
      {{"SDL_VIDEODRIVER=offscreen", "FAREWELL_DISPLAY=window"},
       kRefusal,
       1,
       "farewell: no window: " + no_server + " (with SDL_VIDEODRIVER='offscreen')" + advice},
      {{"SDL_VIDEODRIVER=evdev", "FAREWELL_DISPLAY=window"},
       kRefusal,
       1,
       "farewell: no window: " + no_server + " (with SDL_VIDEODRIVER='evdev')" + advice},
      {{"FAREWELL_DISPLAY=vga"}, "", 2, "FAREWELL_DISPLAY='vga'"},
      {{"FAREWELL_DISPLAY=\x1b]0;x\a"}, "", 2, "FAREWELL_DISPLAY='\\e]0;x\\a'"},
  };
  for (const Case& c : cases) {
    // setsid: a new session, so no controlling terminal.
    std::vector<std::string> argv = {"/usr/bin/setsid", "-w", "/usr/bin/env",     "-u",
                                     "DISPLAY",         "-u", "WAYLAND_DISPLAY",  "-u",
                                     "SDL_VIDEODRIVER", "-u", "FAREWELL_DISPLAY", "-u",
                                     "XDG_RUNTIME_DIR"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.push_back(kFarewellBin);
    const auto r = RunProcess(argv);
    const std::string name = c.env.empty() ? "nothing set" : c.env[0];
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.status, c.status) << name;
    if (c.status == 2) {
      // The value, quoted and escaped, in one line.
      EXPECT_EQ(r.err.rfind("farewell: ", 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_EQ(r.err.find_first_of("\x1b\a"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << name;
    }
  }
}

// The window host is a module of its own, the only part that links SDL: it
// is loaded only where a window is to be tried, so the terminal and the
// refusal never map SDL's libraries (the dynamic loader's own account of
// what it loads, LD_DEBUG=libs, tells).
TEST(FarewellWithoutDisplay, LoadsSdlOnlyWhereAWindowIsToBeTried) {
  struct Case {
    std::vector<std::string> env;
    bool loads_sdl;
  };
  const Case cases[] = {
      {{}, false},  // no display server named
      {{"FAREWELL_DISPLAY=none", "DISPLAY=:1999"}, false},
      {{"FAREWELL_DISPLAY=terminal", "DISPLAY=:1999"}, false},
      {{"FAREWELL_DISPLAY=window"}, false},
      {{"DISPLAY=:1999"}, true},
      {{"FAREWELL_DISPLAY=window", "SDL_VIDEODRIVER=dummy"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/usr/bin/setsid", "-w", "/usr/bin/env",     "-u",
                                     "DISPLAY",         "-u", "WAYLAND_DISPLAY",  "-u",
                                     "SDL_VIDEODRIVER", "-u", "FAREWELL_DISPLAY", "LD_DEBUG=libs"};
    argv.insert(argv.end(), c.env.begin(), c.env.end());
    argv.push_back(kFarewellBin);
    const auto r = RunProcess(argv);
    const std::string name = c.env.empty() ? "nothing set" : c.env[0] + " " + c.env.back();
    EXPECT_EQ(r.out, kRefusal) << name;
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("calling init:"), std::string::npos) << name << ": no LD_DEBUG output";
    EXPECT_EQ(r.err.find("libSDL2") != std::string::npos, c.loads_sdl) << name;
  }
}

// Without its module, or with one that cannot be loaded, the program says
// so where it says why there is no window, and refuses as without a display.
TEST(FarewellWithoutDisplay, SaysWhenTheWindowHostCannotBeLoaded) {
  const std::string advice =
      "; run it on a desktop or in a terminal, or record the show with "
      "farewell-record --gif=farewell.gif\n";
  const std::string dir = MakeTempDir();
  const std::string program = dir + "/farewell";
  {
    std::ifstream from(kFarewellBin, std::ios::binary);
    std::ofstream to(program, std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::vector<std::string> argv = {
      "/usr/bin/setsid", "-w",   "/usr/bin/env",    "-u",
      "WAYLAND_DISPLAY", "-u",   "SDL_VIDEODRIVER", "FAREWELL_DISPLAY=window",
      "DISPLAY=:1999",   program};
  // None beside the copy (nor installed, in a test's build).
  auto r = RunProcess(argv);
  EXPECT_EQ(r.out, kRefusal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err.rfind("farewell: no window: the window host farewell-window.so is neither in ", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find(" nor beside the program" + advice), std::string::npos) << r.err;
  const std::string module = dir + "/farewell-window.so";
  const std::string start = "farewell: no window: the window host " + module;
  // One that is no shared object.
  {
    std::ofstream text(module);
    text << "not a module\n";
  }
  r = RunProcess(argv);
  EXPECT_EQ(r.out, kRefusal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, start + " is not a shared library" + advice);
  // One that cannot be read.
  ::chmod(module.c_str(), 0);
  if (::access(module.c_str(), R_OK) != 0) {  // root reads it anyway
    r = RunProcess(argv);
    EXPECT_EQ(r.err.rfind(start + " could not be loaded: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  ::unlink(module.c_str());
  // The real module, built for another machine: the loader calls that "No
  // such file or directory"; the program says what it is.
  {
    const std::string real =
        kFarewellBin.substr(0, kFarewellBin.rfind('/') + 1) + "farewell-window.so";
    std::ifstream from(real, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(from)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 20u);
    const bool on_arm64 = bytes[18] == '\xB7';
    bytes[18] = on_arm64 ? '\x3E' : '\xB7';  // e_machine: x86-64 or ARM64
    bytes[19] = '\0';
    std::ofstream to(module, std::ios::binary);
    to << bytes;
  }
  r = RunProcess(argv);
  EXPECT_EQ(r.out, kRefusal);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("No such file"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind(start + " is built for ", 0), 0u) << r.err;
#if defined(__x86_64__)
  EXPECT_EQ(r.err, start + " is built for ARM64, not for x86-64 as this program is" + advice);
#endif
}

// ---------------------------------------------------------------------------
// The window on an X server of the test's own.

struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    testing_support::ExecInChild(argv, env);
  }
  ::close(out[1]);
  ::close(err[1]);
  return {pid, out[0], err[0]};
}

struct Ended {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0;  // from the start of the wait
};

// Waits up to `timeout` for the child to end (killing it after that).
Ended WaitFor(Child& child, std::chrono::milliseconds timeout) {
  Ended ended;
  const auto start = Clock::now();
  int status = 0;
  while (::waitpid(child.pid, &status, WNOHANG) == 0) {
    if (Clock::now() - start > timeout) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      break;
    }
    ::poll(nullptr, 0, 20);
  }
  ended.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended.out = ReadAll(child.out);
  ended.err = ReadAll(child.err);
  child.pid = -1;
  return ended;
}

class WindowOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
      return;
    server_ = StartXvfb(display_);

    dir_ = MakeTempDir();
    RunProcess({kRecorder, "--png", "2000:" + dir_ + "/panel.png", "--png",
                "10000:" + dir_ + "/thanks.png"});
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
      server_ = -1;
    }
  }

  void SetUp() override {
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
      GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    std::string error;
    ASSERT_TRUE(hostkit::ReadPng(dir_ + "/panel.png", panel_, &error)) << error;
    ASSERT_TRUE(hostkit::ReadPng(dir_ + "/thanks.png", thanks_, &error)) << error;
  }

  Child StartFarewell(const std::string& display = display_) {
    return Spawn({kFarewellBin}, {display, "FAREWELL_DISPLAY=window"});
  }

  // An X tool's command line, given at most 20 s: `xdotool windowfocus
  // --sync` waits for ever on a window that has gone meanwhile.
  std::string X(const std::string& command, const std::string& display = display_) {
    return RunProcess({"/usr/bin/timeout", "-k", "2", "20", "/bin/sh", "-c", command},
                      testing_support::StdoutTo::kPipe, {display})
        .out;
  }

  // The farewell window's id, once it is there.
  std::string WaitForWindow(const std::string& display = display_) {
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(10)) {
      std::string id = X("xdotool search --name '^farewell$' 2>/dev/null | head -n 1", display);
      while (!id.empty() && id.back() == '\n')
        id.pop_back();
      if (!id.empty())
        return id;
      ::poll(nullptr, 0, 20);
    }
    return "";
  }

  std::optional<pc::RgbImage> Screenshot(const std::string& id) {
    const std::string path = dir_ + "/shot.png";
    X("xwd -silent -id " + id + " | convert xwd:- png24:" + path);
    pc::RgbImage image;
    std::string error;
    if (!hostkit::ReadPng(path, image, &error))
      return std::nullopt;
    return image;
  }

  // The share of the screen's pixels whose colour the window does not show
  // at the middle of the area the pixel is scaled to. Sharp scaling keeps
  // those middles the pixel's own colour, so the tolerance is small: a fade
  // two steps from its end already differs.
  static double Mismatch(const pc::RgbImage& shot, const pc::RgbImage& screen) {
    int bad = 0;
    for (int y = 0; y < screen.height; ++y) {
      for (int x = 0; x < screen.width; ++x) {
        const int sx = (2 * x + 1) * shot.width / (2 * screen.width);
        const int sy = (2 * y + 1) * shot.height / (2 * screen.height);
        const uint8_t* a = &shot.pixels[static_cast<size_t>((sy * shot.width + sx) * 3)];
        const uint8_t* b = &screen.pixels[static_cast<size_t>((y * screen.width + x) * 3)];
        for (int c = 0; c < 3; ++c) {
          if (std::abs(a[c] - b[c]) > 12) {
            ++bad;
            break;
          }
        }
      }
    }
    return static_cast<double>(bad) / (screen.width * screen.height);
  }

  // When a screenshot showed a screen, in seconds from a moment: the window
  // showed it at some time between the start and the end of the screenshot,
  // which a loaded machine may stretch.
  struct Seen {
    double from;
    double to;
  };

  // Takes screenshots until one shows `screen`; when that one was taken,
  // counted from `since`, or nullopt when none did within `timeout`.
  std::optional<Seen> WaitForScreen(const std::string& id, const pc::RgbImage& screen,
                                    Clock::time_point since, std::chrono::seconds timeout) {
    const auto seconds = [since] {
      return std::chrono::duration<double>(Clock::now() - since).count();
    };
    while (Clock::now() - since < timeout) {
      const double from = seconds();
      if (auto shot = Screenshot(id); shot && Mismatch(*shot, screen) < 0.005)
        return Seen{from, seconds()};
      ::poll(nullptr, 0, 50);
    }
    return std::nullopt;
  }

  static inline pid_t server_ = -1;
  static inline std::string display_;
  static inline std::string dir_;
  pc::RgbImage panel_;
  pc::RgbImage thanks_;
};

TEST_F(WindowOnXvfb, ShowsThePanelAndTheThankYouAsTheRecorderDoesThenEnds) {
  Child child = StartFarewell();
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty());
  const auto shown = Clock::now();

  const auto shot = Screenshot(id);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 960);
  EXPECT_EQ(shot->height, 720);

  // The panel's hold runs from 0.04 s to 4.45 s of the show, the thank-you
  // message's from 9.39 s to 10.71 s. A screenshot shows the moment it
  // caught somewhere between its start and its end, so the bounds are
  // checked against the side that a slow screenshot cannot make false.
  const auto panel_at = WaitForScreen(id, panel_, shown, std::chrono::seconds(5));
  ASSERT_TRUE(panel_at) << "the panel never showed";
  EXPECT_LT(panel_at->from, 4.5);
  const auto panel_shot = Screenshot(id);
  const auto thanks_at = WaitForScreen(id, thanks_, shown, std::chrono::seconds(12));
  ASSERT_TRUE(thanks_at) << "the thank-you message never showed";
  EXPECT_GT(thanks_at->to, 8.0);
  EXPECT_LT(thanks_at->from, 11.0);
  // The two moments differ, so the comparison can tell them apart.
  ASSERT_TRUE(panel_shot);
  EXPECT_GT(Mismatch(*panel_shot, thanks_), 0.2);

  const Ended ended = WaitFor(child, std::chrono::seconds(10));
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, kFarewell);
  const double total = std::chrono::duration<double>(Clock::now() - shown).count();
  EXPECT_GT(total, 11.5);  // real time: the show lasts 12.17 s
  EXPECT_EQ(X("xdotool search --name '^farewell$' 2>/dev/null"), "");  // the window is gone
}

// Asks the window to close, as a window manager's close button does.
bool CloseWindow(const std::string& display, const std::string& id) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr)
    return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = static_cast<::Window>(std::stoul(id));
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
  XCloseDisplay(x);
  return sent;
}

pc::RgbImage Crop(const pc::RgbImage& image, int x, int y, int width, int height) {
  pc::RgbImage out;
  out.width = width;
  out.height = height;
  for (int row = y; row < y + height; ++row) {
    const auto* from = &image.pixels[static_cast<size_t>((row * image.width + x) * 3)];
    out.pixels.insert(out.pixels.end(), from, from + width * 3);
  }
  return out;
}

TEST_F(WindowOnXvfb, ResizedWindowShowsTheScreenAtFourThreeBetweenBlackBars) {
  Child child = StartFarewell();
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitForScreen(id, panel_, Clock::now(), std::chrono::seconds(5)));
  X("xdotool windowsize --sync " + id + " 1100 600");
  // 1100x600 holds an 800x600 picture with bars of 150 on either side.
  std::optional<pc::RgbImage> shot;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(3)) {
    shot = Screenshot(id);
    if (shot && shot->width == 1100 && shot->height == 600 &&
        Mismatch(Crop(*shot, 150, 0, 800, 600), panel_) < 0.005) {
      break;
    }
    ::poll(nullptr, 0, 50);
  }
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 1100);
  ASSERT_EQ(shot->height, 600);
  EXPECT_LT(Mismatch(Crop(*shot, 150, 0, 800, 600), panel_), 0.005);
  for (const int x : {0, 100, 149, 950, 1000, 1099}) {
    const pc::RgbImage bar = Crop(*shot, x, 0, 1, 600);
    EXPECT_TRUE(std::all_of(bar.pixels.begin(), bar.pixels.end(), [](uint8_t b) { return b == 0; }))
        << "column " << x;
  }
  X("xdotool windowfocus --sync " + id + " key Escape");
  const Ended ended = WaitFor(child, std::chrono::seconds(10));  // the DOS screen's 3 s included
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, kFarewell);
}

// Where no session bus runs, the window starts none: libdbus, which SDL
// opens, would run dbus-launch, here a stand-in first in PATH that leaves
// a file. (Where /usr/bin/dbus-launch is installed libdbus runs that one
// instead, and the stand-in sees nothing either way.)
TEST_F(WindowOnXvfb, StartsNoSessionBusWhereNoneRuns) {
  const std::string dir = MakeTempDir();
  ASSERT_EQ(::mkdir((dir + "/bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/run").c_str(), 0700), 0);
  {
    std::ofstream launcher(dir + "/bin/dbus-launch");
    launcher << "#!/bin/sh\ntouch '" << dir << "/launched'\nexit 1\n";
  }
  ASSERT_EQ(::chmod((dir + "/bin/dbus-launch").c_str(), 0755), 0);
  Child child = Spawn({"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", kFarewellBin},
                      {display_, "FAREWELL_DISPLAY=window", "PATH=" + dir + "/bin:/usr/bin:/bin",
                       "XDG_RUNTIME_DIR=" + dir + "/run"});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty());
  // An Esc that comes before the first hold is lost, as on the PC: then the
  // whole show runs, 12.2 s and the DOS screen's 3 s.
  X("xdotool windowfocus --sync " + id + " key Escape");
  const Ended ended = WaitFor(child, std::chrono::seconds(40));
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, kFarewell);
  EXPECT_NE(::access((dir + "/launched").c_str(), F_OK), 0) << "dbus-launch was run";
  RunProcess({"/bin/rm", "-rf", dir});
}

// One line from `fd`, without its newline, or what came before `timeout`.
std::string ReadLine(int fd, std::chrono::seconds timeout) {
  std::string line;
  const auto start = Clock::now();
  while (Clock::now() - start < timeout) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) != 1)
      continue;
    char c;
    if (::read(fd, &c, 1) != 1 || c == '\n')
      break;
    line.push_back(c);
  }
  return line;
}

// Ctrl+F5 writes the picture the window shows, its 4:3 rectangle between
// any bars, as a PNG equal to what the X server shows, into the XDG
// pictures folder or else the current directory; one line on standard
// error names it, and the show goes on to its end.
TEST_F(WindowOnXvfb, CtrlF5SavesThePictureTheWindowShows) {
  struct Case {
    const char* name;
    int width;  // the window's size, 0 for the size it opens at
    int height;
  };
  const Case cases[] = {
      {"XDG_PICTURES_DIR", 0, 0},
      {"user-dirs.dirs", 1100, 600},
      {"the current directory", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string home = MakeTempDir();
    const std::string pictures = home + "/Pictures";
    ASSERT_EQ(::mkdir(pictures.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((home + "/.config").c_str(), 0755), 0);
    std::vector<std::string> argv = {"/usr/bin/env",    "-u",          "XDG_PICTURES_DIR", "-u",
                                     "XDG_CONFIG_HOME", "HOME=" + home};
    if (name == "XDG_PICTURES_DIR")
      argv.push_back("XDG_PICTURES_DIR=" + pictures);
    if (name == "user-dirs.dirs")
      std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    const std::string expected_dir = name == "the current directory" ? home : pictures;
    argv.insert(argv.end(), {"/bin/sh", "-c", "cd \"$HOME\" && exec " + kFarewellBin});
    Child child = Spawn(argv, {display_, "FAREWELL_DISPLAY=window"});
    const std::string id = WaitForWindow();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitForScreen(id, panel_, Clock::now(), std::chrono::seconds(5)));
    int width = 960;
    int height = 720;
    if (c.width > 0) {
      X("xdotool windowsize --sync " + id + " " + std::to_string(c.width) + " " +
        std::to_string(c.height));
      width = c.width;
      height = c.height;
    }
    // The panel holds still for four seconds: what the server shows now is
    // what the key is to save.
    const Layout layout = ComputeLayout(width, height, pc::kScreenWidth, pc::kScreenHeight);
    std::optional<pc::RgbImage> shot;
    const auto start = Clock::now();
    do {
      shot = Screenshot(id);
    } while (
        (!shot || shot->width != width || shot->height != height ||
         Mismatch(Crop(*shot, layout.x, layout.y, layout.width, layout.height), panel_) >= 0.005) &&
        Clock::now() - start < std::chrono::seconds(3));
    ASSERT_TRUE(shot);
    ASSERT_EQ(shot->width, width);
    ASSERT_EQ(shot->height, height);
    X("xdotool windowfocus --sync " + id + " key ctrl+F5");
    const std::string line = ReadLine(child.err, std::chrono::seconds(10));
    const std::string prefix = "farewell: screenshot saved as " + expected_dir + "/farewell-";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    const std::string path = line.substr(std::strlen("farewell: screenshot saved as "));
    // farewell-YYYY-MM-DD-HHMMSS.png
    const std::string file = path.substr(expected_dir.size() + 1);
    EXPECT_EQ(file.size(), std::strlen("farewell-2026-06-22-122225.png")) << file;
    EXPECT_EQ(file.substr(file.size() - 4), ".png");
    pc::RgbImage saved;
    std::string error;
    ASSERT_TRUE(hostkit::ReadPng(path, saved, &error)) << error;
    EXPECT_EQ(saved.width, layout.width);
    EXPECT_EQ(saved.height, layout.height);
    EXPECT_TRUE(saved.pixels == Crop(*shot, layout.x, layout.y, layout.width, layout.height).pixels)
        << "the PNG differs from the window's picture";
    X("xdotool windowfocus --sync " + id + " key Escape");
    const Ended ended = WaitFor(child, std::chrono::seconds(10));
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, kFarewell);
    EXPECT_EQ(ended.err, "");
  }
}

TEST_F(WindowOnXvfb, KeysAndBreaksDuringThePanel) {
  struct Case {
    std::string action;  // an xdotool key, "SIGINT" or "close"
    int status;
    std::string out;
    bool lingers;  // the DOS screen stays its 3 s: not after a console break
  };
  const Case cases[] = {
      {"Escape", 0, kFarewell, true},
      {"ctrl+c", 255, "", false},
      {"ctrl+Pause", 255, "", false},  // Ctrl+Break
      {"SIGINT", 255, "", false},      // Ctrl+C in the terminal the window came from
      {"close", 255, "", false},       // closing the window
      {"a", -1, "", true},             // any other key: the show goes on
  };
  for (const Case& c : cases) {
    Child child = StartFarewell();
    const std::string id = WaitForWindow();
    ASSERT_FALSE(id.empty()) << c.action;
    ASSERT_TRUE(WaitForScreen(id, panel_, Clock::now(), std::chrono::seconds(5))) << c.action;
    const auto sent = Clock::now();
    if (c.action == "SIGINT")
      ::kill(child.pid, SIGINT);
    else if (c.action == "close")
      ASSERT_TRUE(CloseWindow(display_.substr(std::strlen("DISPLAY=")), id));
    else
      X("xdotool windowfocus --sync " + id + " key " + c.action);
    if (c.status < 0) {
      // Still going a second later, and then ends as usual.
      const auto later = Clock::now() + std::chrono::seconds(1);
      int status = 0;
      while (Clock::now() < later) {
        ASSERT_EQ(::waitpid(child.pid, &status, WNOHANG), 0) << c.action;
        ::poll(nullptr, 0, 50);
      }
      const Ended ended = WaitFor(child, std::chrono::seconds(20));  // the DOS screen 3 s too
      EXPECT_EQ(ended.status, 0) << ended.err;
      EXPECT_EQ(ended.out, kFarewell);
      continue;
    }
    const Ended ended = WaitFor(child, std::chrono::seconds(10));
    EXPECT_EQ(ended.status, c.status) << c.action << ": " << ended.err;
    EXPECT_EQ(ended.out, c.out) << c.action;
    if (c.lingers)
      EXPECT_GE(std::chrono::duration<double>(Clock::now() - sent).count(), 3.0) << c.action;
    else
      EXPECT_LT(ended.seconds, 2.0) << c.action;
  }
}

// The window at 960x720 shows text row r of the 80x25 screen in rows
// 28.8r on and text column c in columns 12c on. The lit pixels of a
// screenshot, by the text cell they fall in (a pixel on a cell's edge, which
// the scaling blends, in neither).
struct LitCells {
  int farewell = 0;  // row 1, columns 2-9: "Tolmerix"
  int prompt = 0;    // rows 3-4, columns 0-4: "C:\>\" (the Esc read at the prompt), the cursor
  int elsewhere = 0;
};

LitCells CountLit(const pc::RgbImage& shot) {
  LitCells lit;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint8_t* p = &shot.pixels[static_cast<size_t>((y * shot.width + x) * 3)];
      if (p[0] < 0x40 && p[1] < 0x40 && p[2] < 0x40)
        continue;
      const double row = y * 25.0 / shot.height;
      const double column = x * 80.0 / shot.width;
      if (row >= 1 && row < 2 && column >= 2 && column < 10)
        ++lit.farewell;
      else if (row >= 3 && row < 5 && column < 5)
        ++lit.prompt;
      else if (row - static_cast<int>(row) > 0.05 && column - static_cast<int>(column) > 0.1)
        ++lit.elsewhere;
    }
  }
  return lit;
}

// After the program, the window keeps its DOS screen, the farewell line and
// the prompt, for 3 seconds, or until a key or a click; the status and the
// bytes are the show's, written when the show wrote them.
TEST_F(WindowOnXvfb, KeepsTheDosScreenThreeSecondsOrUntilAKeyOrAClick) {
  const std::string actions[] = {"key space", "click 1", ""};  // xdotool's words, or nothing
  for (const std::string& action : actions) {
    SCOPED_TRACE(action.empty() ? "nothing" : action);
    Child child = StartFarewell();
    const std::string id = WaitForWindow();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitForScreen(id, panel_, Clock::now(), std::chrono::seconds(5)));
    const auto esc_sent = Clock::now();
    X("xdotool windowfocus --sync " + id + " key Escape");
    // The DOS screen, while the program has already written its lines.
    std::optional<pc::RgbImage> shot;
    LitCells lit;
    const auto since = Clock::now();
    while (Clock::now() - since < std::chrono::seconds(3)) {
      shot = Screenshot(id);
      if (shot) {
        lit = CountLit(*shot);
        // The panel, still there, lights those cells too: only the DOS
        // screen lights nothing else.
        if (lit.farewell > 50 && lit.prompt > 20 && lit.elsewhere == 0)
          break;
      }
      ::poll(nullptr, 0, 20);
    }
    ASSERT_TRUE(shot);
    EXPECT_GT(lit.farewell, 50);
    EXPECT_GT(lit.prompt, 20);
    EXPECT_EQ(lit.elsewhere, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, WNOHANG), 0) << "gone before the 3 s";
    if (!action.empty()) {
      X("xdotool mousemove --window " + id + " 200 200 windowfocus --sync " + id + " " + action);
    }
    const Ended ended = WaitFor(child, std::chrono::seconds(10));
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, kFarewell);
    if (action.empty()) {
      // The program ended after the Esc was sent, and the window stayed 3 s.
      EXPECT_GE(std::chrono::duration<double>(Clock::now() - esc_sent).count(), 3.0);
    } else {
      EXPECT_LT(ended.seconds, 1.5) << "the key or click ends the wait at once";
    }
    EXPECT_EQ(X("xdotool search --name '^farewell$' 2>/dev/null"), "");
  }
}

// Ctrl+F5 on the DOS screen that the window keeps after the program: the
// screenshot is that screen, and neither Ctrl nor F5 ends the wait.
TEST_F(WindowOnXvfb, CtrlF5SavesTheDosScreenTheWindowKeeps) {
  const std::string pictures = MakeTempDir();
  Child child =
      Spawn({kFarewellBin}, {display_, "FAREWELL_DISPLAY=window", "XDG_PICTURES_DIR=" + pictures});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitForScreen(id, panel_, Clock::now(), std::chrono::seconds(5)));
  const auto esc_sent = Clock::now();
  X("xdotool windowfocus --sync " + id + " key Escape");
  // The DOS screen with the prompt: the program has ended.
  bool dos = false;
  while (!dos && Clock::now() - esc_sent < std::chrono::seconds(3)) {
    if (auto shot = Screenshot(id)) {
      const LitCells lit = CountLit(*shot);
      dos = lit.farewell > 50 && lit.prompt > 20 && lit.elsewhere == 0;
    }
  }
  ASSERT_TRUE(dos) << "the DOS screen never showed";
  X("xdotool windowfocus --sync " + id + " key ctrl+F5");
  const std::string line = ReadLine(child.err, std::chrono::seconds(10));
  const std::string prefix = "farewell: screenshot saved as " + pictures + "/farewell-";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
  pc::RgbImage saved;
  std::string error;
  ASSERT_TRUE(
      hostkit::ReadPng(line.substr(std::strlen("farewell: screenshot saved as ")), saved, &error))
      << error;
  ASSERT_EQ(saved.width, 960);
  ASSERT_EQ(saved.height, 720);
  const LitCells lit = CountLit(saved);
  EXPECT_GT(lit.farewell, 50);
  EXPECT_GT(lit.prompt, 20);
  EXPECT_EQ(lit.elsewhere, 0);
  // The window still waits out its 3 s.
  const Ended ended = WaitFor(child, std::chrono::seconds(10));
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - esc_sent).count(), 3.0);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, kFarewell);
  EXPECT_EQ(ended.err, "");
}

// Standard output that cannot be written: the farewell's line fails with
// the OS error number as the status, as in the other hosts; never a signal
// (SIGPIPE, SIGXFSZ), never the X connection taken for standard output.
TEST_F(WindowOnXvfb, StandardOutputThatCannotBeWrittenEndsWithTheOsErrorNumber) {
  struct Case {
    const char* name;
    int status;  // EBADF 9, EFBIG 27, ENOSPC 28, EPIPE 32
  };
  const Case cases[] = {
      {"closed", 9},
      {"a file at the file-size limit", 27},
      {"/dev/full", 28},
      {"a pipe whose reader has gone", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string file = dir_ + "/out.txt";
    int out = -1;
    int gone[2] = {-1, -1};
    if (name == "/dev/full") {
      out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (name == "a file at the file-size limit") {
      out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (name == "a pipe whose reader has gone") {
      ASSERT_EQ(::pipe2(gone, O_CLOEXEC), 0);
      ::close(gone[0]);
      out = gone[1];
    }
    int err[2];
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    const bool limited = name == "a file at the file-size limit";
    const auto limit_file_size = [] {
      const rlimit limit{8, 8};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const pid_t pid = testing_support::StartChild(
        {kFarewellBin}, {-1, out, err[1]}, {display_, "FAREWELL_DISPLAY=window"},
        limited ? std::function<void()>(limit_file_size) : nullptr);
    ::close(err[1]);
    if (out >= 0)
      ::close(out);
    // A case that stops half-way leaves no program running.
    struct Reaper {
      pid_t pid;
      ~Reaper() {
        if (pid > 0)
          testing_support::WaitChild(pid, 0);
      }
    } reaper{pid};
    const std::string id = WaitForWindow();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(WaitForScreen(id, panel_, Clock::now(), std::chrono::seconds(5)));
    X("xdotool windowfocus --sync " + id + " key Escape");
    EXPECT_EQ(testing_support::WaitChild(pid, 30), c.status);
    reaper.pid = -1;
    EXPECT_EQ(ReadAll(err[0]), "");
    if (limited) {
      EXPECT_EQ(ReadAll(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), "\r\n  Tolm");
    }
  }
}

// Ends the X client that made the window, as xkill does.
bool KillClient(const std::string& display, const std::string& id) {
  ::Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr)
    return false;
  XKillClient(x, static_cast<XID>(std::stoul(id)));
  XSync(x, False);
  XCloseDisplay(x);
  return true;
}

// The window's display lost during the show: its server ends, closes the
// window's connection (xkill), or fails a request because another program
// destroyed the window. One line of the program's own and status 3, not
// the refusal's status 1 and Xlib's lines.
TEST_F(WindowOnXvfb, DisplayLostMidShowIsOneLineAndStatus3) {
  struct Case {
    const char* name;
    std::string err;  // how the line starts; ":N" stands for the display
  };
  const Case cases[] = {
      {"the server ends", "farewell: lost the connection to the display server :N\n"},
      {"the window's client is killed", "farewell: lost the connection to the display server :N\n"},
      {"another program destroys the window", "farewell: the display server failed a request: Bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    // A server of this case's own where it is to end.
    std::string display = display_;
    pid_t server = -1;
    if (name == "the server ends") {
      server = StartXvfb(display);
      ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    }
    const std::string number = display.substr(std::strlen("DISPLAY="));
    Child child = StartFarewell(display);
    const std::string id = WaitForWindow(display);
    ASSERT_FALSE(id.empty());
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    } else if (name == "the window's client is killed") {
      ASSERT_TRUE(KillClient(number, id));
    } else {
      X("xdotool windowclose " + id, display);
    }
    const Ended ended = WaitFor(child, std::chrono::seconds(10));
    EXPECT_EQ(ended.status, 3) << ended.err;
    std::string err = c.err;
    if (const size_t at = err.find(":N"); at != std::string::npos)
      err.replace(at, 2, number);
    EXPECT_EQ(ended.err.substr(0, err.size()), err);
    EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << ended.err;
    EXPECT_EQ(ended.out, "");
  }
}

// weston on `socket` in `runtime`, a private XDG_RUNTIME_DIR, with
// `backend` (its command-line options) and `env`; waits up to 30 s for its
// socket, which the caller checks.
Child StartWeston(const std::string& runtime, const std::string& socket, const std::string& backend,
                  std::vector<std::string> env) {
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  Child compositor = Spawn({"/bin/sh", "-c",
                            "exec /usr/bin/weston " + backend + " --socket=" + socket +
                                " --idle-time=0 --no-config >/dev/null 2>&1"},
                           env);
  const std::string path = runtime + "/" + socket;
  const auto start = Clock::now();
  while (compositor.pid > 0 && ::access(path.c_str(), F_OK) != 0 &&
         Clock::now() - start < std::chrono::seconds(30))
    ::poll(nullptr, 0, 20);
  return compositor;
}

// The window under Wayland: weston on the test's Xvfb server (its X11
// backend gives it a seat: weston's headless backend has none, and SDL
// 2.26 dereferences a missing seat in SDL_Init). The whole show runs and
// ends as under X, and nothing reaches standard error: no compose-file
// complaint from xkbcommon, whose XCOMPOSEFILE is the user's there.
TEST_F(WindowOnXvfb, RunsUnderWaylandWithNothingOnStandardError) {
  if (::access("/usr/bin/weston", X_OK) != 0)
    GTEST_SKIP() << "weston is not installed (Debian package weston)";
  const std::string runtime = MakeTempDir();
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const std::string socket = "farewell-test";
  Child compositor = StartWeston(runtime, socket,
                                 "--backend=x11-backend.so --width=1024 --height=768", {display_});
  ASSERT_GT(compositor.pid, 0);
  ASSERT_EQ(::access((runtime + "/" + socket).c_str(), F_OK), 0) << "weston did not start";

  // Only Wayland is there to be found. In the sanitizer build, leaks are
  // not looked for here: the window decorations' plugin that libdecor
  // loads (cairo, pango, fontconfig) keeps caches until the process ends
  // and is unloaded before LeakSanitizer could name it in a suppression.
  // The program's own memory is checked by the tests on X.
  Child child = Spawn({"/usr/bin/env", "-u", "DISPLAY", "-u", "XCOMPOSEFILE", "-u",
                       "SDL_VIDEODRIVER", kFarewellBin},
                      {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime,
                       "FAREWELL_DISPLAY=window", "ASAN_OPTIONS=detect_leaks=0"});
  const Ended ended = WaitFor(child, std::chrono::seconds(60));
  ::kill(compositor.pid, SIGTERM);
  WaitFor(compositor, std::chrono::seconds(10));
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, kFarewell);
  EXPECT_EQ(ended.err, "");
}

// farewell --fullscreen on an X server without a window manager (the
// test's Xvfb of 1280x1024): the window covers the screen, the picture at
// 4:3 between bars of 32 rows above and below; Alt+Enter brings it back to
// 960x720. --window wins over FAREWELL_DISPLAY.
TEST_F(WindowOnXvfb, FullscreenOptionCoversTheScreenWithoutAWindowManager) {
  Child child =
      Spawn({kFarewellBin, "--window", "--fullscreen"}, {display_, "FAREWELL_DISPLAY=terminal"});
  const std::string id = WaitForWindow();
  ASSERT_FALSE(id.empty());
  // The picture shown at `width` x `height`, with the 4:3 rectangle at
  // (x, y, w, h); false at the deadline.
  const auto shows = [&](int width, int height, int x, int y, int w, int h) {
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(5)) {
      const auto shot = Screenshot(id);
      if (shot && shot->width == width && shot->height == height &&
          Mismatch(Crop(*shot, x, y, w, h), panel_) < 0.005) {
        const pc::RgbImage above = Crop(*shot, 0, 0, width, y);
        const pc::RgbImage below = Crop(*shot, 0, y + h, width, height - y - h);
        return std::all_of(above.pixels.begin(), above.pixels.end(),
                           [](uint8_t b) { return b == 0; }) &&
               std::all_of(below.pixels.begin(), below.pixels.end(),
                           [](uint8_t b) { return b == 0; });
      }
      ::poll(nullptr, 0, 50);
    }
    return false;
  };
  EXPECT_TRUE(shows(1280, 1024, 0, 32, 1280, 960)) << "not over the whole screen";
  if (const char* shots = std::getenv("FAREWELL_TEST_SHOTS"))
    X("xwd -silent -id " + id + " | convert xwd:- png24:" + std::string(shots) +
      "/window-fullscreen-xvfb.png");
  X("xdotool windowfocus --sync " + id + " key alt+Return");
  EXPECT_TRUE(shows(960, 720, 0, 0, 960, 720)) << "Alt+Enter did not bring the window back";
  X("xdotool windowfocus --sync " + id + " key Escape");
  const Ended ended = WaitFor(child, std::chrono::seconds(10));
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, kFarewell);
}

// farewell --fullscreen under Wayland, where the compositor (weston, on
// the test's Xvfb server with an output of 1024x768, a 4:3 screen) gives
// the whole output: the picture fills it, with no bars and no title bar.
// --window wins over FAREWELL_DISPLAY.
TEST_F(WindowOnXvfb, FullscreenOptionFillsTheWaylandOutput) {
  if (::access("/usr/bin/weston", X_OK) != 0)
    GTEST_SKIP() << "weston is not installed (Debian package weston)";
  const std::string runtime = MakeTempDir();
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const std::string socket = "farewell-fullscreen";
  Child compositor = StartWeston(runtime, socket,
                                 "--backend=x11-backend.so --width=1024 --height=768", {display_});
  ASSERT_GT(compositor.pid, 0);
  ASSERT_EQ(::access((runtime + "/" + socket).c_str(), F_OK), 0) << "weston did not start";
  Child child = Spawn({"/usr/bin/env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", kFarewellBin,
                       "--fullscreen", "--window"},
                      {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime,
                       "FAREWELL_DISPLAY=terminal", "ASAN_OPTIONS=detect_leaks=0"});
  // weston's output is its X window at the top left of the server's screen.
  const std::string path = dir_ + "/wayland.png";
  double mismatch = 1;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(10) && mismatch >= 0.005) {
    X("xwd -silent -root | convert xwd:- png24:" + path);
    pc::RgbImage root;
    std::string error;
    if (hostkit::ReadPng(path, root, &error) && root.width >= 1024 && root.height >= 768)
      mismatch = Mismatch(Crop(root, 0, 0, 1024, 768), panel_);
    ::poll(nullptr, 0, 50);
  }
  EXPECT_LT(mismatch, 0.005) << "the panel never filled the output";
  const Ended ended = WaitFor(child, std::chrono::seconds(30));
  ::kill(compositor.pid, SIGTERM);
  WaitFor(compositor, std::chrono::seconds(10));
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.out, kFarewell);
}

// A Wayland compositor without a seat (weston's headless backend) is no
// display for the window: SDL 2.26 would die of SIGSEGV in SDL_Init there.
// The show refuses, with the line that says why.
TEST(FarewellOnWayland, CompositorWithoutASeatIsNoDisplayNotACrash) {
  if (::access("/usr/bin/weston", X_OK) != 0)
    GTEST_SKIP() << "weston is not installed (Debian package weston)";
  const std::string runtime = MakeTempDir();
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  const std::string socket = "farewell-headless";
  Child compositor = StartWeston(runtime, socket, "--backend=headless-backend.so", {});
  ASSERT_GT(compositor.pid, 0);
  ASSERT_EQ(::access((runtime + "/" + socket).c_str(), F_OK), 0) << "weston did not start";
  Child child =
      Spawn({"/usr/bin/env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", kFarewellBin},
            {"WAYLAND_DISPLAY=" + socket, "XDG_RUNTIME_DIR=" + runtime, "FAREWELL_DISPLAY=window"});
  const Ended ended = WaitFor(child, std::chrono::seconds(30));
  ::kill(compositor.pid, SIGTERM);
  WaitFor(compositor, std::chrono::seconds(10));
  EXPECT_EQ(ended.status, 1) << ended.err;
  EXPECT_EQ(ended.out, kRefusal);
  EXPECT_EQ(ended.err, "farewell: no window: no window could be opened on WAYLAND_DISPLAY='" +
                           socket +
                           "'; run it on a desktop or in a terminal, or record the show with "
                           "farewell-record --gif=farewell.gif\n");
}

// Once the program has ended, the window lingering on its last screen is
// all that is left of the show: losing the display then leaves the
// program's own status and output, with nothing on standard error.
TEST_F(WindowOnXvfb, DisplayLostWhileTheWindowLingersKeepsTheProgramsStatus) {
  std::string display;
  const pid_t server = StartXvfb(display);
  ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  Child child = StartFarewell(display);
  const std::string id = WaitForWindow(display);
  ASSERT_FALSE(id.empty());
  X("xdotool windowfocus --sync " + id + " key Escape", display);
  // The farewell on standard output: the program has ended, and the
  // window lingers.
  std::string out;
  const auto start = Clock::now();
  while (out.find(kFarewell) == std::string::npos &&
         Clock::now() - start < std::chrono::seconds(30)) {
    pollfd p{child.out, POLLIN, 0};
    char buffer[256];
    if (::poll(&p, 1, 100) == 1) {
      const ssize_t n = ::read(child.out, buffer, sizeof buffer);
      if (n <= 0)
        break;
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  ASSERT_EQ(out, kFarewell);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  const Ended ended = WaitFor(child, std::chrono::seconds(10));
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.out, "");  // nothing after the farewell
  EXPECT_LT(ended.seconds, 2.5) << "it ended with the server, not after its 3 s";
}

}  // namespace
