// picture.h -- how the terminal host draws mode 13h: half-block cells, or
// real pixels through the sixel or the kitty graphics protocol where the
// terminal has one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/terminal/cells.h"

namespace terminal {

enum class PictureKind { kBlocks, kSixel, kKitty };

// FAREWELL_TERMINAL_PICTURE: a kind forced, or (unset or empty) chosen
// from what the terminal answers.
struct PictureSetting {
  bool forced = false;
  PictureKind kind = PictureKind::kBlocks;
};
// The setting a value of FAREWELL_TERMINAL_PICTURE names (nullptr: unset),
// or nullopt for a value that names none.
std::optional<PictureSetting> ParsePictureSetting(const char* value);

// What the terminal said of itself while it was asked at start, and what
// the environment says of where it runs.
struct TerminalTraits {
  bool multiplexer = false;     // inside tmux or screen, which pass neither protocol on
  bool kitty_graphics = false;  // answered the kitty graphics query with OK
  bool sixel = false;           // 4 among its primary device attributes
  int cell_width = 0;           // pixels of a cell, 0 where it did not say
  int cell_height = 0;
};

// A forced kind is used. Otherwise half-blocks wherever unsure: inside a
// multiplexer, without a cell size, or with neither protocol; else kitty
// graphics (24-bit, compressed) before sixel.
PictureKind ChoosePicture(const PictureSetting& setting, const TerminalTraits& traits);

// A cell size a forced protocol assumes when the terminal gives none.
inline constexpr int kAssumedCellWidth = 8;
inline constexpr int kAssumedCellHeight = 16;

// The picture in real pixels is at most this large: 4 pixels a screen
// pixel across, which keeps a frame's cost bounded whatever the terminal
// reports.
inline constexpr int kMaxPictureWidthPx = 4 * 320;
inline constexpr int kMaxPictureHeightPx = 3 * kMaxPictureWidthPx / 4;

// Where a picture of real pixels goes: `width` x `height` pixels whose top
// left is the top left of cell (column, row), counted from 0.
struct PixelFit {
  int width = 0;
  int height = 0;
  int column = 0;
  int row = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const PixelFit&) const = default;
};

// The largest 4:3 rectangle of whole pixels that fits a terminal of
// `columns` x `rows` cells of `cell_width` x `cell_height` pixels (without
// its last row when `keep_last_row` is false: an image that reaches the
// last row makes some terminals scroll), no larger than the maximum,
// centred to the nearest cell.
PixelFit FitPixels(int columns, int rows, int cell_width, int cell_height, bool keep_last_row);

// The source index each of `target` pixels shows of `source` (nearest
// neighbour: each source pixel becomes a block of whole pixels, the blocks
// differing by at most one pixel).
std::vector<int> NearestMap(int target, int source);

// One way of drawing the picture.
class Picture {
 public:
  virtual ~Picture() = default;
  // A terminal of this size: the next Paint draws everything anew.
  virtual void Resize(int columns, int rows, int cell_width, int cell_height) = 0;
  // Forgets what the terminal shows: the next Paint draws everything.
  virtual void Invalidate() = 0;
  // Appends to `out` what brings the terminal to `screen`; nothing when it
  // shows that already.
  virtual void Paint(const IndexedScreen& screen, std::string& out) = 0;
  // What takes the picture off the terminal before the alternate screen
  // is left (nothing for cells, which go with the screen).
  virtual std::string_view Remove() const = 0;
};

// What the two pixel protocols share: where the picture goes, the
// nearest-neighbour maps, and the screen last sent, so that a frame whose
// pixels show the colours already shown (a palette write no pixel uses)
// sends nothing.
class PixelPicture : public Picture {
 public:
  void Resize(int columns, int rows, int cell_width, int cell_height) override;
  void Invalidate() override { valid_ = false; }
  void Paint(const IndexedScreen& screen, std::string& out) override;
  const PixelFit& fit() const { return fit_; }

 protected:
  explicit PixelPicture(bool keep_last_row) : keep_last_row_(keep_last_row) {}
  // Appends the bytes that show `screen` at fit_.
  virtual void Encode(const IndexedScreen& screen, std::string& out) = 0;
  // Appended before the first frame after a resize or an invalidation.
  virtual std::string_view Fresh() const = 0;

  PixelFit fit_;
  std::vector<int> x_map_;  // fit_.width entries: the screen column each shows
  std::vector<int> y_map_;  // fit_.height entries: the screen row each shows
  // False while video memory is as it was at the last Encode (the frames
  // since showed other colours of it, as a fade does).
  bool video_changed_ = true;

 private:
  bool keep_last_row_;
  bool valid_ = false;
  // The screen last sent: its video memory, each DAC entry's colour, and
  // the set of entries its pixels show (one bit each), so that a frame
  // whose video memory is the same is compared by the colours of those
  // entries alone.
  bool seen_valid_ = false;
  std::vector<uint8_t> seen_video_;
  uint32_t seen_colours_[256] = {};
  uint64_t seen_entries_[4] = {};
};

// The half-blocks use `cells`, what the terminal's kind can do for them.
std::unique_ptr<Picture> MakePicture(PictureKind kind, ColourDepth depth, CellAbilities cells = {});

}  // namespace terminal
