// The half-block cells as a terminal shows them: every frame of a whole
// show, painted for each set of abilities a terminal's kind may have (an
// erase in the background colour, the erase of n cells, the repeat of a
// character) and each colour depth, is read back by a model of a terminal
// that has exactly those abilities. Every cell of the picture must show the
// colours of its two pixels as that depth gives them, and nothing outside
// the picture may be coloured.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/screen_watch.h"
#include "hosts/terminal/cells.h"
#include "platform/machine.h"
#include "platform/screen.h"
#include "show/show.h"

namespace {

using terminal::CellAbilities;
using terminal::CellPainter;
using terminal::ColourDepth;

constexpr int64_t kDefault = -1;  // the terminal's own colour

// A terminal of the given depth and abilities, as far as the cells use
// one: cursor positions, SGR colours, the two glyphs, the screen's erase,
// and, where it has them, the erases and the repeat. Anything else, or a
// sequence it lacks, is an error.
class ModelTerminal {
 public:
  ModelTerminal(ColourDepth depth, CellAbilities abilities)
      : depth_(depth), abilities_(abilities) {}

  void Resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    cells_.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), Cell{});
    row_ = column_ = 0;
    wrap_pending_ = false;
  }

  void Feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size() && error_.empty();) {
      if (bytes[i] == '\x1B') {
        if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
          Fail("an escape that is no CSI");
          return;
        }
        size_t end = i + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E))
          ++end;
        if (end >= bytes.size()) {
          Fail("a CSI cut short");
          return;
        }
        Csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      if (bytes.substr(i, 3) == "\xE2\x96\x80") {
        Print(kUpper);
        i += 3;
      } else if (bytes[i] == ' ') {
        Print(kSpace);
        ++i;
      } else {
        Fail("an unexpected byte " + std::to_string(static_cast<uint8_t>(bytes[i])));
      }
    }
  }

  // The first cell whose colours differ from the picture `pixels` (fit's
  // pixel grid, 0xRRGGBB) as the depth shows it, or a cell outside the
  // picture that is coloured; empty when every cell is right.
  std::string Mismatch(const terminal::Fit& fit, const std::vector<uint32_t>& pixels) const {
    if (!error_.empty())
      return error_;
    for (int y = 0; y < rows_; ++y) {
      for (int x = 0; x < columns_; ++x) {
        const Cell& cell = cells_[static_cast<size_t>(y * columns_ + x)];
        const int64_t upper = cell.glyph == kUpper ? cell.fg : cell.bg;
        const int64_t lower = cell.bg;
        const int px = x - fit.left;
        const int py = y - fit.top;
        const bool inside = px >= 0 && px < fit.columns && py >= 0 && py < fit.rows;
        int64_t want_upper = kDefault;
        int64_t want_lower = kDefault;
        if (inside) {
          const size_t at = static_cast<size_t>(2 * py) * static_cast<size_t>(fit.columns) +
                            static_cast<size_t>(px);
          want_upper = Code(pixels[at], px, 2 * py, true);
          want_lower = Code(pixels[at + static_cast<size_t>(fit.columns)], px, 2 * py + 1, false);
        }
        if (upper != want_upper || lower != want_lower) {
          std::ostringstream s;
          s << "cell (" << x << ", " << y << ")" << (inside ? "" : " outside the picture")
            << " shows " << upper << " over " << lower << ", not " << want_upper << " over "
            << want_lower;
          return s.str();
        }
      }
    }
    return "";
  }

 private:
  enum Glyph { kNone, kSpace, kUpper };
  struct Cell {
    Glyph glyph = kNone;
    int64_t fg = kDefault;
    int64_t bg = kDefault;
  };

  // Pixel (x, y) of the picture as the depth shows it: with 16 colours,
  // dithered by its place.
  int64_t Code(uint32_t rgb, int x, int y, bool foreground) const {
    const auto r = static_cast<uint8_t>(rgb >> 16);
    const auto g = static_cast<uint8_t>(rgb >> 8);
    const auto b = static_cast<uint8_t>(rgb);
    switch (depth_) {
      case ColourDepth::kTrue:
        return rgb;
      case ColourDepth::k256:
        return terminal::Nearest256(r, g, b);
      case ColourDepth::k16:
      case ColourDepth::kConsole16:
        return terminal::Dither16(depth_, rgb, x, y, foreground);
    }
    return kDefault;
  }

  void Fail(const std::string& what) {
    if (error_.empty())
      error_ = what;
  }

  // An erase's colour: the pen's background where the terminal erases in
  // it, else its own.
  Cell Erased() const {
    return Cell{kSpace, kDefault, abilities_.erase_in_colour ? bg_ : kDefault};
  }

  void Print(Glyph glyph) {
    if (wrap_pending_)
      Fail("a character written past the last column, left to the terminal's wrap");
    if (row_ < 0 || row_ >= rows_ || column_ < 0 || column_ >= columns_) {
      Fail("a character written off the screen");
      return;
    }
    cells_[static_cast<size_t>(row_ * columns_ + column_)] = Cell{glyph, fg_, bg_};
    last_ = glyph;
    if (column_ + 1 < columns_)
      ++column_;
    else
      wrap_pending_ = true;
  }

  std::vector<int> Parameters(std::string_view text) const {
    std::vector<int> p;
    std::string part;
    std::istringstream in{std::string(text)};
    while (std::getline(in, part, ';'))
      p.push_back(part.empty() ? 0 : std::stoi(part));
    return p;
  }

  void Csi(std::string_view text, char final) {
    const Glyph last = last_;
    last_ = kNone;
    if (text == "?2026" && (final == 'h' || final == 'l'))
      return;
    const std::vector<int> p = Parameters(text);
    const int n = p.empty() || p[0] == 0 ? 1 : p[0];
    switch (final) {
      case 'H':
        if (p.size() != 2) {
          Fail("a cursor position without row and column");
          return;
        }
        row_ = p[0] - 1;
        column_ = p[1] - 1;
        wrap_pending_ = false;
        return;
      case 'm':
        Sgr(p);
        return;
      case 'J':
        if (p.size() != 1 || p[0] != 2) {
          Fail("an erase in display other than the whole screen");
          return;
        }
        std::fill(cells_.begin(), cells_.end(), Erased());
        return;
      case 'K':
        if (!p.empty() && p[0] != 0) {
          Fail("an erase in line other than to its end");
          return;
        }
        Erase(columns_ - column_);
        return;
      case 'X':
        if (!abilities_.erase_characters) {
          Fail("ECH sent to a terminal without it");
          return;
        }
        Erase(n);
        return;
      case 'b':
        if (!abilities_.repeat) {
          Fail("REP sent to a terminal without it");
          return;
        }
        if (last == kNone) {
          Fail("REP not straight after a character");
          return;
        }
        for (int i = 0; i < n; ++i)
          Print(last);
        last_ = last;
        return;
      default:
        Fail(std::string("an unexpected CSI ") + final);
    }
  }

  // Erases n cells from the cursor, to the end of its line at most; the
  // cursor stays, and a wrap that was pending no longer is.
  void Erase(int n) {
    for (int x = column_; x < column_ + n && x < columns_; ++x)
      cells_[static_cast<size_t>(row_ * columns_ + x)] = Erased();
    wrap_pending_ = false;
  }

  void Sgr(const std::vector<int>& p) {
    if (p.empty()) {
      fg_ = bg_ = kDefault;
      return;
    }
    for (size_t k = 0; k < p.size(); ++k) {
      const int v = p[k];
      if (v == 0) {
        fg_ = bg_ = kDefault;
        bright_ = false;
      } else if ((v == 38 || v == 48) && k + 1 < p.size()) {
        int64_t& target = v == 38 ? fg_ : bg_;
        if (p[k + 1] == 2 && k + 4 < p.size() && depth_ == ColourDepth::kTrue) {
          target = int64_t{p[k + 2]} << 16 | int64_t{p[k + 3]} << 8 | p[k + 4];
          k += 4;
        } else if (p[k + 1] == 5 && k + 2 < p.size() && depth_ == ColourDepth::k256) {
          target = p[k + 2];
          k += 2;
        } else {
          Fail("an SGR colour of another depth");
          return;
        }
      } else if (depth_ == ColourDepth::kConsole16 && (v == 1 || v == 22)) {
        bright_ = v == 1;  // the console's intensity, for the foregrounds that follow
      } else if (depth_ == ColourDepth::kConsole16 && v >= 30 && v <= 37) {
        fg_ = v - 30 + (bright_ ? 8 : 0);
      } else if (depth_ == ColourDepth::k16 && v >= 30 && v <= 37) {
        fg_ = v - 30;
      } else if (depth_ == ColourDepth::k16 && v >= 90 && v <= 97) {
        fg_ = v - 90 + 8;
      } else if ((depth_ == ColourDepth::k16 || depth_ == ColourDepth::kConsole16) && v >= 40 &&
                 v <= 47) {
        bg_ = v - 40;
      } else if (depth_ == ColourDepth::k16 && v >= 100 && v <= 107) {
        bg_ = v - 100 + 8;
      } else {
        Fail("an unexpected SGR " + std::to_string(v));
        return;
      }
    }
  }

  ColourDepth depth_;
  CellAbilities abilities_;
  int columns_ = 0;
  int rows_ = 0;
  std::vector<Cell> cells_;
  int row_ = 0;
  int column_ = 0;
  bool wrap_pending_ = false;
  bool bright_ = false;
  int64_t fg_ = kDefault;
  int64_t bg_ = kDefault;
  Glyph last_ = kNone;  // the character just written, for REP
  std::string error_;
};

struct Setting {
  std::string name;
  ColourDepth depth;
  CellAbilities abilities;
};

// Paints every changed retrace of a show for each setting into its model,
// resizing them all at given frames, and keeps the first mismatch of each.
class ModelHost final : public pc::Host {
 public:
  struct Resize {
    int64_t frame;
    int columns, rows;
  };
  ModelHost(std::vector<Setting> settings, std::vector<Resize> resizes)
      : settings_(std::move(settings)), resizes_(std::move(resizes)) {
    for (const Setting& s : settings_) {
      painters_.push_back(std::make_unique<CellPainter>(s.depth, s.abilities));
      models_.emplace_back(s.depth, s.abilities);
    }
    mismatches_.resize(settings_.size());
    bytes_.resize(settings_.size());
    Apply(100, 38);
  }

  void OnRetrace(pc::Machine& machine) override {
    ++frame_;
    for (const Resize& r : resizes_) {
      if (r.frame == frame_)
        Apply(r.columns, r.rows);
    }
    if (machine.mode() != pc::kModeGraphics || !watch_.Changed(machine))
      return;
    ++painted_;
    pc::RenderScreen(machine, image_);
    for (size_t i = 0; i < settings_.size(); ++i) {
      std::string out;
      painters_[i]->Paint(terminal::IndexedScreen{machine.video().data(), &machine.dac()}, out);
      bytes_[i] += out.size();
      models_[i].Feed(out);
      if (!mismatches_[i].empty())
        continue;
      terminal::ScaleFrame(image_, painters_[i]->fit(), pixels_);
      const std::string mismatch = models_[i].Mismatch(painters_[i]->fit(), pixels_);
      if (!mismatch.empty())
        mismatches_[i] = "frame " + std::to_string(frame_) + ": " + mismatch;
    }
  }

  const std::vector<Setting>& settings() const { return settings_; }
  const std::string& mismatch(size_t i) const { return mismatches_[i]; }
  size_t bytes(size_t i) const { return bytes_[i]; }
  int64_t painted() const { return painted_; }

 private:
  void Apply(int columns, int rows) {
    for (size_t i = 0; i < settings_.size(); ++i) {
      painters_[i]->Resize(columns, rows);
      models_[i].Resize(columns, rows);
    }
  }

  std::vector<Setting> settings_;
  std::vector<Resize> resizes_;
  std::vector<std::unique_ptr<CellPainter>> painters_;
  std::vector<ModelTerminal> models_;
  std::vector<std::string> mismatches_;
  std::vector<size_t> bytes_;
  hostkit::ScreenWatch watch_;
  pc::RgbImage image_;
  std::vector<uint32_t> pixels_;
  int64_t frame_ = 0;
  int64_t painted_ = 0;
};

std::vector<Setting> EverySetting() {
  struct Kind {
    const char* name;
    CellAbilities abilities;
  };
  // xterm and its 256-colour entry, linux, xterm-kitty, tmux-256color, and
  // the rest of the combinations.
  const Kind kinds[] = {{"bce+ech+rep", {true, true, true}}, {"bce+ech", {true, true, false}},
                        {"ech+rep", {false, true, true}},    {"none", {false, false, false}},
                        {"bce", {true, false, false}},       {"rep", {false, false, true}},
                        {"bce+rep", {true, false, true}},    {"ech", {false, true, false}}};
  std::vector<Setting> settings;
  for (const auto& [depth, depth_name] :
       {std::pair{ColourDepth::kTrue, "24-bit"}, std::pair{ColourDepth::k256, "256 colours"},
        std::pair{ColourDepth::k16, "16 colours"},
        std::pair{ColourDepth::kConsole16, "the Linux console's 16 colours"}}) {
    for (const Kind& kind : kinds)
      settings.push_back({std::string(depth_name) + ", " + kind.name, depth, kind.abilities});
  }
  return settings;
}

TEST(TerminalCellsShown, EveryFrameOfAShowIsEveryCellsColoursForEveryKindOfTerminal) {
  // Resized mid-panel, in the portrait's fade, in the credits' fade and in
  // the message's fade-out: a picture that reaches the right edge (80x30:
  // erases to the end of the line), the bench's pane (a column to spare:
  // erases of n cells), a very small one, and one centred with room on
  // both sides.
  ModelHost host(EverySetting(),
                 {{2, 80, 30}, {400, 100, 38}, {500, 7, 3}, {540, 61, 20}, {780, 80, 30}});
  pc::BufferSink out;
  pc::Machine machine({}, out, nullptr, &host);
  machine.Run(ShowMain);
  EXPECT_GT(host.painted(), 200);
  for (size_t i = 0; i < host.settings().size(); ++i)
    EXPECT_EQ(host.mismatch(i), "") << host.settings()[i].name;
}

TEST(TerminalCellsShown, ErasesAndRepeatsTakeAWholeShowFarUnderAMegabyte) {
  // The show at 100x38, 256 colours, as xterm-256color's entry and as one
  // without any of the abilities: the flat frames of the fades are a
  // space and an erase or a repeat a row instead of 99 characters.
  ModelHost host({{"xterm-256color", ColourDepth::k256, {true, true, true}},
                  {"xterm-kitty", ColourDepth::k256, {false, true, true}},
                  {"tmux-256color", ColourDepth::k256, {}}},
                 {});
  pc::BufferSink out;
  pc::Machine machine({}, out, nullptr, &host);
  machine.Run(ShowMain);
  for (size_t i = 0; i < host.settings().size(); ++i)
    EXPECT_EQ(host.mismatch(i), "") << host.settings()[i].name;
  EXPECT_LT(host.bytes(0), 800'000u);
  EXPECT_LT(host.bytes(1), 800'000u);
  EXPECT_LT(host.bytes(0), host.bytes(2));
  EXPECT_LT(host.bytes(1), host.bytes(2));
}

}  // namespace
