// text_layer.h -- the text of mode 13h as terminal characters, where the
// half-block picture is too coarse for its 8x8 glyphs.
//
// The text is what hostkit's finder reads in video memory by the glyphs'
// shapes: each run of characters goes into the picture's cells one
// character a cell, from the cell where its first glyph stands, in its
// colour as the DAC shows it (so it fades as the glyphs would) on colour
// 0's. The glyphs themselves are left out of the picture (their cells
// drawn as colour 0), so that no blur of them stands around the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/screen_text.h"
#include "hosts/terminal/cells.h"

namespace terminal {

// A picture narrower than this many columns draws the text as characters:
// below one column a screen pixel, a glyph is less than 8 cells wide.
inline constexpr int kTextAsPixelsColumns = pc::kScreenWidth;

class TextLayer {
 public:
  // What a cell of the picture holds where text stands: bit 62 set, the
  // code page 437 character in bits 48-55, the foreground 0xRRGGBB in bits
  // 24-47, the background in bits 0-23. (A picture cell never has bit 62.)
  static constexpr uint64_t kTextBit = uint64_t{1} << 62;
  static uint64_t Cell(uint8_t character, uint32_t foreground, uint32_t background) {
    return kTextBit | uint64_t{character} << 48 | uint64_t{foreground} << 24 | background;
  }
  static uint8_t Character(uint64_t cell) { return static_cast<uint8_t>(cell >> 48); }
  static uint32_t Foreground(uint64_t cell) { return static_cast<uint32_t>(cell >> 24) & 0xFFFFFF; }
  static uint32_t Background(uint64_t cell) { return static_cast<uint32_t>(cell) & 0xFFFFFF; }

  // Places the text of `screen` on the cells of `fit`, and returns the
  // screen as the picture under the text shows it: `screen` itself where
  // there is no text, else a copy (kept here until the next call) with the
  // text's cells as colour 0.
  IndexedScreen Place(const IndexedScreen& screen, const Fit& fit);
  // Takes every text off: the cells that held some are still reported
  // once by touched().
  void Clear();

  // Per cell of the fit, row by row: 0, or the text cell it shows.
  const std::vector<uint64_t>& cells() const { return cells_; }
  // The cells that hold text now or held it before the last Place, each
  // once: those to draw again whatever else changed.
  const std::vector<size_t>& touched() const { return touched_; }

 private:
  // Looks for the text again where video memory changed; true when it did.
  bool FindText(const IndexedScreen& screen);

  std::vector<hostkit::ScreenText> found_;
  std::vector<uint8_t> found_in_;  // the video memory found_ was read from
  std::vector<uint8_t> masked_;
  bool masked_valid_ = false;  // masked_ is the screen found_ was read from, its text blanked
  std::vector<uint64_t> cells_;
  std::vector<size_t> holding_;  // the cells holding text now
  std::vector<size_t> touched_;
  int columns_ = 0;
  int rows_ = 0;
};

}  // namespace terminal
