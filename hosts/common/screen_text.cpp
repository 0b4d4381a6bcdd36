#include "hosts/common/screen_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/screen.h"

namespace hostkit {

namespace {

constexpr int kGridColumns = pc::kScreenWidth / 8;
constexpr int kGridRows = pc::kScreenHeight / 8;

// The font's glyphs, sorted by their rows, each with the character it
// shows; a glyph that several characters share appears once.
class GlyphIndex {
 public:
  GlyphIndex() {
    // The order in which characters claim a shared glyph.
    std::array<int, 256> order{};
    size_t n = 0;
    for (int c = 0x20; c <= 0x7E; ++c)
      order[n++] = c;
    for (int c = 0x80; c <= 0xFE; ++c)
      order[n++] = c;
    for (int c = 0x01; c <= 0x1F; ++c)
      order[n++] = c;
    order[n++] = 0x7F;
    order[n++] = 0x00;
    order[n++] = 0xFF;
    for (const int c : order) {
      uint64_t rows = 0;
      for (int r = 0; r < 8; ++r)
        rows = (rows << 8) | pc::kFont8x8[c * 8 + r];
      entries_[size_++] = {rows, static_cast<uint8_t>(c)};
    }
    // Stable: of a shared glyph's characters the first in `order` comes
    // first, and is the one kept.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto end = std::unique(entries_.begin(), entries_.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; });
    size_ = static_cast<size_t>(end - entries_.begin());
  }

  int Find(uint64_t rows) const {
    const auto end = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
    const auto it = std::lower_bound(entries_.begin(), end, rows,
                                     [](const auto& e, uint64_t key) { return e.first < key; });
    return it != end && it->first == rows ? it->second : -1;
  }

 private:
  std::array<std::pair<uint64_t, uint8_t>, 256> entries_{};
  size_t size_ = 0;
};

const GlyphIndex& Glyphs() {
  static const GlyphIndex index;
  return index;
}

// What one cell of the grid holds.
struct Cell {
  enum class Kind { kBlank, kGlyph, kOther };
  Kind kind = Kind::kBlank;
  uint8_t colour = 0;
  uint8_t character = 0;
};

Cell ReadCell(const uint8_t* video, int column, int row, const GlyphIndex& glyphs) {
  const uint8_t* top = video + static_cast<ptrdiff_t>(row * 8 * pc::kScreenWidth + column * 8);
  uint8_t colour = 0;
  uint64_t rows = 0;
  for (int y = 0; y < 8; ++y) {
    const uint8_t* line = top + static_cast<ptrdiff_t>(y * pc::kScreenWidth);
    unsigned bits = 0;
    for (int x = 0; x < 8; ++x) {
      const uint8_t p = line[x];
      bits <<= 1;
      if (p == 0)
        continue;
      if (colour == 0)
        colour = p;
      else if (p != colour)
        return {Cell::Kind::kOther, 0, 0};
      bits |= 1;
    }
    rows = (rows << 8) | bits;
  }
  if (colour == 0)
    return {};
  const int c = glyphs.Find(rows);
  if (c < 0)
    return {Cell::Kind::kOther, 0, 0};
  return {Cell::Kind::kGlyph, colour, static_cast<uint8_t>(c)};
}

// Code points of code page 437, as the screen shows each byte.
constexpr std::array<char16_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

int CharacterOfGlyph(uint64_t rows) {
  return Glyphs().Find(rows);
}

void FindGlyphText(const uint8_t* video, std::vector<ScreenText>& found) {
  found.clear();
  const GlyphIndex& glyphs = Glyphs();
  for (int row = 0; row < kGridRows; ++row) {
    ScreenText run;
    bool open = false;
    int blanks = 0;  // blank cells since the run's last character
    const auto close = [&] {
      if (open)
        found.push_back(std::move(run));
      run = {};
      open = false;
      blanks = 0;
    };
    for (int column = 0; column < kGridColumns; ++column) {
      const Cell cell = ReadCell(video, column, row, glyphs);
      if (cell.kind == Cell::Kind::kBlank) {
        ++blanks;
        if (blanks > kMaxBlanksInRun)
          close();
        continue;
      }
      if (cell.kind == Cell::Kind::kOther) {
        close();
        continue;
      }
      if (open && cell.colour != run.colour)
        close();
      if (!open) {
        run.column = column;
        run.row = row;
        run.x = column * 8;
        run.y = row * 8;
        run.colour = cell.colour;
        open = true;
      } else {
        run.text.append(static_cast<size_t>(blanks), ' ');
      }
      blanks = 0;
      run.text.push_back(static_cast<char>(cell.character));
    }
    close();
  }
}

void FindTextModeText(const uint16_t* cells, std::vector<ScreenText>& found) {
  found.clear();
  const auto blank = [](uint16_t cell) {
    const auto c = static_cast<uint8_t>(cell);
    return c == 0x00 || c == 0x20 || c == 0xFF;
  };
  for (int row = 0; row < pc::kTextRows; ++row) {
    const uint16_t* line = cells + static_cast<ptrdiff_t>(row * pc::kTextColumns);
    int first = 0;
    while (first < pc::kTextColumns && blank(line[first]))
      ++first;
    if (first == pc::kTextColumns)
      continue;
    int last = pc::kTextColumns - 1;
    while (blank(line[last]))
      --last;
    ScreenText run;
    run.column = first;
    run.row = row;
    run.x = first * pc::kTextCellWidth;
    run.y = row * pc::kTextCellHeight;
    run.colour = static_cast<uint8_t>(line[first] >> 8);
    for (int c = first; c <= last; ++c) {
      const auto ch = static_cast<uint8_t>(line[c]);
      run.text.push_back(static_cast<char>(blank(line[c]) ? ' ' : ch));
    }
    found.push_back(std::move(run));
  }
}

std::vector<ScreenText> FindScreenText(const pc::Machine& machine) {
  std::vector<ScreenText> found;
  if (machine.mode() == pc::kModeGraphics)
    FindGlyphText(machine.video().data(), found);
  else
    FindTextModeText(machine.text().data(), found);
  return found;
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char byte : text) {
    const char32_t c = kCp437[static_cast<uint8_t>(byte)];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace hostkit
