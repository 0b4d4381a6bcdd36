// make_icon -- the desktop icon, made at build time from the built-in
// portrait: its top as a square, as a 4:3 monitor shows it (a mode 13h
// pixel is 1.2 times as tall as it is wide), in the greys the panel shows.
//
//   make_icon SIZE FILE   writes a SIZE x SIZE PNG of greys
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hosts/common/png_file.h"
#include "platform/palettes.h"
#include "show/show.h"

namespace {

constexpr double kPixelAspect = 1.2;  // height over width, on a 4:3 monitor
// The square at the top of the portrait: its whole width, and the rows
// that show as tall as that is wide.
constexpr double kCropColumns = kPortraitWidth;
constexpr double kCropRows = kPortraitWidth / kPixelAspect;

// The portrait's grey at source pixel (x, y), on the 8-bit scale: entry v
// of the ramp is grey v of the DAC's 0-63.
double Grey(int x, int y) {
  return pc::Level6To8(Portrait[y * kPortraitWidth + x]);
}

// The mean grey over the source area [x0, x1) x [y0, y1), each source
// pixel weighted by how much of it the area covers: a box filter, which
// keeps the picture's tones at every size.
double AreaMean(double x0, double x1, double y0, double y1) {
  double sum = 0;
  double weight = 0;
  for (int y = static_cast<int>(y0); y < y1 && y < kPortraitHeight; ++y) {
    const double h = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
    for (int x = static_cast<int>(x0); x < x1 && x < kPortraitWidth; ++x) {
      const double w = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
      sum += Grey(x, y) * w * h;
      weight += w * h;
    }
  }
  return weight > 0 ? sum / weight : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int size = argc == 3 ? std::atoi(argv[1]) : 0;
  if (size < 1 || size > 1024) {
    std::fputs("usage: make_icon SIZE FILE (SIZE 1-1024)\n", stderr);
    return 2;
  }
  // Grey g is palette entry g: the indices are the greys.
  std::vector<hostkit::Rgb8> greys(256);
  for (size_t g = 0; g < greys.size(); ++g) {
    const auto level = static_cast<uint8_t>(g);
    greys[g] = {level, level, level};
  }
  std::vector<uint8_t> icon(static_cast<size_t>(size) * static_cast<size_t>(size));
  const double sx = kCropColumns / size;
  const double sy = kCropRows / size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double grey = AreaMean(x * sx, (x + 1) * sx, y * sy, (y + 1) * sy);
      icon[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(std::lround(grey));
    }
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const bool written = hostkit::WritePalettePng(out, size, size, icon.data(), greys);
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_icon: could not write %s\n", argv[2]);
    std::remove(argv[2]);
    return 1;
  }
  return 0;
}
