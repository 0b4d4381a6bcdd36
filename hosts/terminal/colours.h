// colours.h -- how many colours the terminal shows.
#pragma once

#include <optional>
#include <string_view>

#include "hosts/terminal/cells.h"

namespace terminal {

// What the terminfo database says of a kind of terminal.
struct TerminfoColours {
  int colours = -1;     // its colors capability, -1 when it has none
  bool direct = false;  // its RGB capability: colours are 24-bit values
  CellAbilities cells;  // its bce flag, and whether it has ech and rep
};

// The database's entry for `term` (a TERM value), or nullopt where it has
// none.
std::optional<TerminfoColours> ReadTerminfo(const char* term);

// COLORTERM first: truecolor or 24bit is 24-bit colour. Else the terminfo
// entry: 24-bit where it takes direct colours (the RGB capability, or
// 2^24 colours), the 256-colour palette where it has at least 256, the 16
// standard colours where it has fewer or none. A kind of terminal the
// database does not know gets the 256 colours nearly every terminal has.
ColourDepth ChooseDepth(std::string_view colorterm, const std::optional<TerminfoColours>& entry);

}  // namespace terminal
