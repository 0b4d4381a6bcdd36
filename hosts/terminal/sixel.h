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
class SixelPicture final : public PixelPicture {
 public:
  SixelPicture() : PixelPicture(/*keep_last_row=*/false) {}
  void Resize(int columns, int rows, int cell_width, int cell_height) override;
  // Clearing the screen clears what sixel images drew on it.
  std::string_view Remove() const override { return "\x1B[2J"; }

 private:
  void Encode(const IndexedScreen& screen, std::string& out) override;
  std::string_view Fresh() const override { return "\x1B[0m\x1B[2J"; }
  void AppendRow(uint8_t colour, std::string& out) const;

  std::vector<int> widths_;  // per screen column: the pixels across its block
  // Per register, per screen column: the six bits of the band being coded.
  std::vector<std::array<uint8_t, 320>> bits_ = std::vector<std::array<uint8_t, 320>>(256);
  std::vector<uint8_t> used_;  // registers in the band, in the order first met
};

}  // namespace terminal
