// pc.h -- the PC the show runs on.
//
// Every machine call of the show goes through the procedures declared here:
// the video BIOS (INT 10h), the VGA and keyboard-controller ports, video
// memory at A000h, the interrupt flag, the interrupt vector table and DOS
// (INT 21h). Each procedure stands for one service of the real machine and
// promises what the show relies on from it, nothing more.
//
// All of them run on the program's one thread. Interrupts (the timer tick,
// a console break) arrive only between two of these calls, the way a real
// interrupt arrives between two instructions, and only while interrupts are
// enabled. Every call takes its share of the machine's virtual time; code
// between calls takes none.
#pragma once

#include <cstdint>

#include "platform/timing.h"

namespace pc {

// ---------------------------------------------------------------------------
// Interrupt routines.

// What an interrupt routine is handed: the registers the service that calls
// it passes values in and takes results from. INT 24h (critical error) puts
// the error code in the low byte of `di` and takes the action from `al`;
// INT 1Ch and INT 23h pass nothing.
struct InterruptRegisters {
  uint8_t al = 0;
  uint16_t di = 0;
};

// An occupant of the interrupt vector table: the routine a vector points at.
// A routine passes a call on by calling another routine with the same
// registers.
using InterruptRoutine = void (*)(InterruptRegisters& regs);

// Actions an INT 24h routine returns in `al`.
inline constexpr uint8_t kCriticalIgnore = 0;
inline constexpr uint8_t kCriticalRetry = 1;
inline constexpr uint8_t kCriticalAbort = 2;
inline constexpr uint8_t kCriticalFail = 3;

// INT 21h AH=35h. Returns the occupant of vector `number`, whole.
InterruptRoutine GetVector(uint8_t number);

// INT 21h AH=25h. Replaces the occupant of vector `number` in one step, as
// far as any interrupt can see.
void SetVector(uint8_t number, InterruptRoutine routine);

// CLI / STI. While interrupts are disabled, a timer tick or console break
// that falls due is held and arrives right after they are enabled again.
void DisableInterrupts();
void EnableInterrupts();

// ---------------------------------------------------------------------------
// Video BIOS, INT 10h.

// AH=00h. Mode 13h: 320x200, one byte a pixel, screen all 0, the default
// 256-colour palette loaded. Mode 03h: 80x25 colour text, screen cleared,
// cursor top left, the standard text colours.
void SetMode(uint8_t mode);

// AX=1A00h, read display combination. `al` is 1Ah where the service is
// supported; `active` (BL) and `alternate` (BH) are display codes, 08h being
// a VGA with an analog colour display.
struct DisplayCombination {
  uint8_t al;
  uint8_t active;
  uint8_t alternate;
};
DisplayCombination ReadDisplayCombination();

// AH=02h. Puts the cursor of `page` at (row, column).
void SetCursor(uint8_t page, uint8_t row, uint8_t column);

// AH=13h, write string. In mode 13h draws code page 437 characters into the
// 8x8 cells of the 40x25 grid, starting at (row, column), all in `colour`;
// a text longer than its row goes on in the next one. Write mode 0: the
// cursor does not move.
void WriteString(uint8_t write_mode, uint8_t page, uint8_t colour, uint8_t row, uint8_t column,
                 const uint8_t* text, uint16_t length);

// ---------------------------------------------------------------------------
// Ports.
//
//   3C8h  out: DAC write index (the entry the next three 3C9h writes fill).
//   3C9h  out: DAC data, red then green then blue, 6-bit levels 0..63;
//         the entry takes the colour at once once the blue is in, and the
//         index moves on to the next entry.
//   3DAh  in:  input status 1; bit 3 is 1 while the display is in vertical
//         retrace.
//   60h   in:  the last code the keyboard sent: a key's press code, or on
//         release the same code with bit 7 set (Esc: 01h, 81h). Reading it
//         takes nothing away.

inline constexpr uint16_t kDacWriteIndexPort = 0x3C8;
inline constexpr uint16_t kDacDataPort = 0x3C9;
inline constexpr uint16_t kInputStatusPort = 0x3DA;
inline constexpr uint8_t kRetraceBit = 0x08;
inline constexpr uint16_t kKeyboardDataPort = 0x60;

void PortOut(uint16_t port, uint8_t value);
// Defined below.
inline uint8_t PortIn(uint16_t port);

// What a port read needs to know of the running machine, kept where the
// read below reaches it without a call: the show polls these ports millions
// of times a run. The machine keeps it up to date; nothing else touches it.
namespace detail {
struct PortReadState {
  int64_t now = 0;            // the virtual time, in nanoseconds
  int64_t quiet_until = 0;    // a read that ends before this needs no service
  uint8_t input_status = 0;   // what 3DAh reads
  uint8_t keyboard_data = 0;  // what 60h reads
};
extern PortReadState* port_reads;
// A read that reaches an event, or of another port: the machine's own.
uint8_t PortInServiced(uint16_t port);
}  // namespace detail

// A read costs a fixed share of virtual time; while no event falls due
// within it, that is all it does.
inline uint8_t PortIn(uint16_t port) {
  detail::PortReadState& state = *detail::port_reads;
  if (state.now < state.quiet_until) {
    if (port == kInputStatusPort) {
      state.now += timing::kPortReadNs;
      return state.input_status;
    }
    if (port == kKeyboardDataPort) {
      state.now += timing::kPortReadNs;
      return state.keyboard_data;
    }
  }
  return detail::PortInServiced(port);
}

// Reads `port` again and again until `done(value)` returns true for the
// value just read. Each read is exactly one PortIn: the same cost, the same
// interrupts between reads. `done` runs between two reads, where a loop
// around PortIn would run its own code: it may read and write the
// program's own globals (a counter the tick handler adds to included, since
// a tick arrives only within a read), but must not call any procedure of
// this header.
//
// Between two events (a retrace edge, a tick, a key, a break, a host's
// wake-up) nothing can change: 3DAh and 60h read the same value every time,
// and no interrupt comes to change what the program keeps. So `done` is
// asked once for such a quiet span, and its answer stands for every read of
// it: `done` must answer from the value and the program's state alone, and
// a `done` that said false must say false again, and change nothing more,
// when asked again at once with the same value. (The show's polls do: the
// retrace wait looks at the value alone; the hold's stores the code and
// compares the tick count, which only a tick changes.) The reads of the span
// after the first are counted, and the machine's clock is brought up to
// date before the read that reaches the next event, which `done` is asked
// about again, and before returning. Every read of another port is the
// machine's own, and `done` is asked after each.
template <class Done>
void PollPort(uint16_t port, Done done) {
  detail::PortReadState& state = *detail::port_reads;
  if (port != kInputStatusPort && port != kKeyboardDataPort) {
    while (!done(detail::PortInServiced(port))) {
    }
    return;
  }
  for (;;) {
    const int64_t now = state.now;
    if (now < state.quiet_until) {
      const uint8_t value = port == kInputStatusPort ? state.input_status : state.keyboard_data;
      if (done(value)) {
        state.now = now + timing::kPortReadNs;
        return;
      }
      // Every read that starts before quiet_until sees the same value and
      // gets the same answer.
      const int64_t quiet_reads =
          (state.quiet_until - now + timing::kPortReadNs - 1) / timing::kPortReadNs;
      state.now = now + quiet_reads * timing::kPortReadNs;
    }
    if (done(detail::PortInServiced(port)))
      return;
  }
}

// ---------------------------------------------------------------------------
// Video memory, the 64 KiB window at segment A000h. In mode 13h pixel (x, y)
// is byte y * 320 + x; every byte of the window may be written. A word store
// puts its low byte at `offset` and its high byte at `offset + 1` (which
// wraps within the window).

void PokeVideo(uint16_t offset, uint8_t value);
void PokeVideoWord(uint16_t offset, uint16_t value);

// ---------------------------------------------------------------------------
// DOS, INT 21h.

// Vectors the program's start-up and the hold take over.
inline constexpr uint8_t kTickVector = 0x1C;
inline constexpr uint8_t kBreakVector = 0x23;
inline constexpr uint8_t kCriticalErrorVector = 0x24;

// AH=40h on handle 1: writes `length` bytes to standard output in one call.
// Returns 0 when all of them were written, else the error code of the
// failed write. A critical device error first calls the occupant of vector
// 24h; when that routine answers kCriticalFail the write fails with 83.
uint16_t WriteStdout(const uint8_t* data, uint16_t length);

// DOS's error code for a write failed by the INT 24h routine.
inline constexpr uint16_t kErrorFailOnCritical = 83;

// AH=4Ch. Ends the program with `status`; never returns.
[[noreturn]] void Exit(uint8_t status);

}  // namespace pc

#ifdef FAREWELL_SHOW_CODE
// The show talks to the machine through this header alone. Everything that
// would reach the host system around it is made a compile error here.
#pragma GCC poison fopen fclose fread fwrite printf fprintf puts putchar getchar
#pragma GCC poison malloc calloc realloc free
#pragma GCC poison getenv system exit abort atexit
#pragma GCC poison time clock gettimeofday clock_gettime sleep usleep nanosleep
#pragma GCC poison open close read write ioctl signal raise
#pragma GCC poison SDL_Init
#endif
