// sixel.h -- the picture in real pixels through sixel graphics.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/terminal/picture.h"

namespace terminal {

// Each frame is one sixel image at the picture's place: the DAC's entries
// straight on colour registers 0-255 (entries of one colour on the first
// of them, so that a frame that fades to one colour is mostly that one
// register), each screen pixel a block of pixels, runs of a register
// run-length coded. The image never reaches the terminal's last row,
// where a sixel image would make the screen scroll.
//
// The runs come from the screen's rows, not from the enlarged picture: a
// band of six pixel rows shows two or three screen rows, and each of
// those is a few runs of one register, which the enlargement only
// stretches; a band's lines are made by walking those runs side by side,
// at a cost of the runs rather than of the pixels across.
class SixelPicture final : public PixelPicture {
 public:
  SixelPicture() : PixelPicture(/*keep_last_row=*/false) {}
  void Resize(int columns, int rows, int cell_width, int cell_height) override;
  // Clearing the screen clears what sixel images drew on it.
  std::string_view Remove() const override { return "\x1B[2J"; }

 private:
  void Encode(const IndexedScreen& screen, std::string& out) override;
  std::string_view Fresh() const override { return "\x1B[0m\x1B[2J"; }
  // A run of one register along a screen row, to pixel `end` across the
  // picture (from the previous run's end).
  struct Run {
    int end;
    uint8_t colour;
  };
  // Part of a register's line in the band: pixels [from, to) across, with
  // the band's rows of `bits` in that register.
  struct Segment {
    int from;
    int to;
    uint8_t bits;
  };
  // The runs of screen row y (made once a frame).
  const std::vector<Run>& RowRuns(const IndexedScreen& screen, const uint8_t* canonical, int y);
  void AppendLine(uint8_t colour, std::string& out) const;

  std::vector<int> starts_;  // per screen column: its block's first pixel across (-1: none)
  // Per screen row: its runs of one DAC entry, kept while the row's video
  // memory stays as it was when they were made (through a fade, it does),
  // and from them, once a frame, its runs of one register.
  std::vector<std::vector<Run>> entry_runs_ = std::vector<std::vector<Run>>(pc::kScreenHeight);
  std::vector<uint8_t> entry_video_ = std::vector<uint8_t>(pc::kScreenWidth * pc::kScreenHeight);
  std::vector<bool> entry_valid_ = std::vector<bool>(pc::kScreenHeight);
  std::vector<std::vector<Run>> runs_ = std::vector<std::vector<Run>>(pc::kScreenHeight);
  std::vector<uint32_t> runs_frame_ = std::vector<uint32_t>(pc::kScreenHeight);
  uint32_t frame_ = 0;
  // Per register: its line in the band being coded.
  std::vector<std::vector<Segment>> lines_ = std::vector<std::vector<Segment>>(256);
  std::vector<uint8_t> used_;  // registers in the band, in the order first met
};

}  // namespace terminal
