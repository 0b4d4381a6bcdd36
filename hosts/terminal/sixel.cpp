#include "hosts/terminal/sixel.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace terminal {
namespace {

void AppendNumber(std::string& out, int value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A run of one sixel: `count` pixels across.
void AppendRun(std::string& out, char sixel, int count) {
  if (count > 3) {
    out += '!';
    AppendNumber(out, count);
    out += sixel;
  } else {
    out.append(static_cast<size_t>(count), sixel);
  }
}

}  // namespace

void SixelPicture::Resize(int columns, int rows, int cell_width, int cell_height) {
  PixelPicture::Resize(columns, rows, cell_width, cell_height);
  widths_.assign(pc::kScreenWidth, 0);
  for (const int x : x_map_)
    ++widths_[static_cast<size_t>(x)];
}

// One register's line of the band: its bits across the screen columns,
// each as wide as the column's block, the trailing empty ones left out.
void SixelPicture::AppendRow(uint8_t colour, std::string& out) const {
  const auto& bits = bits_[colour];
  char run = 0;
  int count = 0;
  int blank = 0;  // empty sixels not yet written: written only if more follow
  for (size_t x = 0; x < bits.size(); ++x) {
    const int width = widths_[x];
    if (width == 0)
      continue;
    const char sixel = static_cast<char>('?' + bits[x]);
    if (sixel == '?') {
      if (count > 0)
        AppendRun(out, run, count);
      count = 0;
      blank += width;
      continue;
    }
    if (blank > 0) {
      AppendRun(out, '?', blank);
      blank = 0;
    }
    if (sixel != run && count > 0) {
      AppendRun(out, run, count);
      count = 0;
    }
    run = sixel;
    count += width;
  }
  if (count > 0)
    AppendRun(out, run, count);
}

void SixelPicture::Encode(const IndexedScreen& screen, std::string& out) {
  // Entries of one colour share the register of the first of them.
  std::array<uint8_t, 256> canonical{};
  {
    std::array<std::pair<uint32_t, int>, 256> keyed{};
    for (int i = 0; i < 256; ++i) {
      const pc::Rgb6& c = (*screen.dac)[static_cast<size_t>(i)];
      keyed[static_cast<size_t>(i)] = {uint32_t{c[0]} << 12 | uint32_t{c[1]} << 6 | c[2], i};
    }
    std::sort(keyed.begin(), keyed.end());
    int first = 0;
    for (size_t i = 0; i < keyed.size(); ++i) {
      if (i == 0 || keyed[i].first != keyed[i - 1].first)
        first = keyed[i].second;
      canonical[static_cast<size_t>(keyed[i].second)] = static_cast<uint8_t>(first);
    }
  }
  // The registers the picture's rows use.
  std::array<bool, 256> defined{};
  int last_row = -1;
  for (const int y : y_map_) {
    if (y == last_row)
      continue;
    last_row = y;
    const uint8_t* row = screen.video + static_cast<size_t>(y) * pc::kScreenWidth;
    for (int x = 0; x < pc::kScreenWidth; ++x) {
      if (widths_[static_cast<size_t>(x)] > 0)
        defined[canonical[row[x]]] = true;
    }
  }

  out += "\x1B[?2026h\x1B[";
  AppendNumber(out, fit_.row + 1);
  out += ';';
  AppendNumber(out, fit_.column + 1);
  // Pixels of aspect 1:1, the ones no band sets left as they are; the
  // image's size.
  out += "H\x1BP0;1;0q\"1;1;";
  AppendNumber(out, fit_.width);
  out += ';';
  AppendNumber(out, fit_.height);
  // The registers, in percent of full intensity: 6-bit levels stay apart.
  for (int i = 0; i < 256; ++i) {
    if (!defined[static_cast<size_t>(i)])
      continue;
    const pc::Rgb6& c = (*screen.dac)[static_cast<size_t>(i)];
    out += '#';
    AppendNumber(out, i);
    out += ";2";
    for (const uint8_t level : c) {
      out += ';';
      AppendNumber(out, (level * 100 + 31) / 63);
    }
  }
  // Bands of six pixel rows.
  std::array<bool, 256> in_band{};
  for (int top = 0; top < fit_.height; top += 6) {
    const int rows = std::min(6, fit_.height - top);
    used_.clear();
    for (int r = 0; r < rows; ++r) {
      const uint8_t bit = static_cast<uint8_t>(1 << r);
      const uint8_t* row =
          screen.video +
          static_cast<size_t>(y_map_[static_cast<size_t>(top + r)]) * pc::kScreenWidth;
      for (size_t x = 0; x < pc::kScreenWidth; ++x) {
        if (widths_[x] == 0)
          continue;
        const uint8_t colour = canonical[row[x]];
        if (!in_band[colour]) {
          in_band[colour] = true;
          used_.push_back(colour);
        }
        bits_[colour][x] |= bit;
      }
    }
    for (size_t k = 0; k < used_.size(); ++k) {
      const uint8_t colour = used_[k];
      if (k > 0)
        out += '$';  // back to the band's left edge
      out += '#';
      AppendNumber(out, colour);
      AppendRow(colour, out);
      bits_[colour].fill(0);
      in_band[colour] = false;
    }
    if (top + 6 < fit_.height)
      out += '-';  // the next band
  }
  out += "\x1B\\\x1B[?2026l";
}

}  // namespace terminal
