// show.h -- the farewell screen's procedures and globals.
//
// The program is a handful of plain procedures over a few globals, each
// module one phase of the show:
//   entry.cpp    start-up, the display check, the farewell, the main sequence
//   panel.cpp    the portrait and credits panel, SetGrey and WriteText
//   hold.cpp     the timed hold with Esc and its tick handler
//   closing.cpp  the fades and the thank-you message
// Everything the show does to the machine goes through platform/pc.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/pc.h"

// --- entry.cpp

// The program: start-up, then the main sequence. Ends through pc::Exit.
void ShowMain();

// Returns only when the active display is a VGA with a colour monitor;
// otherwise writes the refusal line and ends the program with status 1.
void CheckVga();

// Back to text mode 3, then an empty line and the farewell line on standard
// output. Returns; its caller ends the program with status 0.
void Farewell();

// Puts back the handlers the start-up installed and ends the program.
[[noreturn]] void EndProgram(uint8_t status);

// --- panel.cpp

// The grey level SetGrey writes; callers set it before each call.
extern uint8_t Level;

// The built-in portrait: 200 rows of 160 grey indices 0..49, top row first.
inline constexpr int kPortraitWidth = 160;
inline constexpr int kPortraitHeight = 200;
extern const uint8_t Portrait[kPortraitWidth * kPortraitHeight];

// Mode 13h, the grey ramp in entries 0..49, the portrait, the credits.
void ShowPanel();

// Palette entry `index` := grey `Level` (red, green and blue), at once.
void SetGrey(uint8_t index);

// One code page 437 text (up to 255 characters) in one colour, from the
// text cell (column, row) on; the cursor is left on that cell.
void WriteText(uint8_t column, uint8_t row, uint8_t colour, std::string_view text);

void DrawPortrait();

// --- hold.cpp

// Ticks counted during a hold. The tick handler adds to it between any two
// steps of the poll, which reads it afresh on every pass.
extern std::atomic<uint16_t> TickCount;
// The keyboard code read in the poll's last pass.
extern uint8_t ScanCode;
// The occupant of the tick hook when the hold began.
extern pc::InterruptRoutine OldTimerHook;

// Keeps the screen for limit + 1 timer ticks and returns; Esc instead ends
// the program through Farewell with status 0.
void HoldOrEscape(uint8_t limit);

// The tick hook's occupant during a hold: counts, then passes the tick on.
void TickHandler(pc::InterruptRegisters& regs);

// For a console break that ends the program during a hold: puts the
// earlier occupant back on the tick hook if the hold's handler is on it.
void ReleaseTickHook();

// --- closing.cpp

// One poll: returns on the first status read that shows the retrace flag.
void WaitRetrace();

// The closing sequence, from the panel to the empty grey-1 screen.
void ClosingSequence();

void FadePortrait();
void ClearPortrait();
void FlashBackground();
void FadeCredits();
void ClearVideo();
void FadeInThanks();
void FadeOutThanks();
