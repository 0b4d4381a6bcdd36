// timing.h -- how long things take on the emulated PC.
//
// Virtual time is counted in nanoseconds from the moment the program starts.
// Every figure that sets the pace of the show is here: the cost of each
// machine call, the VGA frame with its retrace, and the timer tick. The
// holds follow from the tick alone; the pace of every fade follows from the
// frame and from the cost of one status read.
#pragma once

#include <cstdint>

namespace pc::timing {

using Nanoseconds = int64_t;

inline constexpr Nanoseconds kNever = INT64_MAX;

// --- Bus costs: an 8 MHz ISA bus of the VGA's era, where one I/O cycle of
// an 8-bit device takes about a microsecond.
inline constexpr Nanoseconds kPortReadNs = 1000;
inline constexpr Nanoseconds kPortWriteNs = 750;
// One byte of video memory through the ISA bus.
inline constexpr Nanoseconds kVideoByteNs = 1000;
inline constexpr Nanoseconds kVideoWordNs = 2 * kVideoByteNs;
// CLI or STI: a couple of processor clocks.
inline constexpr Nanoseconds kInterruptFlagNs = 100;

// --- Software interrupts into the BIOS and DOS: entry, the service's own
// work and the return, as rough figures of a 12 MHz AT.
inline constexpr Nanoseconds kServiceCallNs = 10'000;
// A mode set reprograms the CRTC, loads the palette and clears the screen.
inline constexpr Nanoseconds kSetModeNs = 2'000'000;
// Write string draws each 8x8 character cell pixel by pixel.
inline constexpr Nanoseconds kGlyphNs = 64 * kVideoByteNs;
// DOS write to standard output: the call, then each byte.
inline constexpr Nanoseconds kDosWriteNs = 50'000;
inline constexpr Nanoseconds kDosWriteByteNs = 1'000;

// --- The VGA's 400-line display, which mode 13h scans each row of twice:
// a 25.175 MHz dot clock, 800 dots a line, 449 lines a frame
// (800 x 449 / 25.175 MHz = 14.268 ms, 70.086 Hz). Vertical sync, when
// input status bit 3 reads 1, covers lines 412 and 413: 1600 dots,
// 63.6 microseconds of every frame.
inline constexpr int64_t kDotClockHz = 25'175'000;
inline constexpr int64_t kDotsPerLine = 800;
inline constexpr int64_t kLinesPerFrame = 449;
inline constexpr int64_t kDotsPerFrame = kDotsPerLine * kLinesPerFrame;
inline constexpr int64_t kRetraceStartLine = 412;
inline constexpr int64_t kRetraceLines = 2;

// Time of a dot count since the program started; the program starts at the
// top of a frame.
constexpr Nanoseconds DotsToNs(int64_t dots) {
  // dots * 1e9 / 25.175e6 == dots * 40000 / 1007, exact in 64 bits for far
  // longer than any run.
  return dots * 40000 / 1007;
}

// Frame k's retrace begins and ends at these times (k = 0, 1, ...).
constexpr Nanoseconds RetraceStartNs(int64_t k) {
  return DotsToNs(k * kDotsPerFrame + kRetraceStartLine * kDotsPerLine);
}
constexpr Nanoseconds RetraceEndNs(int64_t k) {
  return DotsToNs(k * kDotsPerFrame + (kRetraceStartLine + kRetraceLines) * kDotsPerLine);
}

// --- The timer: the PIT's 1.193182 MHz clock divided by 65536, every
// 54.925 ms (18.2 a second). Tick n (n = 1, 2, ...) comes at this time; the
// program starts right after a tick.
inline constexpr int64_t kPitHz = 1'193'182;
inline constexpr int64_t kPitDivisor = 65536;

constexpr Nanoseconds TickNs(int64_t n) {
  // n * 65536e9 / 1193182 == n * 32768e9 / 596591, exact in 64 bits for
  // the first 280,000 ticks (over four hours).
  return n * (kPitDivisor / 2) * 1'000'000'000 / (kPitHz / 2);
}

inline constexpr Nanoseconds kTickPeriodNs = TickNs(1);
inline constexpr Nanoseconds kFramePeriodNs = DotsToNs(kDotsPerFrame);

}  // namespace pc::timing
