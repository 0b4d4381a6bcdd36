// The real farewell program in real terminal emulators with image
// protocols, on an Xvfb server of the test's own: Debian's xterm as a
// VT340 (sixel) and Debian's kitty (kitty graphics). Screenshots show the
// credits at full resolution, as the recorder draws them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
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
    std::vector<std::string> all_env = {display_};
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

}  // namespace
