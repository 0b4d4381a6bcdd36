// The kitty picture's zlib streams: the row deflater (hosts/terminal/
// deflate.h) against zlib's own deflate at its fastest level, on every
// frame of a show in mode 13h at 1000x750 pixels, in this process.
#include "hosts/terminal/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/parts.h"
#include "hosts/terminal/picture.h"
#include "platform/machine.h"
#include "platform/palettes.h"
#include "show/show.h"

namespace bench {
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 750;

struct Frame {
  std::vector<uint8_t> video;
  std::array<uint32_t, 256> colours{};
};

// Every retrace's screen in mode 13h, in 0xRRGGBB.
class Frames final : public pc::Host {
 public:
  void OnRetrace(pc::Machine& machine) override {
    if (machine.mode() != pc::kModeGraphics)
      return;
    Frame frame;
    frame.video.assign(machine.video().data(), machine.video().data() + 320 * 200);
    for (size_t i = 0; i < 256; ++i) {
      const pc::Rgb6& c = machine.dac()[i];
      frame.colours[i] = uint32_t{pc::Level6To8(c[0])} << 16 | uint32_t{pc::Level6To8(c[1])} << 8 |
                         pc::Level6To8(c[2]);
    }
    frames.push_back(std::move(frame));
  }
  std::vector<Frame> frames;
};

std::string MsFigure(const std::vector<double>& ms) {
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  return "a median of **" + Fixed(Median(ms), 2) + " ms** (" +
         Fixed(sorted[sorted.size() / 10], 2) + "–" + Fixed(sorted[sorted.size() * 9 / 10], 2) +
         " ms for four frames in five)";
}

}  // namespace

void MeasureDeflate(Report& report) {
  Frames host;
  pc::BufferSink out;
  pc::Machine machine(pc::MachineConfig{}, out, nullptr, &host);
  machine.Run(ShowMain);
  const std::vector<int> x_map = terminal::NearestMap(kWidth, 320);
  const std::vector<int> y_map = terminal::NearestMap(kHeight, 200);
  std::vector<int> columns;
  std::vector<int> widths;
  for (size_t x = 0; x < x_map.size(); ++x) {
    if (x > 0 && x_map[x] == x_map[x - 1]) {
      ++widths.back();
    } else {
      columns.push_back(x_map[x]);
      widths.push_back(1);
    }
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  std::vector<uint8_t> zlib_out(compressBound(static_cast<uLong>(rgb.size())));
  std::vector<uint8_t> rows_out;
  std::vector<uint32_t> blocks(columns.size() * 200);
  std::vector<terminal::ColourRun> runs;
  std::vector<uint32_t> row_runs;
  terminal::RowDeflater deflater;
  std::vector<double> zlib_ms;
  std::vector<double> rows_ms;
  double zlib_bytes = 0;
  double rows_bytes = 0;
  for (const Frame& frame : host.frames) {
    for (size_t y = 0; y < static_cast<size_t>(kHeight); ++y) {
      for (size_t x = 0; x < static_cast<size_t>(kWidth); ++x) {
        const uint32_t c = frame.colours[frame.video[static_cast<size_t>(y_map[y]) * 320 +
                                                     static_cast<size_t>(x_map[x])]];
        uint8_t* p = &rgb[(y * kWidth + x) * 3];
        p[0] = static_cast<uint8_t>(c >> 16);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c);
      }
    }
    for (size_t y = 0; y < 200; ++y) {
      for (size_t b = 0; b < columns.size(); ++b)
        blocks[y * columns.size() + b] =
            frame.colours[frame.video[y * 320 + static_cast<size_t>(columns[b])]];
    }
    // The runs, as the kitty picture keeps them.
    runs.clear();
    row_runs.assign(1, 0);
    for (size_t y = 0; y < 200; ++y) {
      terminal::AppendRuns(blocks.data() + y * columns.size(), columns.size(), runs);
      row_runs.push_back(static_cast<uint32_t>(runs.size()));
    }
    const double t0 = Now();
    uLongf size = static_cast<uLongf>(zlib_out.size());
    compress2(zlib_out.data(), &size, rgb.data(), static_cast<uLong>(rgb.size()), Z_BEST_SPEED);
    const double t1 = Now();
    deflater.Compress({widths, y_map, row_runs, runs}, rows_out);
    const double t2 = Now();
    zlib_ms.push_back((t1 - t0) * 1e3);
    rows_ms.push_back((t2 - t1) * 1e3);
    zlib_bytes += static_cast<double>(size);
    rows_bytes += static_cast<double>(rows_out.size());
  }
  if (zlib_ms.empty())
    return;
  report.notes.push_back(
      "The kitty picture's zlib stream, " + std::to_string(kWidth) + "×" + std::to_string(kHeight) +
      " pixels, over the " + std::to_string(zlib_ms.size()) +
      " retraces of a show in mode 13h: zlib " + zlibVersion() +
      "'s compress2 at its fastest level took " + MsFigure(zlib_ms) + " a frame, the row " +
      "deflater (`hosts/terminal/deflate.cpp`) " + MsFigure(rows_ms) + "; their streams " +
      Fixed(zlib_bytes / 1e6, 1) + " MB and " + Fixed(rows_bytes / 1e6, 1) + " MB in all.");
}

}  // namespace bench
