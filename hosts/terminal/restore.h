// restore.h -- what the terminal was when the host found it, and how it is
// put back: at the end of the run, on a signal that ends the program, and
// while the program is stopped (Ctrl+Z).
//
// The state is the process's own, one terminal at a time, since the signal
// handlers read it. Every sequence that undoes what the host did to the
// terminal is built here, and the ones a handler writes are built before
// the terminal changes, so that a handler only calls write(2), tcsetattr(3)
// and signal functions.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "hosts/common/signals.h"
#include "hosts/common/signals_blocked.h"
#include "hosts/terminal/sequences.h"
#include "hosts/terminal/tty.h"
#include "platform/timing.h"

namespace terminal {

// --- Control sequences of the modes the host sets.
// Report event types (2) and disambiguate escape codes (1).
inline constexpr std::string_view kKittyPush = "\x1B[>3u";

// How long bytes that must reach the terminal (a mode change, the restore)
// may wait for it to take them; a signal's restore gets one such attempt.
inline constexpr pc::timing::Nanoseconds kWriteWaitNs = 500'000'000;

// The screen the terminal shows: the one it was found on, or the
// alternate screen the show's graphics are drawn on.
enum ScreenState : int { kMainScreen = 0, kAltScreen = 1 };

// What the host has put on the terminal that the way out must take off.
struct Borrowed {
  bool kitty_keys = false;     // the kitty keyboard protocol, pushed on each screen
  bool kitty_picture = false;  // pictures in the kitty graphics protocol
  std::string remove_picture;  // what takes the picture off the screen
};

// Takes up the terminal `fd` as found, in mode `found`: nothing of the
// host's is in force yet, and no signal has been seen.
void TakeUp(int fd, const termios& found);

// Raw mode in force (see RawMode).
void ApplyRawMode();

// What the way out must take off from now on. Holds the handled signals
// off while the restore sequences change.
void SetBorrowed(Borrowed what);

// Raw mode or our sequences are in force.
bool Modified();
ScreenState Screen();
void SetScreen(ScreenState state);

// Text mode: the bytes that take the terminal from the alternate screen
// back to the main one (a frame cut short ended, the picture removed, the
// alternate screen's keyboard mode popped) and show the cursor. The main
// screen is left as the user had it, the cursor where it stood: what the
// show writes then follows there, as DOS prints it after the mode set's
// clear, and nothing the host did not draw is cleared.
std::string ToTextMode(bool frame_cut);

// The terminal as it was found, and what was typed but not read
// discarded, as every key typed during the show is its own. Frames the
// terminal has not read go first (DropQueuedFrames), so that a terminal
// that has stopped reading gets the whole restore once it reads again.
void PutBack(Tty& tty);

// Before a state change: drops the frame still pending and, where frame
// bytes were the last written, what the terminal has not read of them
// (tcflush), so that the state change's bytes fit at once. True when a
// frame may have been cut short.
bool DropQueuedFrames(Tty& tty);
// The host wrote frame bytes; other bytes (a state change, the show's own
// lines on the same terminal), which a flush must not drop.
void NoteFrameWritten();
void NoteOtherBytesWritten();

// Characters and escape sequences reach the program unprocessed: no echo,
// no line editing, no signals from Ctrl+C and Ctrl+Z (the host reads them
// as keys), no flow control, CR kept as it is; and what the program
// writes reaches the terminal as written, without output processing (no
// LF made CR LF, no tab expanded). The line settings are left as found;
// all of it is put back as found.
termios RawMode(termios mode);

// What the handlers saw since the last look (each look clears it).
bool TakeResumed();  // the program runs again after a stop, or got a SIGCONT
// The time spent stopped by Ctrl+Z or SIGTSTP since the last look.
int64_t TakeStoppedNs();
bool TakeWindowSize();   // the terminal changed its size
bool TakeInterrupted();  // SIGINT, a console break

// Every signal whose default action ends the program, but SIGKILL, which
// cannot be caught, and the two below.
inline constexpr int kFatalSignals[] = {SIGTERM, SIGHUP,    SIGQUIT, SIGSEGV, SIGBUS,  SIGFPE,
                                        SIGILL,  SIGABRT,   SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,
                                        SIGPROF, SIGVTALRM, SIGPWR,  SIGSYS,  SIGTRAP, SIGSTKFLT};
// SIGPIPE and SIGXFSZ are ignored: a write to standard output that a reader
// has left or that passes the file-size limit fails (EPIPE, EFBIG), and the
// show reports it itself.
inline constexpr int kOtherSignals[] = {SIGINT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE, SIGXFSZ};

// Holds off the handled signals while the terminal changes state, so that
// a handler always finds the restore sequence that matches the terminal.
class SignalsHeld : public hostkit::SignalsBlocked {
 public:
  SignalsHeld();
};

// Installs the host's handlers and puts back the earlier ones when it goes
// (SIGPIPE and SIGXFSZ stay ignored, hostkit::IgnoreWriteSignals).
class SignalHandlers {
 public:
  SignalHandlers();

 private:
  hostkit::SignalHandlers fatal_;
  hostkit::SignalHandlers other_;
};

}  // namespace terminal
