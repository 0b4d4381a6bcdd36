// capabilities.h -- what the terminal can do: what the environment says of
// it, and what it is asked at start.
#pragma once

#include <string>

#include "hosts/terminal/cells.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/tty.h"
#include "platform/timing.h"

namespace terminal {

// How long the terminal may take to answer the queries at start.
inline constexpr pc::timing::Nanoseconds kQueryWaitNs = 250'000'000;

// What the environment says of the terminal.
struct TerminalOptions {
  ColourDepth depth = ColourDepth::k256;
  CellAbilities cells;  // from TERM's terminfo entry: bce, ech, rep
  PictureSetting picture;
  bool multiplexer = false;  // inside tmux or screen
  bool apc = true;           // the terminal ignores control strings it does not know
};

// COLORTERM, TERM and its terminfo entry (colours, and what lets the
// half-blocks erase and repeat), TMUX and STY; and `picture`, the
// picture asked for (FAREWELL_TERMINAL_PICTURE or farewell's --picture; a
// value that names no picture counts as unset).
TerminalOptions OptionsFromEnvironment(const char* picture);

// TERM unset, empty or dumb: a terminal without colours or cursor control.
bool DumbTerminal();

// The queries at start: the kitty keyboard flags query, then the primary
// device attributes query that every terminal answers: its answer ends the
// wait. Where a picture of real pixels may be drawn, the kitty graphics
// query (a one-pixel image that is only checked, never stored) and, unless
// `size_known`, the cell and text area sizes go first; where the
// environment gives 16 colours (not the Linux console's), the query of
// palette entry 255 before them.
std::string StartQueries(const TerminalOptions& options, bool size_known);

// The colours to draw in, once the terminal has answered: 256 where the
// environment gave 16 and the terminal told its colour 255.
ColourDepth LearnDepth(ColourDepth depth, const TerminalAnswers& answers);

// A cell's size in pixels: from the terminal's size in pixels, else from
// its answers (the cell's, else the text area's), else `width` and
// `height` as they are.
void LearnCellSize(const TtySize& size, const TerminalAnswers& answers, int& width, int& height);

}  // namespace terminal
