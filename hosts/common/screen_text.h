// screen_text.h -- the text a person reads on the emulated screen, found
// in what the screen holds.
//
// In mode 13h there are no characters, only pixels: the BIOS draws each
// character of a string as its 8x8 glyph into one cell of the 40x25 grid.
// The finder reads them back by their shapes alone: a cell whose lit
// pixels are all one colour, whose other pixels are colour 0, and whose lit
// pixels are exactly one glyph of the machine's 8x8 font is that
// character. Nothing tells it what the show wrote, so whatever stands on
// the screen (the credits, a fade, a cleared screen, the thank-you
// message) is what it finds. In text mode the cells are characters
// already.
//
// Host-neutral: no OS call, no clock; the web page uses it as the terminal
// does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace hostkit {

// One run of text on one row of cells.
struct ScreenText {
  // The cell of its first character: mode 13h's 40x25 grid, or text
  // mode's 80x25.
  int column = 0;
  int row = 0;
  // The top-left pixel of its first character: of the 320x200 screen in
  // mode 13h (8 column, 8 row), of the 720x400 text screen in mode 3
  // (9 column, 16 row).
  int x = 0;
  int y = 0;
  // Mode 13h: the palette entry its glyphs are drawn in. Text mode: the
  // attribute of its first character (foreground in the low four bits).
  uint8_t colour = 0;
  // Code page 437, one byte a cell; a blank cell between two characters of
  // the run is a space.
  std::string text;

  bool operator==(const ScreenText&) const = default;
};

// A run keeps up to this many blank cells between two of its characters
// (as spaces); a wider gap ends it, and the next character starts another.
inline constexpr int kMaxBlanksInRun = 3;

// Mode 13h: the runs of text in `video` (the 320x200 bytes of the screen,
// pixel (x, y) at y * 320 + x), row by row from the top, left to right
// within a row. Only cells of the BIOS grid are searched (x and y multiples
// of 8): the BIOS's string service is the only way text reaches the screen,
// and it draws nowhere else. A run is one colour: a character in another
// colour, or a cell that holds no glyph, ends it.
void FindGlyphText(const uint8_t* video, std::vector<ScreenText>& found);

// Text mode: each row of `cells` (80x25, the character in the low byte,
// the attribute in the high) that holds anything but blanks (00h, 20h,
// FFh), from its first character to its last, as one run.
void FindTextModeText(const uint16_t* cells, std::vector<ScreenText>& found);

// The text on the machine's screen, by its mode.
std::vector<ScreenText> FindScreenText(const pc::Machine& machine);

// The character a glyph of the machine's 8x8 font shows (its 8 rows, top
// row first, bit 7 the left pixel, packed with the top row in the highest
// byte), or -1 where no character has that glyph. A blank glyph is the
// space; where several characters share a glyph, the first of printable
// ASCII, then 80h-FEh, then the graphic symbols 01h-1Fh and 7Fh.
int CharacterOfGlyph(uint64_t rows);

// Code page 437 as the screen shows it, in UTF-8: 01h-1Fh and 7Fh as their
// graphic symbols (☺ … ▼, ⌂), 00h as a space, FFh as a no-break space.
std::string Cp437ToUtf8(std::string_view text);

}  // namespace hostkit
