#include "hosts/terminal/sixel.h"

#include <algorithm>
#include <charconv>
#include <cstring>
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
  starts_.assign(pc::kScreenWidth, -1);
  for (size_t i = x_map_.size(); i-- > 0;)
    starts_[static_cast<size_t>(x_map_[i])] = static_cast<int>(i);
  std::fill(entry_valid_.begin(), entry_valid_.end(), false);
}

const std::vector<SixelPicture::Run>& SixelPicture::RowRuns(const IndexedScreen& screen,
                                                            const uint8_t* canonical, int y) {
  const size_t row_index = static_cast<size_t>(y);
  std::vector<Run>& runs = runs_[row_index];
  if (runs_frame_[row_index] == frame_)
    return runs;
  runs_frame_[row_index] = frame_;
  const uint8_t* row = screen.video + row_index * pc::kScreenWidth;
  uint8_t* seen = entry_video_.data() + row_index * pc::kScreenWidth;
  std::vector<Run>& entries = entry_runs_[row_index];
  if (!entry_valid_[row_index] || std::memcmp(row, seen, pc::kScreenWidth) != 0) {
    std::memcpy(seen, row, pc::kScreenWidth);
    entry_valid_[row_index] = true;
    entries.clear();
    // Screen columns the picture leaves out (narrower than the screen)
    // join no run.
    for (size_t x = 0; x < pc::kScreenWidth; ++x) {
      const int start = starts_[x];
      if (start < 0 || (!entries.empty() && entries.back().colour == row[x]))
        continue;
      if (!entries.empty())
        entries.back().end = start;
      entries.push_back({0, row[x]});
    }
    if (!entries.empty())
      entries.back().end = fit_.width;
  }
  runs.clear();
  for (const Run& entry : entries) {
    const uint8_t colour = canonical[entry.colour];
    if (!runs.empty() && runs.back().colour == colour)
      runs.back().end = entry.end;
    else
      runs.push_back({entry.end, colour});
  }
  return runs;
}

// One register's line of the band: its segments, the empty pixels between
// them as blank sixels, the trailing empty ones left out.
void SixelPicture::AppendLine(uint8_t colour, std::string& out) const {
  int at = 0;
  for (const Segment& s : lines_[colour]) {
    if (s.from > at)
      AppendRun(out, '?', s.from - at);
    AppendRun(out, static_cast<char>('?' + s.bits), s.to - s.from);
    at = s.to;
  }
}

void SixelPicture::Encode(const IndexedScreen& screen, std::string& out) {
  ++frame_;
  if (frame_ == 0) {  // after 2^32 frames: no row's runs may pass for this frame's
    std::fill(runs_frame_.begin(), runs_frame_.end(), 0);
    frame_ = 1;
  }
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
    for (const Run& run : RowRuns(screen, canonical.data(), y))
      defined[run.colour] = true;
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
    // The screen rows the band shows, each with the band's rows that show
    // it as bits, top to bottom.
    const std::vector<Run>* group_runs[6];
    uint8_t group_bits[6];
    size_t next[6] = {};
    int groups = 0;
    for (int r = 0; r < rows; ++r) {
      const int y = y_map_[static_cast<size_t>(top + r)];
      if (r == 0 || y != y_map_[static_cast<size_t>(top + r - 1)]) {
        group_runs[groups] = &RowRuns(screen, canonical.data(), y);
        group_bits[groups] = 0;
        ++groups;
      }
      group_bits[groups - 1] = static_cast<uint8_t>(group_bits[groups - 1] | 1 << r);
    }
    // The registers in the order the rows meet them, top row first.
    used_.clear();
    for (int g = 0; g < groups; ++g) {
      for (const Run& run : *group_runs[g]) {
        if (!in_band[run.colour]) {
          in_band[run.colour] = true;
          used_.push_back(run.colour);
        }
      }
    }
    // The rows' runs side by side: between two ends of runs, each row
    // shows one register, and a register's sixel there is the bits of the
    // rows that show it.
    for (int from = 0; from < fit_.width;) {
      int to = fit_.width;
      for (int g = 0; g < groups; ++g)
        to = std::min(to, (*group_runs[g])[next[g]].end);
      uint8_t colours[6];
      uint8_t bits[6];
      int distinct = 0;
      for (int g = 0; g < groups; ++g) {
        const uint8_t colour = (*group_runs[g])[next[g]].colour;
        int k = 0;
        while (k < distinct && colours[k] != colour)
          ++k;
        if (k == distinct) {
          colours[distinct] = colour;
          bits[distinct++] = 0;
        }
        bits[k] = static_cast<uint8_t>(bits[k] | group_bits[g]);
        if ((*group_runs[g])[next[g]].end == to)
          ++next[g];
      }
      for (int k = 0; k < distinct; ++k) {
        std::vector<Segment>& line = lines_[colours[k]];
        if (!line.empty() && line.back().to == from && line.back().bits == bits[k])
          line.back().to = to;
        else
          line.push_back({from, to, bits[k]});
      }
      from = to;
    }
    for (size_t k = 0; k < used_.size(); ++k) {
      const uint8_t colour = used_[k];
      if (k > 0)
        out += '$';  // back to the band's left edge
      out += '#';
      AppendNumber(out, colour);
      AppendLine(colour, out);
      lines_[colour].clear();
      in_band[colour] = false;
    }
    if (top + 6 < fit_.height)
      out += '-';  // the next band
  }
  out += "\x1B\\\x1B[?2026l";
}

}  // namespace terminal
