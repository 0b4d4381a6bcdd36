// The desktop icons the build makes: each the top of the portrait as a
// square, as the panel shows it on a 4:3 monitor, at the size its
// directory names.
#include <cmath>
#include <string>

#include "gtest/gtest.h"
#include "hosts/common/png_file.h"
#include "platform/screen.h"
#include "tests/harness.h"

namespace {

using testing_support::Ms;
using testing_support::ProbeHost;
using testing_support::RunShow;

// The panel's screen once the portrait is drawn.
pc::RgbImage PanelScreen() {
  pc::RgbImage screen;
  ProbeHost host;
  host.At(Ms(2000), [&](pc::Machine& machine) { pc::RenderScreen(machine, screen); });
  pc::MachineConfig config;
  config.keys = {{Ms(2100), 0x01}};
  RunShow(config, &host);
  return screen;
}

// The mean red of a block of an RGB image.
double BlockMean(const pc::RgbImage& image, double x0, double y0, double x1, double y1) {
  double sum = 0;
  int count = 0;
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
    for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
      sum += image.pixels[static_cast<size_t>((y * image.width + x) * 3)];
      ++count;
    }
  }
  return count > 0 ? sum / count : 0;
}

TEST(Icon, IsThePortraitsTopAsTheScreenShowsItAtEverySize) {
  const pc::RgbImage screen = PanelScreen();
  ASSERT_EQ(screen.width, 320);
  // On a 4:3 monitor the portrait's 160 columns show as wide as 133 1/3 of
  // its rows are tall.
  const double crop_rows = 160 / 1.2;
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const std::string path = std::string(FAREWELL_ICON_DIR) + "/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/farewell.png";
    pc::RgbImage icon;
    std::string error;
    ASSERT_TRUE(hostkit::ReadPng(path, icon, &error)) << error;
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    // Grey: red, green and blue alike.
    for (size_t i = 0; i < icon.pixels.size(); i += 3) {
      ASSERT_EQ(icon.pixels[i], icon.pixels[i + 1]);
      ASSERT_EQ(icon.pixels[i], icon.pixels[i + 2]);
    }
    // In a 4x4 grid of blocks, each block's tone is the one of the screen's
    // area it stands for: a wrong crop, shape, orientation or grey shows.
    constexpr int kGrid = 4;
    for (int by = 0; by < kGrid; ++by) {
      for (int bx = 0; bx < kGrid; ++bx) {
        const double icon_mean =
            BlockMean(icon, bx * size / double{kGrid}, by * size / double{kGrid},
                      (bx + 1) * size / double{kGrid}, (by + 1) * size / double{kGrid});
        const double screen_mean =
            BlockMean(screen, bx * 160.0 / kGrid, by * crop_rows / kGrid, (bx + 1) * 160.0 / kGrid,
                      (by + 1) * crop_rows / kGrid);
        EXPECT_NEAR(icon_mean, screen_mean, 6.0) << "block " << bx << "," << by;
      }
    }
  }
}

}  // namespace
