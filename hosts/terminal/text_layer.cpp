#include "hosts/terminal/text_layer.h"

#include <algorithm>
#include <cstring>

#include "platform/palettes.h"

namespace terminal {
namespace {

constexpr size_t kScreenBytes = static_cast<size_t>(pc::kScreenWidth) * pc::kScreenHeight;

uint32_t Rgb8(const pc::Rgb6& c) {
  return uint32_t{pc::Level6To8(c[0])} << 16 | uint32_t{pc::Level6To8(c[1])} << 8 |
         pc::Level6To8(c[2]);
}

}  // namespace

// Video memory changes far less often than the picture is painted (a fade
// changes only the DAC): the text is looked for again, and the screen
// under it made again, only when it did.
bool TextLayer::FindText(const IndexedScreen& screen) {
  if (found_in_.size() == kScreenBytes &&
      std::memcmp(found_in_.data(), screen.video, kScreenBytes) == 0)
    return false;
  found_in_.assign(screen.video, screen.video + kScreenBytes);
  hostkit::FindGlyphText(screen.video, found_);
  return true;
}

void TextLayer::Clear() {
  touched_ = holding_;
  for (const size_t cell : holding_)
    cells_[cell] = 0;
  holding_.clear();
}

IndexedScreen TextLayer::Place(const IndexedScreen& screen, const Fit& fit) {
  if (FindText(screen))
    masked_valid_ = false;
  const size_t count =
      static_cast<size_t>(std::max(fit.columns, 0)) * static_cast<size_t>(std::max(fit.rows, 0));
  if (fit.columns != columns_ || fit.rows != rows_ || cells_.size() != count) {
    // Another size: the painter draws every cell afresh.
    columns_ = fit.columns;
    rows_ = fit.rows;
    cells_.assign(count, 0);
    holding_.clear();
  }
  Clear();
  if (found_.empty() || count == 0)
    return screen;
  const std::array<pc::Rgb6, 256>& dac = *screen.dac;
  const uint32_t background = Rgb8(dac[0]);
  if (!masked_valid_) {
    masked_valid_ = true;
    masked_.assign(screen.video, screen.video + kScreenBytes);
    for (const hostkit::ScreenText& run : found_) {
      const size_t width = 8 * run.text.size();
      for (int y = run.y; y < run.y + 8; ++y)
        std::memset(&masked_[static_cast<size_t>(y * pc::kScreenWidth + run.x)], 0, width);
    }
  }
  for (const hostkit::ScreenText& run : found_) {
    // The cell row that holds the glyphs' middle, the column nearest their
    // left edge.
    const int row = (2 * run.y + 7) * fit.rows / (2 * pc::kScreenHeight);
    const int first = (run.x * fit.columns + pc::kScreenWidth / 2) / pc::kScreenWidth;
    if (row >= fit.rows)
      continue;
    const uint32_t foreground = Rgb8(dac[run.colour]);
    // Text in the background's colour cannot be seen: blanks, as a copy of
    // the terminal's screen would then read it.
    const bool unseen = foreground == background;
    for (size_t i = 0; i < run.text.size(); ++i) {
      const int column = first + static_cast<int>(i);
      if (column >= fit.columns)
        break;
      const size_t cell =
          static_cast<size_t>(row) * static_cast<size_t>(fit.columns) + static_cast<size_t>(column);
      if (cells_[cell] == 0)
        holding_.push_back(cell);
      const auto character = static_cast<uint8_t>(unseen ? ' ' : run.text[i]);
      cells_[cell] = Cell(character, foreground, background);
    }
  }
  touched_.insert(touched_.end(), holding_.begin(), holding_.end());
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  return {masked_.data(), screen.dac};
}

}  // namespace terminal
