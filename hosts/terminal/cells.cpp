#include "hosts/terminal/cells.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <tuple>

#include "hosts/common/screen_text.h"
#include "hosts/terminal/text_layer.h"
#include "platform/palettes.h"

namespace terminal {
namespace {

constexpr std::string_view kUpperHalfBlock = "\xE2\x96\x80";  // U+2580
constexpr const char* kBeginSync = "\x1B[?2026h";
constexpr const char* kEndSync = "\x1B[?2026l";

// The levels of each axis of the xterm colour cube.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The 16 standard colours in xterm's default palette, 0xRRGGBB.
constexpr uint32_t kStandardColours[16] = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// The Linux console's default palette, the VGA's.
constexpr uint32_t kConsoleColours[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

// The greys among the 16 colours, darkest first, with their numbers.
struct Greys {
  int count;
  int level[4];
  uint8_t number[4];
};
constexpr Greys kXtermGreys = {4, {0x00, 0x7F, 0xE5, 0xFF}, {0, 8, 7, 15}};
constexpr Greys kConsoleGreys = {4, {0x00, 0x55, 0xAA, 0xFF}, {0, 8, 7, 15}};
constexpr Greys kConsoleBackgroundGreys = {2, {0x00, 0xAA}, {0, 7}};

// The thresholds of an ordered dither: 0-15, each once in every 4x4 block,
// neighbours far apart.
constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// The nearest cube level's index for each 8-bit level (the lower of two
// as near).
constexpr std::array<uint8_t, 256> kNearestCubeIndex = [] {
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      const int d = kCubeLevels[i] - v;
      const int best_d = kCubeLevels[best] - v;
      if (d * d < best_d * best_d)
        best = i;
    }
    table[static_cast<size_t>(v)] = static_cast<uint8_t>(best);
  }
  return table;
}();

int NearestCubeIndex(int v) {
  return kNearestCubeIndex[static_cast<size_t>(v)];
}

int Distance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

size_t Digits(int value) {
  size_t n = 1;
  for (; value >= 10; value /= 10)
    ++n;
  return n;
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The source span [from, to) of each of `target` pixels scaled from `source`.
std::vector<std::pair<int, int>> Spans(int target, int source) {
  std::vector<std::pair<int, int>> result(static_cast<size_t>(std::max(target, 0)));
  for (int i = 0; i < target; ++i) {
    const int from = std::min(source - 1, i * source / target);
    const int to = std::max(from + 1, (i + 1) * source / target);
    result[static_cast<size_t>(i)] = {from, to};
  }
  return result;
}

uint32_t Average(const uint32_t sum[3], uint32_t n) {
  return ((sum[0] + n / 2) / n) << 16 | ((sum[1] + n / 2) / n) << 8 | ((sum[2] + n / 2) / n);
}

}  // namespace

Fit FitPicture(int columns, int rows) {
  Fit fit;
  if (columns <= 0 || rows <= 0)
    return fit;
  // c = 8r/3 must not exceed the width: r <= 3 * columns / 8. Nor the
  // screen's: past a column a screen pixel, more cells only repeat pixels
  // (and a terminal that claims 65535 columns would cost gigabytes).
  const int r = std::min({rows, 3 * columns / 8, kMaxPictureRows});
  const int c = std::min(columns, (16 * r + 3) / 6);  // 8r/3 rounded
  if (r <= 0 || c <= 0)
    return fit;
  fit.columns = c;
  fit.rows = r;
  fit.left = (columns - c) / 2;
  fit.top = (rows - r) / 2;
  return fit;
}

uint8_t Nearest256(uint8_t red, uint8_t green, uint8_t blue) {
  const int ri = NearestCubeIndex(red);
  const int gi = NearestCubeIndex(green);
  const int bi = NearestCubeIndex(blue);
  const int cube_distance =
      Distance(red, green, blue, kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  // The grey ramp: 232 + k is level 8 + 10k, k = 0..23.
  const int mean = (red + green + blue) / 3;
  const int k = std::clamp((mean - 8 + 5) / 10, 0, 23);
  const int grey = 8 + 10 * k;
  const int grey_distance = Distance(red, green, blue, grey, grey, grey);
  if (grey_distance < cube_distance)
    return static_cast<uint8_t>(232 + k);
  return static_cast<uint8_t>(16 + 36 * ri + 6 * gi + bi);
}

namespace {

uint8_t NearestOf(const uint32_t (&colours)[16], int count, uint8_t red, uint8_t green,
                  uint8_t blue) {
  int best = 0;
  int best_distance = INT32_MAX;
  for (int i = 0; i < count; ++i) {
    const uint32_t c = colours[i];
    const int d = Distance(red, green, blue, static_cast<int>(c >> 16),
                           static_cast<int>(c >> 8 & 0xFF), static_cast<int>(c & 0xFF));
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return static_cast<uint8_t>(best);
}

// The nearest colour number of a 16-colour depth, undithered.
uint8_t NearestNumber(ColourDepth depth, uint32_t rgb, bool foreground) {
  const auto r = static_cast<uint8_t>(rgb >> 16);
  const auto g = static_cast<uint8_t>(rgb >> 8);
  const auto b = static_cast<uint8_t>(rgb);
  if (depth == ColourDepth::kConsole16)
    return NearestOf(kConsoleColours, foreground ? 16 : 8, r, g, b);
  return NearestOf(kStandardColours, 16, r, g, b);
}

}  // namespace

uint8_t Nearest16(uint8_t red, uint8_t green, uint8_t blue) {
  return NearestOf(kStandardColours, 16, red, green, blue);
}

uint8_t Dither16(ColourDepth depth, uint32_t rgb, int x, int y, bool foreground) {
  const auto r = static_cast<uint8_t>(rgb >> 16);
  const auto g = static_cast<uint8_t>(rgb >> 8);
  const auto b = static_cast<uint8_t>(rgb);
  if (r != g || g != b)
    return NearestNumber(depth, rgb, foreground);
  const bool console = depth == ColourDepth::kConsole16;
  const Greys& greys = !console     ? kXtermGreys
                       : foreground ? kConsoleGreys
                                    : kConsoleBackgroundGreys;
  const int v = r;
  int i = 0;  // level[i] <= v <= level[i + 1]
  while (i + 1 < greys.count && v > greys.level[i + 1])
    ++i;
  if (i + 1 == greys.count)
    return greys.number[i];
  // The upper of the two where (v - low) / (high - low) passes the
  // threshold (t + 1/2) / 16.
  const int low = greys.level[i];
  const int high = greys.level[i + 1];
  const int t = kBayer4[y & 3][x & 3];
  return greys.number[32 * (v - low) > (2 * t + 1) * (high - low) ? i + 1 : i];
}

void ScaleFrame(const pc::RgbImage& frame, const Fit& fit, std::vector<uint32_t>& pixels) {
  const int width = fit.columns;
  const int height = 2 * fit.rows;
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  if (width == 0 || frame.width <= 0 || frame.height <= 0)
    return;
  const auto xs = Spans(width, frame.width);
  const auto ys = Spans(height, frame.height);
  const uint8_t* src = frame.pixels.data();
  for (int j = 0; j < height; ++j) {
    const auto [y0, y1] = ys[static_cast<size_t>(j)];
    for (int i = 0; i < width; ++i) {
      const auto [x0, x1] = xs[static_cast<size_t>(i)];
      uint32_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const uint8_t* p = src + (static_cast<size_t>(y) * static_cast<size_t>(frame.width) +
                                  static_cast<size_t>(x0)) *
                                     3;
        for (int x = x0; x < x1; ++x, p += 3) {
          sum[0] += p[0];
          sum[1] += p[1];
          sum[2] += p[2];
        }
      }
      const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      pixels[static_cast<size_t>(j) * static_cast<size_t>(width) + static_cast<size_t>(i)] =
          Average(sum, n);
    }
  }
}

CellPainter::CellPainter(ColourDepth depth, CellAbilities abilities)
    : depth_(depth), abilities_(abilities) {}
CellPainter::~CellPainter() = default;

void CellPainter::DrawTextAsCharacters(bool on) {
  if (on == (text_ != nullptr))
    return;
  text_ = on ? std::make_unique<TextLayer>() : nullptr;
  valid_ = false;
  seen_ = false;
}

void CellPainter::Resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  fit_ = FitPicture(columns, rows);
  column_spans_ = Spans(fit_.columns, pc::kScreenWidth);
  row_spans_ = Spans(2 * fit_.rows, pc::kScreenHeight);
  valid_ = false;
  seen_ = false;
}

namespace {

// The targets whose source spans meet [from, to): one run, as the spans
// only move forward.
std::pair<int, int> Reach(const std::vector<std::pair<int, int>>& spans, int from, int to) {
  int begin = 0;
  const int size = static_cast<int>(spans.size());
  while (begin < size && spans[static_cast<size_t>(begin)].second <= from)
    ++begin;
  int end = begin;
  while (end < size && spans[static_cast<size_t>(end)].first < to)
    ++end;
  return {begin, end};
}

void AddIndexes(const uint8_t* row, std::array<uint64_t, 4>& set) {
  set = {};
  for (int x = 0; x < pc::kScreenWidth; ++x)
    set[row[x] >> 6] |= uint64_t{1} << (row[x] & 63);
}

}  // namespace

CellPainter::Rect CellPainter::ChangedScreenPixels(const IndexedScreen& screen,
                                                   const uint64_t (&levels)[256]) {
  constexpr int kWidth = pc::kScreenWidth;
  constexpr int kHeight = pc::kScreenHeight;
  constexpr size_t kRow = static_cast<size_t>(kWidth);
  // The DAC entries whose colour changed.
  std::array<uint64_t, 4> recoloured{};
  bool any_recoloured = false;
  for (size_t i = 0; i < 256; ++i) {
    if (levels[i] != seen_levels_[i]) {
      recoloured[i >> 6] |= uint64_t{1} << (i & 63);
      any_recoloured = true;
    }
  }
  Rect changed{kWidth, kHeight, 0, 0};
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* now = screen.video + static_cast<size_t>(y) * kRow;
    uint8_t* was = seen_video_.data() + static_cast<size_t>(y) * kRow;
    std::array<uint64_t, 4>& indexes = row_indexes_[static_cast<size_t>(y)];
    const bool same_video = std::memcmp(now, was, kRow) == 0;
    if (same_video &&
        (!any_recoloured || ((indexes[0] & recoloured[0]) | (indexes[1] & recoloured[1]) |
                             (indexes[2] & recoloured[2]) | (indexes[3] & recoloured[3])) == 0))
      continue;
    const auto differs = [&](int x) { return levels[now[x]] != seen_levels_[was[x]]; };
    int first = 0;
    while (first < kWidth && !differs(first))
      ++first;
    if (first < kWidth) {
      int last = kWidth - 1;
      while (last >= changed.right && last > first && !differs(last))
        --last;
      changed.left = std::min(changed.left, first);
      changed.right = std::max(changed.right, last + 1);
      changed.top = std::min(changed.top, y);
      changed.bottom = y + 1;
    }
    if (!same_video) {
      std::memcpy(was, now, kRow);
      AddIndexes(was, indexes);
    }
  }
  std::copy(std::begin(levels), std::end(levels), std::begin(seen_levels_));
  return changed;
}

// ScaleFrame's averages, taken from the DAC indexes through an 8-bit copy
// of the DAC, with the spans worked out once for the fit, for the target
// pixels that the screen pixels whose colour changed reach. Where a target
// pixel covers few enough screen pixels, the three sums are kept in one
// 64-bit word, 21 bits each, and each screen pixel costs one addition.
CellPainter::Rect CellPainter::ScaleIndexed(const IndexedScreen& screen) {
  const size_t width = column_spans_.size();
  const size_t size = width * row_spans_.size();
  if (pixels_.size() != size) {
    pixels_.assign(size, 0);
    seen_ = false;
  }
  if (pixels_.empty())
    return {};
  constexpr int kFieldBits = 21;
  constexpr uint64_t kField = (uint64_t{1} << kFieldBits) - 1;
  int widest = 0;
  int tallest = 0;
  for (const auto& [x0, x1] : column_spans_)
    widest = std::max(widest, x1 - x0);
  for (const auto& [y0, y1] : row_spans_)
    tallest = std::max(tallest, y1 - y0);
  const bool packed =
      static_cast<uint64_t>(widest) * static_cast<uint64_t>(tallest) * 255 <= kField;
  // Where the sums are packed, the rounded average (sum + n/2) / n is a
  // multiplication by 2^40 / n rounded up, then a shift: a division was
  // half of the scaling's time. Exact: with x = sum + n/2 < 256n, the
  // product errs by less than x / 2^40, below 1/n for every n < 65536,
  // and a packed n is at most 8223.
  if (packed && inverses_.size() != static_cast<size_t>(widest * tallest) + 1) {
    inverses_.resize(static_cast<size_t>(widest * tallest) + 1);
    for (size_t n = 1; n < inverses_.size(); ++n)
      inverses_[n] = ((uint64_t{1} << 40) + n - 1) / n;
  }
  uint64_t levels[256];
  for (size_t i = 0; i < 256; ++i) {
    const auto& c = (*screen.dac)[i];
    levels[i] = uint64_t{pc::Level6To8(c[0])} << (2 * kFieldBits) |
                uint64_t{pc::Level6To8(c[1])} << kFieldBits | pc::Level6To8(c[2]);
  }
  Rect target{0, 0, static_cast<int>(width), static_cast<int>(row_spans_.size())};
  if (seen_ && valid_) {
    const Rect changed = ChangedScreenPixels(screen, levels);
    if (changed.left >= changed.right)
      return {};
    std::tie(target.left, target.right) = Reach(column_spans_, changed.left, changed.right);
    std::tie(target.top, target.bottom) = Reach(row_spans_, changed.top, changed.bottom);
  } else {
    // Everything, and the screen as seen from now on.
    seen_video_.assign(screen.video, screen.video + pc::kScreenWidth * pc::kScreenHeight);
    row_indexes_.resize(pc::kScreenHeight);
    for (size_t y = 0; y < row_indexes_.size(); ++y)
      AddIndexes(&seen_video_[y * pc::kScreenWidth], row_indexes_[y]);
    std::copy(std::begin(levels), std::end(levels), std::begin(seen_levels_));
    seen_ = true;
  }
  for (int j = target.top; j < target.bottom; ++j) {
    const auto [y0, y1] = row_spans_[static_cast<size_t>(j)];
    uint32_t* out = pixels_.data() + static_cast<size_t>(j) * width;
    for (int i = target.left; i < target.right; ++i) {
      const auto [x0, x1] = column_spans_[static_cast<size_t>(i)];
      if (packed) {
        uint64_t all = 0;
        for (int y = y0; y < y1; ++y) {
          const uint8_t* p = screen.video + static_cast<size_t>(y) * pc::kScreenWidth;
          for (int x = x0; x < x1; ++x)
            all += levels[p[x]];
        }
        const uint32_t n = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
        const uint64_t inverse = inverses_[n];
        const auto average = [&](uint64_t field) {
          return static_cast<uint32_t>(((field + n / 2) * inverse) >> 40);
        };
        out[i] = average(all >> (2 * kFieldBits)) << 16 |
                 average((all >> kFieldBits) & kField) << 8 | average(all & kField);
        continue;
      }
      uint32_t sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const uint8_t* p = screen.video + static_cast<size_t>(y) * pc::kScreenWidth;
        for (int x = x0; x < x1; ++x) {
          const uint64_t level = levels[p[x]];
          sum[0] += static_cast<uint32_t>(level >> (2 * kFieldBits));
          sum[1] += static_cast<uint32_t>((level >> kFieldBits) & kField);
          sum[2] += static_cast<uint32_t>(level & kField);
        }
      }
      out[i] = Average(sum, static_cast<uint32_t>((y1 - y0) * (x1 - x0)));
    }
  }
  return target;
}

uint32_t CellPainter::CodeAt(uint32_t rgb, int x, int y, bool foreground) {
  if (depth_ == ColourDepth::k16 || depth_ == ColourDepth::kConsole16)
    return Dither16(depth_, rgb, x, y, foreground);
  return Code(rgb, foreground);
}

uint32_t CellPainter::Code(uint32_t rgb, bool foreground) {
  if (depth_ == ColourDepth::kTrue)
    return rgb;
  if (depth_ == ColourDepth::kConsole16)
    return NearestNumber(depth_, rgb, foreground);
  // Neighbouring cells mostly share a colour: the last one is kept.
  if (last_valid_ && rgb == last_rgb_)
    return last_code_;
  const uint8_t r = static_cast<uint8_t>(rgb >> 16);
  const uint8_t g = static_cast<uint8_t>(rgb >> 8);
  const uint8_t b = static_cast<uint8_t>(rgb);
  last_rgb_ = rgb;
  last_code_ = depth_ == ColourDepth::k256 ? Nearest256(r, g, b) : Nearest16(r, g, b);
  last_valid_ = true;
  return last_code_;
}

void CellPainter::AppendColourParameters(std::string& out, bool foreground, uint32_t code) const {
  if (depth_ == ColourDepth::k16) {
    const int n = static_cast<int>(code);
    AppendNumber(out, (foreground ? 30 : 40) + (n < 8 ? n : 60 + n - 8));
    return;
  }
  if (depth_ == ColourDepth::kConsole16) {
    // The console's intensity stays until it is set again; it has no
    // bright backgrounds.
    const int n = static_cast<int>(code);
    out += foreground ? (n < 8 ? "22;3" : "1;3") : "4";
    AppendNumber(out, n & 7);
    return;
  }
  out += foreground ? "38;" : "48;";
  if (depth_ == ColourDepth::kTrue) {
    out += "2;";
    AppendNumber(out, static_cast<int>(code >> 16));
    out += ';';
    AppendNumber(out, static_cast<int>(code >> 8 & 0xFF));
    out += ';';
    AppendNumber(out, static_cast<int>(code & 0xFF));
  } else {
    out += "5;";
    AppendNumber(out, static_cast<int>(code));
  }
}

void CellPainter::AppendPen(std::string& out, int64_t fg, int64_t bg) {
  out += "\x1B[";
  if (fg >= 0)
    AppendColourParameters(out, true, static_cast<uint32_t>(fg));
  if (fg >= 0 && bg >= 0)
    out += ';';
  if (bg >= 0)
    AppendColourParameters(out, false, static_cast<uint32_t>(bg));
  out += 'm';
}

void CellPainter::Paint(const pc::RgbImage& frame, std::string& out) {
  ScaleFrame(frame, fit_, pixels_);
  seen_ = false;  // pixels_ no longer comes from the screen last seen
  PaintCells(out, Rect{0, 0, fit_.columns, 2 * fit_.rows});
}

void CellPainter::Paint(const IndexedScreen& screen, std::string& out) {
  if (text_ == nullptr) {
    PaintCells(out, ScaleIndexed(screen));
    return;
  }
  if (fit_.columns >= kTextAsPixelsColumns) {
    text_->Clear();
    PaintCells(out, ScaleIndexed(screen), text_.get());
    return;
  }
  const IndexedScreen under = text_->Place(screen, fit_);
  PaintCells(out, ScaleIndexed(under), text_.get());
}

// Sends the cells that differ from what the terminal shows, among those
// that hold the target pixels `changed` (all of them on a fresh screen).
void CellPainter::PaintCells(std::string& out, Rect changed, const TextLayer* text) {
  const size_t cells = static_cast<size_t>(fit_.columns) * static_cast<size_t>(fit_.rows);
  const bool fresh = !valid_ || shown_.size() != cells;
  // The cells go straight after the opening bracket, which is taken back
  // if no cell changed.
  const size_t start = out.size();
  out += kBeginSync;
  if (fresh) {
    // Everything around the picture is the terminal's own background.
    out += "\x1B[0m\x1B[2J";
    shown_.assign(cells, 0);
    valid_ = true;
  }
  // Colours of the terminal's pen, or none known yet.
  int64_t pen_fg = -1;
  int64_t pen_bg = -1;
  int cursor_row = -1;
  int cursor_column = -1;
  bool drew = false;
  const int width = fit_.columns;
  if (fresh)
    changed = Rect{0, 0, fit_.columns, 2 * fit_.rows};
  // An erase reaches the picture's right edge: to the end of the line
  // where the picture ends there, else a count of cells.
  const bool reaches_edge = fit_.left + fit_.columns >= columns_;
  const bool erases = abilities_.erase_in_colour && (reaches_edge || abilities_.erase_characters);
  // Inside a row, a run of one colour long enough to pay for the cursor's
  // move after it is erased too. Where erases do not colour, a run is one
  // character and a repeat. (Not both: an erase in colour is what the
  // terminals that have it are surest to do right, and tmux, for one,
  // repeats no character outside ASCII.)
  const bool erases_in_rows = abilities_.erase_in_colour && abilities_.erase_characters;
  const bool use_repeat = !abilities_.erase_in_colour && abilities_.repeat;
  // At most what a cursor position costs on the largest terminal.
  constexpr size_t kMoveBytes = 12;
  row_cells_.resize(static_cast<size_t>(width));
  // Bit 63 marks a cell as drawn, so that black on black differs from a
  // cell never drawn. A cell that holds text is drawn after the picture's;
  // among the picture's it stands as kTextCell, which equals no other.
  constexpr uint64_t kDrawn = uint64_t{1} << 63;
  constexpr uint64_t kTextCell = TextLayer::kTextBit;
  const auto upper_of = [](uint64_t cell) {
    return static_cast<uint32_t>(cell >> 32) & 0x7FFFFFFF;
  };
  const auto lower_of = [](uint64_t cell) { return static_cast<uint32_t>(cell); };
  const auto move_to = [&](int row, int column) {
    const int screen_row = fit_.top + row;
    const int screen_column = fit_.left + column;
    if (cursor_row == screen_row && cursor_column == screen_column)
      return;
    out += "\x1B[";
    AppendNumber(out, screen_row + 1);
    out += ';';
    AppendNumber(out, screen_column + 1);
    out += 'H';
    cursor_row = screen_row;
    cursor_column = screen_column;
  };
  // The pen for a glyph in `fg` on `bg` (codes); a space needs no
  // foreground.
  const auto set_pen = [&](uint32_t fg, uint32_t bg, bool space) {
    const int64_t new_fg = space || pen_fg == fg ? int64_t{-1} : int64_t{fg};
    const int64_t new_bg = pen_bg == bg ? int64_t{-1} : int64_t{bg};
    if (new_fg >= 0 || new_bg >= 0)
      AppendPen(out, new_fg, new_bg);
    pen_fg = space ? pen_fg : fg;
    pen_bg = bg;
  };
  // `count` glyphs from the cursor on; the cursor after them.
  const auto write = [&](std::string_view glyph, int count, int row, int end_column) {
    out += glyph;
    const int repeats = count - 1;
    if (use_repeat && repeats > 0 &&
        3 + Digits(repeats) < static_cast<size_t>(repeats) * glyph.size()) {
      out += "\x1B[";
      AppendNumber(out, repeats);
      out += 'b';
    } else {
      for (int k = 0; k < repeats; ++k)
        out += glyph;
    }
    // A cell written in the last column leaves the cursor where the
    // terminal chooses.
    const int screen_column = fit_.left + end_column;
    cursor_row = fit_.top + row;
    cursor_column = screen_column < columns_ ? screen_column : -1;
  };
  const uint64_t* text_cells =
      text != nullptr && !text->cells().empty() ? text->cells().data() : nullptr;
  // Nothing outside the cells that changed can differ: the scan, and so
  // what is sent, is what a scan of every cell would give.
  for (int row = changed.top / 2; row < (changed.bottom + 1) / 2; ++row) {
    const size_t row_start = static_cast<size_t>(row) * static_cast<size_t>(width);
    const uint32_t* upper = &pixels_[2 * row_start];
    const uint32_t* lower = upper + width;
    uint64_t* shown = &shown_[row_start];
    int first = -1;
    int last = -1;
    for (int column = changed.left; column < changed.right; ++column) {
      const size_t c = static_cast<size_t>(column);
      if (text_cells != nullptr && text_cells[row_start + c] != 0) {
        row_cells_[c] = kTextCell;
        continue;
      }
      const uint64_t cell = kDrawn | uint64_t{CodeAt(upper[c], column, 2 * row, true)} << 32 |
                            CodeAt(lower[c], column, 2 * row + 1, false);
      row_cells_[c] = cell;
      if (cell != shown[c]) {
        first = first < 0 ? column : first;
        last = column;
      }
    }
    if (first < 0)
      continue;
    drew = true;
    // The cells from `erase_from` to the picture's right edge are of one
    // colour, and some of them changed: they are one erase. (Past the
    // cells that changed, the terminal shows what is there.)
    int erase_from = width;
    const auto at = [&](int column) {
      const size_t c = static_cast<size_t>(column);
      return column < changed.right ? row_cells_[c] : shown[c];
    };
    const uint64_t edge_cell = at(width - 1);
    if (erases && (edge_cell & kTextCell) == 0 && upper_of(edge_cell) == lower_of(edge_cell)) {
      int from = width - 1;
      while (from > first && at(from - 1) == edge_cell)
        --from;
      // Worth it where the erase is shorter than a space a changed cell.
      const size_t erase_bytes = reaches_edge ? 3 : 3 + Digits(width - from);
      if (from <= last && erase_bytes < static_cast<size_t>(last + 1 - from))
        erase_from = from;
    }
    const int draw_end = std::min(last + 1, erase_from);
    for (int column = first; column < draw_end;) {
      const uint64_t cell = row_cells_[static_cast<size_t>(column)];
      if (cell == shown[column] || cell == kTextCell) {
        ++column;
        continue;
      }
      // The cells equal to this one that follow it, up to the last of
      // them that changed.
      int end = column + 1;
      for (int k = column + 1; k < draw_end && row_cells_[static_cast<size_t>(k)] == cell; ++k) {
        if (shown[k] != cell)
          end = k + 1;
      }
      std::fill(shown + column, shown + end, cell);
      move_to(row, column);
      // A cell of one colour is a space on it: the foreground stays.
      const bool flat = upper_of(cell) == lower_of(cell);
      set_pen(upper_of(cell), lower_of(cell), flat);
      const int count = end - column;
      if (flat && erases_in_rows && 3 + Digits(count) + kMoveBytes < static_cast<size_t>(count)) {
        // An erase of the run, which leaves the cursor at its start.
        out += "\x1B[";
        AppendNumber(out, count);
        out += 'X';
      } else {
        write(flat ? std::string_view(" ") : kUpperHalfBlock, count, row, end);
      }
      column = end;
    }
    if (erase_from < width) {
      std::fill(shown + erase_from, shown + width, edge_cell);
      move_to(row, erase_from);
      set_pen(0, lower_of(edge_cell), true);
      // An erase leaves the cursor where it is.
      if (reaches_edge) {
        out += "\x1B[K";
      } else {
        out += "\x1B[";
        AppendNumber(out, width - erase_from);
        out += 'X';
      }
    }
  }
  // The cells that hold text, and those that held it and show the picture
  // again.
  if (text_cells != nullptr) {
    const size_t row_width = static_cast<size_t>(width);
    for (const size_t index : text->touched()) {
      const uint64_t t = text_cells[index];
      const int row = static_cast<int>(index / row_width);
      const int column = static_cast<int>(index % row_width);
      const size_t upper_at = static_cast<size_t>(2 * row) * row_width + index % row_width;
      const uint32_t upper = CodeAt(pixels_[upper_at], column, 2 * row, true);
      const uint32_t lower = CodeAt(pixels_[upper_at + row_width], column, 2 * row + 1, false);
      const uint32_t fg = Code(TextLayer::Foreground(t), true);
      const uint32_t bg = Code(TextLayer::Background(t), false);
      const uint64_t cell = kDrawn | (t != 0 ? TextLayer::Cell(TextLayer::Character(t), fg, bg)
                                             : uint64_t{upper} << 32 | lower);
      uint64_t& shown = shown_[index];
      if (shown == cell)
        continue;
      shown = cell;
      drew = true;
      move_to(row, column);
      if (t == 0) {
        const bool flat = upper == lower;
        set_pen(upper, lower, flat);
        write(flat ? std::string_view(" ") : kUpperHalfBlock, 1, row, column + 1);
        continue;
      }
      const char character = static_cast<char>(TextLayer::Character(t));
      set_pen(fg, bg, false);
      write(hostkit::Cp437ToUtf8(std::string_view(&character, 1)), 1, row, column + 1);
    }
  }
  if (!drew && !fresh) {
    out.resize(start);
    return;
  }
  out += "\x1B[0m";
  out += kEndSync;
}

}  // namespace terminal
