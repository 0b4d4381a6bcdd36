// The real farewell program in real terminal emulators, on an Xvfb server
// of the test's own: with image protocols, Debian's xterm as a VT340
// (sixel) and Debian's kitty (kitty graphics), whose screenshots show the
// credits at full resolution, as the recorder draws them; in half-block
// cells, Debian's xterm and GNU screen with TERM as they set it, whose
// screenshots show the portrait as the recorder draws it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "tests/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::MakeTempDir;
using testing_support::RunProcess;
using testing_support::StartXvfb;

const std::string kFarewellBin = FAREWELL_BIN;
const std::string kRecorderBin = FAREWELL_RECORD_BIN;
const std::string kFarewell = "\r\n  Tolmerix\r\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done())
      return true;
    if (Clock::now() > until)
      return false;
    ::poll(nullptr, 0, 50);
  }
}

// Where the terminal shows something other than its white background (the
// window's own border left out): the panel's picture, whose colours are
// never white.
struct Box {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

Box NotWhite(const pc::RgbImage& shot) {
  constexpr int kBorder = 2;
  Box box;
  for (int y = kBorder; y < shot.height - kBorder; ++y) {
    for (int x = kBorder; x < shot.width - kBorder; ++x) {
      const uint8_t* p = &shot.pixels[static_cast<size_t>((y * shot.width + x) * 3)];
      if (p[0] < 250 || p[1] < 250 || p[2] < 250) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
    }
  }
  return box;
}

// The share of the credits' screen pixels (the right half of the screen)
// whose colour the picture in `box` does not show at the middle of the
// block the pixel is scaled to; the window test's tolerance.
double CreditsMismatch(const pc::RgbImage& shot, const Box& box, const pc::RgbImage& screen) {
  int bad = 0;
  int all = 0;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = screen.width / 2; x < screen.width; ++x) {
      ++all;
      const int sx = box.left + (2 * x + 1) * box.width() / (2 * screen.width);
      const int sy = box.top + (2 * y + 1) * box.height() / (2 * screen.height);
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
  return static_cast<double>(bad) / all;
}

struct Emulator {
  const char* name;
  const char* binary;
  // The command line before the program it runs: 120 x 45 cells, black
  // on white.
  std::vector<std::string> args;
};

void PrintTo(const Emulator& e, std::ostream* os) {
  *os << e.name;
}

class TerminalOnXvfb : public ::testing::TestWithParam<Emulator> {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
      GTEST_SKIP() << "Xvfb is not installed";
    if (::access(GetParam().binary, X_OK) != 0)
      GTEST_SKIP() << GetParam().binary << " is not installed";
    server_ = StartXvfb(display_);
    ASSERT_FALSE(display_.empty()) << "Xvfb did not start";
    dir_ = MakeTempDir();
    RunProcess({kRecorderBin, "--png", "2000:" + dir_ + "/panel.png"});
    std::string error;
    ASSERT_TRUE(hostkit::ReadPng(dir_ + "/panel.png", panel_, &error)) << error;
  }

  void TearDown() override {
    if (terminal_ > 0) {
      ::kill(terminal_, SIGKILL);
      ::waitpid(terminal_, nullptr, 0);
    }
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
    if (!dir_.empty())
      RunProcess({"/bin/rm", "-rf", dir_});
  }

  // The emulator, running farewell with standard output to a file, then
  // writing its status and staying open.
  void Start(const std::vector<std::string>& env) {
    std::vector<std::string> argv = {GetParam().binary};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    argv.insert(argv.end(), {"/bin/sh", "-c",
                             "cd '" + dir_ + "' && env FAREWELL_DISPLAY=terminal " + kFarewellBin +
                                 " > out; echo $? > status.tmp && mv status.tmp status; "
                                 "exec sleep 600"});
    // GNU screen, where it runs, ends with its terminal instead of
    // detaching and keeping the shell's 600 s sleep after the test.
    {
      std::ofstream screenrc(dir_ + "/screenrc");
      screenrc << "autodetach off\n";
    }
    std::vector<std::string> all_env = {display_, "SCREENRC=" + dir_ + "/screenrc"};
    all_env.insert(all_env.end(), env.begin(), env.end());
    terminal_ = ::fork();
    if (terminal_ == 0) {
      const int log = ::open((dir_ + "/terminal.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      testing_support::ExecInChild(argv, all_env);
    }
  }

  // The emulator's window, once it is there.
  std::optional<pc::RgbImage> Screenshot() {
    const std::string path = dir_ + "/shot.png";
    const std::string id = RunProcess({"/bin/sh", "-c",
                                       "xdotool search --name '^farewell-test$' 2>/dev/null | "
                                       "head -n 1"},
                                      testing_support::StdoutTo::kPipe, {display_})
                               .out;
    if (id.empty())
      return std::nullopt;
    ::unlink(path.c_str());
    RunProcess(
        {"/bin/sh", "-c",
         "xwd -silent -id " + id.substr(0, id.find('\n')) + " | convert xwd:- png24:" + path},
        testing_support::StdoutTo::kPipe, {display_});
    pc::RgbImage image;
    std::string error;
    if (!hostkit::ReadPng(path, image, &error))
      return std::nullopt;
    return image;
  }

  pid_t server_ = -1;
  pid_t terminal_ = -1;
  std::string display_;
  std::string dir_;
  pc::RgbImage panel_;
};

TEST_P(TerminalOnXvfb, CreditsAtFullResolutionThenThePictureGoesWithTheShow) {
  Start({"COLORTERM=truecolor"});
  // The panel, its credits as the recorder draws them, scaled.
  pc::RgbImage shot;
  Box box;
  double mismatch = 1;
  const bool shown = WaitFor(
      [&] {
        auto image = Screenshot();
        if (!image)
          return false;
        shot = *image;
        box = NotWhite(shot);
        if (box.right < 0 || box.width() < 320 || box.height() < 200)
          return false;
        mismatch = CreditsMismatch(shot, box, panel_);
        return mismatch < 0.005;
      },
      15);
  ASSERT_TRUE(shown) << "picture " << box.width() << "x" << box.height() << " at " << box.left
                     << "," << box.top << ", credits mismatch " << mismatch << "\n"
                     << ReadFile(dir_ + "/terminal.log");
  // Real pixels at 4:3, a screen pixel at least one pixel.
  EXPECT_GE(box.width(), 320);
  EXPECT_LE(std::abs(3 * box.width() - 4 * box.height()), 8) << box.width() << "x" << box.height();

  ASSERT_TRUE(WaitFor([&] { return ::access((dir_ + "/status").c_str(), F_OK) == 0; }, 30))
      << ReadFile(dir_ + "/terminal.log");
  EXPECT_EQ(ReadFile(dir_ + "/status"), "0\n");
  EXPECT_EQ(ReadFile(dir_ + "/out"), kFarewell);
  // The picture is gone with the show: what is left of its area is the
  // terminal's white, but for the shell's few characters (an emulator
  // drawing on a loaded machine may take a moment to show it).
  int dark = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto last = Screenshot();
        if (!last || last->width <= box.right || last->height <= box.bottom)
          return false;
        dark = 0;
        for (int y = box.top; y <= box.bottom; ++y) {
          for (int x = box.left; x <= box.right; ++x) {
            const uint8_t* p = &last->pixels[static_cast<size_t>((y * last->width + x) * 3)];
            dark += p[0] < 128 ? 1 : 0;
          }
        }
        return dark < box.width() * box.height() / 100;
      },
      10))
      << "the picture is still there: " << dark << " dark pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Emulators, TerminalOnXvfb,
    ::testing::Values(Emulator{"xterm_vt340_sixel",
                               "/usr/bin/xterm",
                               {"-ti", "vt340", "-geometry", "120x45+0+0", "-bg", "white", "-fg",
                                "black", "-T", "farewell-test", "-e"}},
                      Emulator{"kitty_graphics",
                               "/usr/bin/kitty",
                               {"--config", "NONE", "--title", "farewell-test", "-o",
                                "linux_display_server=x11", "-o", "background=#ffffff", "-o",
                                "foreground=#000000", "-o", "remember_window_size=no", "-o",
                                "initial_window_width=120c", "-o", "initial_window_height=45c",
                                "-o", "cursor_blink_interval=0"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The portrait as a terminal of few colours shows it: the picture's left
// half and the recorder's, each averaged over blocks of 4 x 4 screen
// pixels (a blur that a dither of 4 x 4 cells passes through), compared by
// the correlation of their brightness; and the share of the picture's
// pixels in the four greys of the 16 colours (xterm's black, 7F, E5 and
// white).
struct PortraitLikeness {
  double correlation = 0;
  double four_greys = 0;
};

PortraitLikeness Likeness(const pc::RgbImage& shot, const Box& box, const pc::RgbImage& screen) {
  constexpr int kBlock = 4;
  const auto luma = [](const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
  std::vector<double> a, b;
  int four_greys = 0;
  int pixels = 0;
  for (int by = 0; by < screen.height / kBlock; ++by) {
    for (int bx = 0; bx < screen.width / 2 / kBlock; ++bx) {
      double sa = 0, sb = 0;
      int na = 0;
      for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
        for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x)
          sb += luma(&screen.pixels[static_cast<size_t>((y * screen.width + x) * 3)]);
      }
      const int x0 = box.left + bx * kBlock * box.width() / screen.width;
      const int x1 = box.left + (bx + 1) * kBlock * box.width() / screen.width;
      const int y0 = box.top + by * kBlock * box.height() / screen.height;
      const int y1 = box.top + (by + 1) * kBlock * box.height() / screen.height;
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const uint8_t* p = &shot.pixels[static_cast<size_t>((y * shot.width + x) * 3)];
          sa += luma(p);
          ++na;
          ++pixels;
          if (p[0] == p[1] && p[1] == p[2] &&
              (p[0] == 0x00 || p[0] == 0x7F || p[0] == 0xE5 || p[0] == 0xFF))
            ++four_greys;
        }
      }
      a.push_back(sa / std::max(na, 1));
      b.push_back(sb / (kBlock * kBlock));
    }
  }
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ma += a[i];
    mb += b[i];
  }
  ma /= static_cast<double>(a.size());
  mb /= static_cast<double>(b.size());
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return {sab / std::sqrt(saa * sbb), static_cast<double>(four_greys) / std::max(pixels, 1)};
}

class TerminalCellsOnXvfb : public TerminalOnXvfb {};

// The colours of Debian's xterm and GNU screen, whose terminfo entries say
// 8 (xterm drawing with a FreeType font that has the half blocks, as a
// desktop's xterm does): xterm tells its colour 255 and gets 256 colours, screen does not (and
// shows 16 of its own for them all the same) and gets the 16 dithered; an
// xterm told to answer no colour query likewise.
TEST_P(TerminalCellsOnXvfb, ThePortraitLooksLikeTheRecordersInTheColoursTheTerminalHas) {
  const bool many = std::string(GetParam().name).find("256") != std::string::npos;
  Start({});
  pc::RgbImage shot;
  Box box;
  PortraitLikeness likeness;
  const double wanted = many ? 0.97 : 0.93;
  const bool shown = WaitFor(
      [&] {
        auto image = Screenshot();
        if (!image)
          return false;
        shot = *image;
        box = NotWhite(shot);
        if (box.right < 0 || box.width() < 200)
          return false;
        likeness = Likeness(shot, box, panel_);
        // (Where a capture catches a frame half drawn, the next one is
        // taken.)
        return likeness.correlation > wanted &&
               (many ? likeness.four_greys < 0.5 : likeness.four_greys > 0.8);
      },
      15);
  std::printf("%s: portrait correlation %.3f, %.0f%% in the four greys\n", GetParam().name,
              likeness.correlation, 100 * likeness.four_greys);
  // FAREWELL_SHOTS=DIR keeps the last screenshot, to look at.
  if (const char* keep = std::getenv("FAREWELL_SHOTS"); keep != nullptr) {
    RunProcess({"/bin/cp", dir_ + "/shot.png", std::string(keep) + "/" + GetParam().name + ".png"});
  }
  ASSERT_TRUE(shown) << "picture " << box.width() << "x" << box.height() << ", correlation "
                     << likeness.correlation << ", " << likeness.four_greys
                     << " in the four greys\n"
                     << ReadFile(dir_ + "/terminal.log");
  ASSERT_TRUE(WaitFor([&] { return ::access((dir_ + "/status").c_str(), F_OK) == 0; }, 30))
      << ReadFile(dir_ + "/terminal.log");
  EXPECT_EQ(ReadFile(dir_ + "/status"), "0\n");
  EXPECT_EQ(ReadFile(dir_ + "/out"), kFarewell);
}

INSTANTIATE_TEST_SUITE_P(
    Emulators, TerminalCellsOnXvfb,
    ::testing::Values(Emulator{"xterm_256_colours_by_query",
                               "/usr/bin/xterm",
                               {"-geometry", "100x38+0+0", "-fa", "DejaVu Sans Mono", "-fs", "8",
                                "-bg", "white", "-fg", "black", "-T", "farewell-test", "-e"}},
                      Emulator{"xterm_silent_16_colours",
                               "/usr/bin/xterm",
                               {"-geometry", "100x38+0+0", "-fa", "DejaVu Sans Mono", "-fs", "8",
                                "-bg", "white", "-fg", "black", "-T", "farewell-test", "-xrm",
                                "XTerm*allowColorOps: false", "-e"}},
                      Emulator{
                          "gnu_screen_16_colours",
                          "/usr/bin/xterm",
                          {"-geometry", "100x38+0+0", "-fa", "DejaVu Sans Mono", "-fs", "8", "-bg",
                           "white", "-fg", "black", "-T", "farewell-test", "-xrm",
                           "XTerm*allowTitleOps: false", "-e", "/usr/bin/screen", "-T", "screen"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
