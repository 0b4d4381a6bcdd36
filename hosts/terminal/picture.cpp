#include "hosts/terminal/picture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "hosts/terminal/kitty.h"
#include "hosts/terminal/sixel.h"

namespace terminal {
namespace {

// The half-block cells, the picture of every terminal.
class BlockPicture final : public Picture {
 public:
  BlockPicture(ColourDepth depth, CellAbilities cells) : painter_(depth, cells) {
    painter_.DrawTextAsCharacters(true);
  }
  void Resize(int columns, int rows, int /*cell_width*/, int /*cell_height*/) override {
    painter_.Resize(columns, rows);
  }
  void Invalidate() override { painter_.Invalidate(); }
  void Paint(const IndexedScreen& screen, std::string& out) override {
    painter_.Paint(screen, out);
  }
  std::string_view Remove() const override { return {}; }

 private:
  CellPainter painter_;
};

// The top left cell, to the nearest cell, of `size` pixels centred in
// `area` pixels of cells `cell` pixels long; never so far that the picture
// passes the area's end.
int CentredCell(int64_t area, int64_t size, int64_t cell) {
  int64_t at = (area - size + cell) / (2 * cell);
  while (at > 0 && at * cell + size > area)
    --at;
  return static_cast<int>(at);
}

}  // namespace

std::optional<PictureSetting> ParsePictureSetting(const char* value) {
  if (value == nullptr || *value == '\0')
    return PictureSetting{};
  const std::string_view name = value;
  if (name == "kitty")
    return PictureSetting{true, PictureKind::kKitty};
  if (name == "sixel")
    return PictureSetting{true, PictureKind::kSixel};
  if (name == "blocks")
    return PictureSetting{true, PictureKind::kBlocks};
  return std::nullopt;
}

PictureKind ChoosePicture(const PictureSetting& setting, const TerminalTraits& traits) {
  if (setting.forced)
    return setting.kind;
  if (traits.multiplexer || traits.cell_width <= 0 || traits.cell_height <= 0)
    return PictureKind::kBlocks;
  if (traits.kitty_graphics)
    return PictureKind::kKitty;
  if (traits.sixel)
    return PictureKind::kSixel;
  return PictureKind::kBlocks;
}

PixelFit FitPixels(int columns, int rows, int cell_width, int cell_height, bool keep_last_row) {
  PixelFit fit;
  const int usable_rows = keep_last_row ? rows : rows - 1;
  if (columns <= 0 || usable_rows <= 0 || cell_width <= 0 || cell_height <= 0)
    return fit;
  const int64_t area_width = int64_t{columns} * cell_width;
  const int64_t area_height = int64_t{usable_rows} * cell_height;
  int64_t width = std::min<int64_t>(area_width, kMaxPictureWidthPx);
  int64_t height = std::min<int64_t>(area_height, kMaxPictureHeightPx);
  if (width * 3 > height * 4)
    width = height * 4 / 3;
  else
    height = width * 3 / 4;
  if (width <= 0 || height <= 0)
    return fit;
  fit.width = static_cast<int>(width);
  fit.height = static_cast<int>(height);
  fit.column = CentredCell(area_width, width, cell_width);
  fit.row = CentredCell(area_height, height, cell_height);
  return fit;
}

std::vector<int> NearestMap(int target, int source) {
  std::vector<int> map(static_cast<size_t>(std::max(target, 0)));
  // The source pixel under each target pixel's middle.
  const int64_t across = 2 * static_cast<int64_t>(target);
  for (int i = 0; i < target; ++i) {
    const int64_t middle = 2 * static_cast<int64_t>(i) + 1;
    map[static_cast<size_t>(i)] = static_cast<int>(middle * source / across);
  }
  return map;
}

void PixelPicture::Resize(int columns, int rows, int cell_width, int cell_height) {
  fit_ = FitPixels(columns, rows, cell_width, cell_height, keep_last_row_);
  x_map_ = NearestMap(fit_.width, pc::kScreenWidth);
  y_map_ = NearestMap(fit_.height, pc::kScreenHeight);
  valid_ = false;
}

void PixelPicture::Paint(const IndexedScreen& screen, std::string& out) {
  // Each pixel's colour, to tell whether what the terminal shows changed.
  uint32_t colours[256];
  for (size_t i = 0; i < 256; ++i) {
    const pc::Rgb6& c = (*screen.dac)[i];
    colours[i] = uint32_t{c[0]} << 12 | uint32_t{c[1]} << 6 | c[2];
  }
  constexpr size_t kPixels = size_t{pc::kScreenWidth} * pc::kScreenHeight;
  bool same = valid_ && seen_valid_;
  if (same && std::memcmp(screen.video, seen_video_.data(), kPixels) == 0) {
    for (size_t i = 0; i < 256 && same; ++i) {
      if ((seen_entries_[i >> 6] >> (i & 63) & 1) != 0)
        same = colours[i] == seen_colours_[i];
    }
  } else {
    video_changed_ = true;
    seen_video_.resize(kPixels);
    for (size_t i = 0; i < kPixels && same; ++i)
      same = colours[screen.video[i]] == seen_colours_[seen_video_[i]];
    std::memcpy(seen_video_.data(), screen.video, kPixels);
    std::fill(std::begin(seen_entries_), std::end(seen_entries_), 0);
    for (size_t i = 0; i < kPixels; ++i)
      seen_entries_[screen.video[i] >> 6] |= uint64_t{1} << (screen.video[i] & 63);
    seen_valid_ = true;
  }
  std::copy(std::begin(colours), std::end(colours), std::begin(seen_colours_));
  if (same)
    return;
  if (!valid_) {
    out += Fresh();
    valid_ = true;
    if (fit_.empty()) {
      out += Remove();
      return;
    }
  }
  if (!fit_.empty()) {
    Encode(screen, out);
    video_changed_ = false;
  }
}

std::unique_ptr<Picture> MakePicture(PictureKind kind, ColourDepth depth, CellAbilities cells) {
  switch (kind) {
    case PictureKind::kSixel:
      return std::make_unique<SixelPicture>();
    case PictureKind::kKitty:
      return std::make_unique<KittyPicture>();
    case PictureKind::kBlocks:
      break;
  }
  return std::make_unique<BlockPicture>(depth, cells);
}

}  // namespace terminal
