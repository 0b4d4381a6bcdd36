// The half-block picture with the text of mode 13h drawn as characters:
// what the painter sends, read back by a small model of a terminal's
// screen, through a whole show.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "hosts/common/screen_watch.h"
#include "hosts/terminal/cells.h"
#include "hosts/terminal/text_layer.h"
#include "platform/machine.h"
#include "platform/palettes.h"
#include "platform/screen.h"
#include "show/show.h"

namespace {

using terminal::CellPainter;
using terminal::ColourDepth;

// A terminal's screen as the painter's bytes leave it: cursor moves, SGR
// colours (24-bit, 256 and 16), erases, repeats and UTF-8 characters.
class ScreenModel {
 public:
  // A cell starts as a space in the default colours, which is also what a full erase restores.
  struct Cell {
    std::string text = " ";
    // The flag above bit 31 keeps palette numbers and 24-bit colours apart: palette 7 is
    // 0x100000007, never equal to the blue 0x000007. It is why the field needs 64 bits.
    int64_t fg = -1;  // 0xRRGGBB, or a palette number + 1 << 32, -1 the default
    int64_t bg = -1;
  };

  ScreenModel(int columns, int rows) : columns_(columns), rows_(rows) { Clear(); }

  // Cursor, pen and cells carry over from one call to the next, as on a terminal, but a sequence
  // has to be complete within one call: one that runs past the end of `bytes` fails the test.
  void Feed(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t end = i + 2;
        // Parameters run up to the first byte in 0x40..0x7E, the final one. ESC [ 38;5;7 m gives
        // the parameters "38;5;7" and the final 'm'.
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E))
          ++end;
        ASSERT_LT(end, bytes.size()) << "a sequence cut short";
        Sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      // An ESC not followed by '[' also ends up here and fails, as does a line feed: the painter
      // has to place its text by cursor moves alone.
      ASSERT_GE(b, 0x20) << "a control character " << int{b};
      // The lead byte gives the length of the UTF-8 character, so that one character fills one
      // cell: 0xE2 of the half block means three bytes, 0xC3 of an accented letter two.
      const size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      Put(bytes.substr(i, length));
      i += length;
    }
  }

  // Nothing is checked here; the caller keeps `row` and `column` inside the screen.
  const Cell& At(int row, int column) const {
    return cells_[static_cast<size_t>(row * columns_ + column)];
  }
  // Row `row` with every half block as '#'.
  std::string Row(int row) const {
    // The result holds one character per column but not one byte per column, as accented letters
    // keep their two bytes. Look() therefore counts columns separately.
    std::string s;
    for (int c = 0; c < columns_; ++c) {
      const std::string& t = At(row, c).text;
      s += t == "\xE2\x96\x80" ? "#" : t;
    }
    return s;
  }

 private:
  // Cells go back to the default colours whatever the pen is, while the cursor and the pen stay as
  // they are.
  void Clear() { cells_.assign(static_cast<size_t>(columns_ * rows_), Cell{}); }

  void Put(const std::string& text) {
    if (row_ < rows_ && column_ < columns_)
      cells_[static_cast<size_t>(row_ * columns_ + column_)] = {text, fg_, bg_};
    // REP passes `last_` itself as `text`, so this can be a self-assignment, which std::string
    // allows.
    last_ = text;
    // The cursor stops at the last column instead of wrapping, so a further character overwrites
    // that cell.
    column_ = std::min(column_ + 1, columns_ - 1);
  }

  void Sequence(const std::string& params, char final) {
    // This has to come before the parsing, as std::stoi would throw on the '?'.
    if (!params.empty() && params[0] == '?')
      return;  // modes: synchronized output
    std::vector<int> p;
    size_t at = 0;
    // The <= makes even an empty string yield one parameter, 0, so p[0] below always exists. "5;"
    // gives 5 and 0, and a missing number between semicolons is 0 too.
    while (at <= params.size()) {
      const size_t semi = std::min(params.find(';', at), params.size());
      p.push_back(semi > at ? std::stoi(params.substr(at, semi - at)) : 0);
      at = semi + 1;
    }
    switch (final) {
      case 'H':
        // Positions are sent counting from 1 and kept counting from 0, with 0 or nothing meaning
        // 1: "3;7" goes to row 2, column 6, and an empty list to the top left corner.
        row_ = std::max(p[0], 1) - 1;
        column_ = (p.size() > 1 ? std::max(p[1], 1) : 1) - 1;
        break;
      case 'J':
        ASSERT_EQ(p[0], 2);
        Clear();
        break;
      case 'b':  // REP
        for (int n = 0; n < std::max(p[0], 1); ++n)
          Put(last_);
        break;
      case 'X':  // ECH
        // Erased cells take the pen's background, which the colour checks later read, and the
        // cursor does not move. The count is cut off at the right edge.
        for (int n = 0; n < std::max(p[0], 1) && column_ + n < columns_; ++n)
          cells_[static_cast<size_t>(row_ * columns_ + column_ + n)] = {" ", fg_, bg_};
        break;
      case 'K':  // EL, to the end of the line
        ASSERT_EQ(p[0], 0);
        for (int c = column_; c < columns_; ++c)
          cells_[static_cast<size_t>(row_ * columns_ + c)] = {" ", fg_, bg_};
        break;
      case 'm':
        // One sequence may set several attributes, so `k` steps through the list and the extended
        // colours skip their own operands. Otherwise the 5 and the 7 of "38;5;7" would be read as
        // attributes.
        for (size_t k = 0; k < p.size(); ++k) {
          if (p[k] == 0) {
            fg_ = bg_ = -1;
            bold_ = false;
          } else if (p[k] == 1 || p[k] == 22) {
            // Intensity only affects a 30..37 that comes after it: "1;31" gives colour 9, while
            // "31;1" leaves the pen at 1 until the next colour.
            bold_ = p[k] == 1;  // the Linux console's intensity: a bright foreground
          } else if ((p[k] == 38 || p[k] == 48) && k + 1 < p.size()) {
            int64_t& pen = p[k] == 38 ? fg_ : bg_;
            if (p[k + 1] == 2 && k + 4 < p.size()) {
              // The three operands pack into 0xRRGGBB: 18, 52, 86 become 0x123456, with the
              // palette flag clear.
              pen = int64_t{p[k + 2]} << 16 | p[k + 3] << 8 | p[k + 4];
              k += 4;
            } else {
              ASSERT_TRUE(p[k + 1] == 5 && k + 2 < p.size());
              pen = int64_t{1} << 32 | p[k + 2];
              k += 2;
            }
          } else if (p[k] >= 30 && p[k] <= 37) {
            fg_ = int64_t{1} << 32 | (p[k] - 30 + (bold_ ? 8 : 0));
          } else if (p[k] >= 90 && p[k] <= 97) {
            fg_ = int64_t{1} << 32 | (p[k] - 90 + 8);
          } else if (p[k] >= 40 && p[k] <= 47) {
            bg_ = int64_t{1} << 32 | (p[k] - 40);
          } else if (p[k] >= 100 && p[k] <= 107) {
            bg_ = int64_t{1} << 32 | (p[k] - 100 + 8);
          } else {
            FAIL() << "SGR " << p[k];
          }
        }
        break;
      default:
        FAIL() << "CSI " << params << final;
    }
  }

  int columns_;
  int rows_;
  std::vector<Cell> cells_;
  int row_ = 0;
  int column_ = 0;
  int64_t fg_ = -1;
  int64_t bg_ = -1;
  bool bold_ = false;
  std::string last_ = " ";
};

// The order matters: the last entry is the thanks, checked by itself through back(), and the ones
// before it are the credits that must all stand in one frame. The first one also supplies the
// sampled colour.
const std::vector<std::string> kCredits = {
    "I'm Dorvan Halm",         "I want to send",    "a BIG thanks to", "WUM,",
    "T\xC3\xA9vor Brunk,",     "DJ Rilbar, Glimph", "and K-Vos for",   "supporting me !",
    "Thank You for using ZQ !"};

// The painter of the terminal host, fed at every retrace whose screen
// changed, and what the screen model reads after each frame.
class PaintedShow final : public pc::Host {
 public:
  PaintedShow(int columns, int rows, ColourDepth depth)
      : painter_(depth), model_(columns, rows), rows_(rows) {
    painter_.DrawTextAsCharacters(true);
    painter_.Resize(columns, rows);
  }

  void OnRetrace(pc::Machine& machine) override {
    // The mode is tested first, so the watch is only asked about retraces in graphics mode.
    if (machine.mode() != pc::kModeGraphics || !watch_.Changed(machine))
      return;
    out_.clear();
    painter_.Paint(terminal::IndexedScreen{machine.video().data(), &machine.dac()}, out_);
    // The model is never reset between frames, so a cell that the painter wrongly leaves unsent
    // keeps its old content and shows up in Look().
    model_.Feed(out_);
    Look(machine);
  }

  // What the frames showed.
  int frames_with_all_credits = 0;
  int frames_with_thanks = 0;
  std::set<int64_t> credit_colours;  // of the first credit's first letter
  std::set<int64_t> thanks_colours;
  // At most five are kept, as with `wrong_colours`, enough to explain a failure without flooding
  // the log.
  std::vector<std::string> strays;  // text that is no piece of a line
  std::vector<int> credit_rows;     // where each line stood, when all did
  std::vector<int> credit_columns;
  int thanks_row = -1;
  int thanks_column = -1;
  std::vector<std::string> wrong_colours;

 private:
  // Splits each row into runs of text between half blocks, matches the runs against the known
  // lines, checks the colours of each run's first letter, and then records positions and fade
  // colours if the lines are there in full.
  void Look(const pc::Machine& machine) {
    // A row of -1 means that the line was not found whole in this frame.
    std::vector<std::pair<int, int>> at(kCredits.size(), {-1, -1});
    const uint32_t background = Rgb8(machine.dac()[0]);
    for (int row = 0; row < rows_; ++row) {
      const std::string text = model_.Row(row);
      // Runs of characters that are no half block, as UTF-8.
      size_t i = 0;
      int column = 0;
      while (i < text.size()) {
        if (text[i] == '#') {
          ++i;
          ++column;
          continue;
        }
        const int first = column;
        std::string run;
        while (i < text.size() && text[i] != '#') {
          // `i` counts bytes and `column` cells. Two bytes are enough for the one accented letter
          // in kCredits; longer characters are not expected here.
          const size_t length = static_cast<uint8_t>(text[i]) >= 0xC0 ? 2 : 1;
          run += text.substr(i, length);
          i += length;
          ++column;
        }
        // Trailing blanks go first, so a run of nothing but blanks becomes empty and is skipped
        // below. Leading blanks are counted, as they shift the column where the text starts.
        while (!run.empty() && run.back() == ' ')
          run.pop_back();
        size_t lead = 0;
        while (lead < run.size() && run[lead] == ' ')
          ++lead;
        if (lead == run.size())
          continue;
        run = run.substr(lead);
        bool piece = false;
        for (size_t k = 0; k < kCredits.size(); ++k) {
          if (run == kCredits[k])
            at[k] = {row, first + static_cast<int>(lead)};
          // Any substring of a line is accepted, so a line shown only in part is no stray, but
          // only an exact match above gives it a position.
          piece |= kCredits[k].find(run) != std::string::npos;
        }
        if (!piece && strays.size() < 5)
          strays.push_back(std::to_string(row) + ": " + run);
        // Its colours: the DAC's colour of its entry on colour 0's.
        const ScreenModel::Cell& cell = model_.At(row, first + static_cast<int>(lead));
        // The DAC is read at this same retrace, so the expected colour follows the fade. Entry 49
        // is used for the whole thanks line and entry 50 for every other run.
        const uint32_t colour = Rgb8(machine.dac()[run == kCredits.back() ? 49 : 50]);
        if ((cell.fg != colour || cell.bg != background) && wrong_colours.size() < 5)
          wrong_colours.push_back(std::to_string(row) + ": " + run);
      }
    }
    bool all = true;
    for (size_t k = 0; k + 1 < kCredits.size(); ++k)
      all &= at[k].first >= 0;
    if (all) {
      ++frames_with_all_credits;
      credit_rows.clear();
      credit_columns.clear();
      for (size_t k = 0; k + 1 < kCredits.size(); ++k) {
        credit_rows.push_back(at[k].first);
        credit_columns.push_back(at[k].second);
      }
      credit_colours.insert(model_.At(at[0].first, at[0].second).fg);
    }
    if (at.back().first >= 0) {
      ++frames_with_thanks;
      thanks_row = at.back().first;
      thanks_column = at.back().second;
      thanks_colours.insert(model_.At(thanks_row, thanks_column).fg);
    }
  }

  // Gives the same 0xRRGGBB form as the model's 24-bit colours, so the two compare directly. This
  // works only with a painter in true colour, as palette colours carry the flag.
  static uint32_t Rgb8(const pc::Rgb6& c) {
    return uint32_t{pc::Level6To8(c[0])} << 16 | uint32_t{pc::Level6To8(c[1])} << 8 |
           pc::Level6To8(c[2]);
  }

  CellPainter painter_;
  ScreenModel model_;
  int rows_;
  hostkit::ScreenWatch watch_;
  std::string out_;
};

struct TextSize {
  int columns, rows;
  std::vector<int> credit_rows;
  // The pixel column scaled to the picture's width, plus its left margin: 168 * 99 / 320 is 51.98,
  // so 52 at 100x38, and 168 * 67 / 320 is 35.2, so 6 + 35 at 80x25.
  int credit_column;
  int thanks_row;
  int thanks_column;
};

TEST(TerminalText, CreditsAndThanksReadAsTextWhereTheirGlyphsStandAndFadeAsTheDacDoes) {
  // 100x38: 99 x 37 cells from column 0; 80x25: 67 x 25 from column 6.
  // Text row n of mode 13h (y 8n..8n+7) in the cell row holding y 8n+3.5,
  // its column 168 (credits) or 64 (thanks) to the nearest cell.
  const TextSize sizes[] = {{100, 38, {3, 11, 13, 16, 19, 22, 25, 28}, 52, 16, 20},
                            {80, 25, {2, 7, 9, 11, 13, 15, 17, 19}, 6 + 35, 11, 6 + 13}};
  for (const TextSize& size : sizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    PaintedShow host(size.columns, size.rows, ColourDepth::kTrue);
    pc::BufferSink out;
    pc::Machine machine({}, out, nullptr, &host);
    // The host is called at the retraces during this run, so its results are complete only once
    // the show has returned.
    machine.Run(ShowMain);
    EXPECT_GT(host.frames_with_all_credits, 100);
    EXPECT_EQ(host.credit_rows, size.credit_rows);
    EXPECT_EQ(host.credit_columns, std::vector<int>(8, size.credit_column));
    EXPECT_GT(host.frames_with_thanks, 50);
    EXPECT_EQ(host.thanks_row, size.thanks_row);
    EXPECT_EQ(host.thanks_column, size.thanks_column);
    // Comparing with an empty list, rather than testing the size, makes a failure print the
    // offending text.
    EXPECT_EQ(host.strays, std::vector<std::string>{});
    EXPECT_EQ(host.wrong_colours, std::vector<std::string>{});
    // The credits fade out and the thanks in and out, step by step.
    EXPECT_GT(host.credit_colours.size(), 20u);
    EXPECT_GT(host.thanks_colours.size(), 20u);
  }
}

// ---------------------------------------------------------------------------
// 16 colours: the portrait's greys ordered onto the four greys.

// The panel as the monitor shows it half a second in.
struct PanelScreen final : public pc::Host {
  void OnRetrace(pc::Machine& machine) override {
    if (taken || machine.now() < 500'000'000)
      return;
    taken = true;
    // Mode 13h has 320 x 200 pixels of one byte, 64000 in all. They are copied, with the DAC,
    // because the machine runs on and is gone before the tests use them.
    video.assign(machine.video().begin(), machine.video().begin() + 64000);
    dac = machine.dac();
    // Rendered at the same retrace as the copies above, so the painter's input and the reference
    // show the same moment.
    frame = pc::RenderScreen(machine);
  }
  bool taken = false;
  std::vector<uint8_t> video;
  std::array<pc::Rgb6, 256> dac{};
  pc::RgbImage frame;
};

// The show runs once, at the first call, and later calls share its result. The object is never
// deleted, so the reference stays valid to the end of the program.
const PanelScreen& Panel() {
  static const PanelScreen* panel = [] {
    auto* p = new PanelScreen;
    pc::MachineConfig config;
    // The key comes at one second, after the picture has been taken at half a second; an earlier
    // one could change what is captured.
    config.keys = {{1'000'000'000, 0x01}};
    pc::BufferSink out;
    pc::Machine machine(config, out, nullptr, p);
    machine.Run(ShowMain);
    return p;
  }();
  return *panel;
}

// Indexed by colour number. The greys are 0, 8, 7 and 15 from dark to light, here and in the
// console's table, though their levels differ.
constexpr uint32_t kXterm16[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                   0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                   0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
constexpr uint32_t kConsole16[16] = {0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA,
                                     0x00AAAA, 0xAAAAAA, 0x555555, 0xFF5555, 0x55FF55, 0xFFFF55,
                                     0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF};

// The weights add up to 1, so a grey keeps its level: 0x7F7F7F gives 127.
double Luma(uint32_t rgb) {
  return 0.299 * (rgb >> 16 & 0xFF) + 0.587 * (rgb >> 8 & 0xFF) + 0.114 * (rgb & 0xFF);
}

// A box blur of `radius` over a `width` x `height` picture of lumas.
std::vector<double> Blur(const std::vector<double>& p, int width, int height, int radius) {
  std::vector<double> out(p.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      int n = 0;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          const int xx = x + dx, yy = y + dy;
          // Pixels outside the picture are left out of both the sum and the count, so edges do not
          // darken: at radius 1 a corner averages 4 pixels and an inner pixel 9. The pixel itself
          // always counts, so `n` is never 0.
          if (xx < 0 || yy < 0 || xx >= width || yy >= height)
            continue;
          sum += p[static_cast<size_t>(yy * width + xx)];
          ++n;
        }
      }
      out[static_cast<size_t>(y * width + x)] = sum / n;
    }
  }
  return out;
}

// Pearson's correlation over the columns below `columns` (the portrait).
double Correlation(const std::vector<double>& a, const std::vector<double>& b, int width,
                   int columns) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  double n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // `i` runs row by row, so the remainder is the pixel's column.
    if (static_cast<int>(i % static_cast<size_t>(width)) >= columns)
      continue;
    sa += a[i];
    sb += b[i];
    saa += a[i] * a[i];
    sbb += b[i] * b[i];
    sab += a[i] * b[i];
    ++n;
  }
  const double cov = sab / n - sa / n * sb / n;
  // Brightness offset and contrast cancel out, so a palette lighter than the original is not
  // penalised. A picture of one flat level has no variance and gives NaN, which fails the
  // EXPECT_GT checks.
  return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

TEST(TerminalSixteenColours, DitheredPortraitBlurredMatchesTheRecordersScreenBetterThanNearest) {
  const PanelScreen& panel = Panel();
  ASSERT_TRUE(panel.taken);
  struct Case {
    int columns, rows;
    ColourDepth depth;
    const uint32_t* palette;
    const char* name;
  };
  const Case cases[] = {{80, 25, ColourDepth::k16, kXterm16, "xterm"},
                        {100, 38, ColourDepth::k16, kXterm16, "xterm"},
                        {80, 25, ColourDepth::kConsole16, kConsole16, "Linux console"}};
  for (const Case& c : cases) {
    const std::string name =
        std::string(c.name) + " " + std::to_string(c.columns) + "x" + std::to_string(c.rows);
    SCOPED_TRACE(name);
    CellPainter painter(c.depth);
    painter.Resize(c.columns, c.rows);
    ScreenModel model(c.columns, c.rows);
    std::string out;
    painter.Paint(terminal::IndexedScreen{panel.video.data(), &panel.dac}, out);
    model.Feed(out);
    // The same frame again sends nothing: the dither stands still.
    std::string again;
    painter.Paint(terminal::IndexedScreen{panel.video.data(), &panel.dac}, again);
    EXPECT_EQ(again, "");
    const terminal::Fit& fit = painter.fit();
    const int width = fit.columns;
    // Each cell shows two pixels, one above the other.
    const int height = 2 * fit.rows;
    std::vector<uint32_t> reference;
    // Scaled with the painter's own fit, so that pixel `i` of the reference and of the model are
    // the same spot.
    terminal::ScaleFrame(panel.frame, fit, reference);
    std::vector<double> shown(reference.size()), nearest(reference.size()),
        wanted(reference.size());
    int greys_used = 0;
    std::set<int64_t> numbers;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const auto& cell = model.At(fit.top + y / 2, fit.left + x);
        // A space (or an erased cell) shows its background in both halves.
        const int64_t number = y % 2 == 0 && cell.text != " " ? cell.fg : cell.bg;
        // Rejects the default colour, whose shift gives -1, and 24-bit colours, which give 0.
        // Either would make the palette lookup below meaningless.
        ASSERT_EQ(number >> 32, 1) << "a colour number";
        numbers.insert(number);
        const size_t i = static_cast<size_t>(y * width + x);
        shown[i] = Luma(c.palette[number & 15]);
        const uint32_t r = reference[i];
        // Today's way: each pixel its nearest colour.
        const uint8_t n =
            c.depth == ColourDepth::k16
                ? terminal::Nearest16(static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8),
                                      static_cast<uint8_t>(r))
                : 0;
        // For the console the zeros are only filler, as the comparison with the nearest colour is
        // made for k16 alone.
        nearest[i] = c.depth == ColourDepth::k16 ? Luma(c.palette[n]) : 0;
        wanted[i] = Luma(r);
      }
    }
    for (const int64_t n : {0, 7, 8, 15})
      greys_used += numbers.count(int64_t{1} << 32 | n) != 0;
    // The portrait's brightest grey, 49 of 63 (198), lies below xterm's
    // light grey (229): white is never needed there.
    EXPECT_GE(greys_used, 3);
    // The blur stands in for the eye: a dither shows its in-between greys only as an average over
    // neighbours, here 3 x 3 and 5 x 5 pixels.
    for (const int radius : {1, 2}) {
      const auto blurred_wanted = Blur(wanted, width, height, radius);
      // Both pictures are blurred whole and then compared over the left half, so the columns at
      // the middle mix in the same neighbours on both sides.
      const double dithered =
          Correlation(Blur(shown, width, height, radius), blurred_wanted, width, width / 2);
      std::printf("%s, box blur radius %d: dithered r = %.3f", name.c_str(), radius, dithered);
      EXPECT_GT(dithered, 0.9) << radius;
      if (c.depth == ColourDepth::k16) {
        const double plain =
            Correlation(Blur(nearest, width, height, radius), blurred_wanted, width, width / 2);
        std::printf(", nearest colour r = %.3f", plain);
        // The margin makes the dither clearly better than the nearest colour, not just equal to it
        // within rounding.
        EXPECT_GT(dithered, plain + 0.02) << radius;
      }
      std::printf("\n");
    }
  }
}

}  // namespace
