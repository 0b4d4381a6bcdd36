// cells.h -- the mode 13h picture as terminal character cells.
//
// Each cell shows two pixels one above the other: an upper half block in
// the upper pixel's colour on the lower pixel's colour. Terminal cells are
// about twice as tall as wide, so those two pixels are square, and a
// picture of c columns and r rows is c units wide and 2r tall.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/screen.h"

namespace terminal {

// Where the picture goes on a terminal: `columns` x `rows` cells whose top
// left cell is (left, top), counted from 0.
struct Fit {
  int columns = 0;
  int rows = 0;
  int left = 0;
  int top = 0;
};

// The picture is at most a column a screen pixel wide: 320 columns by 120
// rows.
inline constexpr int kMaxPictureRows = 3 * pc::kScreenWidth / 8;

// The largest 4:3 picture that fits a terminal of `columns` x `rows` cells,
// centred, no larger than kMaxPictureRows: c columns by r rows with c = 8r/3
// (c wide, 2r tall, c : 2r = 4 : 3), rounded to the nearest column. Empty
// for a terminal too small to hold one cell.
Fit FitPicture(int columns, int rows);

enum class ColourDepth {
  kTrue,  // 24-bit SGR colours
  k256,   // the xterm 256-colour palette's cube and greys
  k16,    // the 16 standard colours (SGR 30-37, 90-97 and their backgrounds)
  // The Linux console's 16: the VGA's palette, a bright foreground by its
  // intensity (SGR 1 and 22), 8 backgrounds (it shows 100-107 as 40-47).
  kConsole16,
};

// What a kind of terminal does beyond placing characters in colour, from
// its terminfo entry, that lets fewer bytes draw the same cells.
struct CellAbilities {
  bool erase_in_colour = false;   // bce: an erase fills with the current background
  bool erase_characters = false;  // ech: CSI n X erases n cells from the cursor
  bool repeat = false;            // rep: CSI n b repeats the character before it n times
  bool operator==(const CellAbilities&) const = default;
};

// The xterm 256-colour palette entry nearest to an 8-bit colour, from its
// 6x6x6 cube (16..231) and its grey ramp (232..255).
uint8_t Nearest256(uint8_t red, uint8_t green, uint8_t blue);

// The nearest of the 16 standard colours (0-7 normal, 8-15 bright), as
// xterm shows them unless told otherwise.
uint8_t Nearest16(uint8_t red, uint8_t green, uint8_t blue);

// Where the 16 colours are all a terminal has, a grey is ordered onto the
// four greys among them (black, 8, 7 and 15; the console's backgrounds
// only black and 7) by a 4x4 Bayer matrix at the pixel's place (x, y) in
// the picture: a grey between two of them becomes a pattern of the two in
// its proportion, the same at every frame, so that a still picture stays
// still. Every other colour is the nearest (Nearest16, or of the console's
// palette). The colour number, 0-15.
uint8_t Dither16(ColourDepth depth, uint32_t rgb, int x, int y, bool foreground);

// The mode 13h frame scaled to a fit's pixel grid (columns x 2 rows),
// every pixel the average of the frame's pixels it covers.
void ScaleFrame(const pc::RgbImage& frame, const Fit& fit, std::vector<uint32_t>& pixels);

// The 320x200 mode 13h screen straight from video memory and the DAC.
struct IndexedScreen {
  const uint8_t* video = nullptr;  // 320 x 200 DAC indexes, rows top to bottom
  const std::array<pc::Rgb6, 256>* dac = nullptr;
};

class TextLayer;

// Keeps what the terminal shows and turns a new frame into the bytes that
// change it: only cells whose colours, as the terminal's depth shows them,
// changed, inside synchronized-output brackets. A cell of one colour is a
// space on that background; a run of equal cells is one character and a
// repeat where the terminal has REP; where it erases in the background
// colour, a row's run of one colour to the picture's right edge is an
// erase (to the end of the line where the picture reaches it).
class CellPainter {
 public:
  explicit CellPainter(ColourDepth depth, CellAbilities abilities = {});
  ~CellPainter();
  CellPainter(const CellPainter&) = delete;
  CellPainter& operator=(const CellPainter&) = delete;

  // With `on`, a picture too coarse for the 8x8 glyphs (narrower than
  // kTextAsPixelsColumns) shows the text that video memory holds as
  // characters (text_layer.h), when painted from video memory. Off at
  // first: the picture alone, the same from video memory as from a frame.
  void DrawTextAsCharacters(bool on);

  // A terminal of this size: the next Paint clears the screen and draws
  // every cell.
  void Resize(int columns, int rows);
  // Forgets what the terminal shows (after it was used by something else):
  // the next Paint draws everything again.
  void Invalidate() { valid_ = false; }

  // Appends to `out` what brings the terminal to `frame` (320x200); appends
  // nothing when nothing changed.
  void Paint(const pc::RgbImage& frame, std::string& out);
  // The same for the screen as video memory shows it through the DAC: what
  // is sent is what Paint sends for that screen's RenderScreen image, but
  // without making that image first.
  void Paint(const IndexedScreen& screen, std::string& out);

  const Fit& fit() const { return fit_; }

 private:
  // Target pixels: columns left..right - 1, rows top..bottom - 1.
  struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
  };
  // The colour as the terminal's depth sends it: 0xRRGGBB, or the index
  // of its palette entry (the nearest; the Linux console's backgrounds are
  // 8).
  uint32_t Code(uint32_t rgb, bool foreground);
  // The same for the picture's pixel (x, y): with 16 colours, dithered.
  uint32_t CodeAt(uint32_t rgb, int x, int y, bool foreground);
  // Sets the pen to `fg` and `bg` (codes; -1: leave it), in one SGR.
  void AppendPen(std::string& out, int64_t fg, int64_t bg);
  void AppendColourParameters(std::string& out, bool foreground, uint32_t code) const;
  // Scales what changed since the last call (everything the first time),
  // and returns the target pixels it wrote.
  Rect ScaleIndexed(const IndexedScreen& screen);
  // The screen pixels (in screen columns and rows) whose colour differs
  // from what the last ScaleIndexed saw, and takes the new screen as seen.
  Rect ChangedScreenPixels(const IndexedScreen& screen, const uint64_t (&levels)[256]);
  // With `text`, its cells show its characters, and the cells it touched
  // are drawn again.
  void PaintCells(std::string& out, Rect changed, const TextLayer* text = nullptr);

  ColourDepth depth_;
  CellAbilities abilities_;
  uint32_t last_rgb_ = 0;  // the colour Code last converted, and its code
  uint32_t last_code_ = 0;
  bool last_valid_ = false;
  std::vector<uint64_t> row_cells_;  // one row's cells as PaintCells packs them
  int columns_ = 0;
  int rows_ = 0;
  Fit fit_;
  std::vector<uint32_t> pixels_;  // the scaled frame, 0xRRGGBB
  // The screen's columns and rows each target pixel covers, for fit_.
  std::vector<std::pair<int, int>> column_spans_;
  std::vector<std::pair<int, int>> row_spans_;
  std::vector<uint64_t> inverses_;  // 2^40 / n rounded up, for averages of n pixels
  std::vector<uint64_t> shown_;     // per cell: upper << 32 | lower codes, as the terminal shows it
  bool valid_ = false;              // shown_ is what the terminal shows
  // The screen pixels_ was last scaled from, for finding what changed:
  // video memory, each DAC entry's colour as ScaleIndexed packs it, and
  // for each row the set of DAC indexes it holds (one bit each), so that a
  // fade that changes colours no row shows costs four words a row.
  bool seen_ = false;
  std::vector<uint8_t> seen_video_;
  uint64_t seen_levels_[256] = {};
  std::vector<std::array<uint64_t, 4>> row_indexes_;
  std::unique_ptr<TextLayer> text_;  // where text is drawn as characters
};

}  // namespace terminal
