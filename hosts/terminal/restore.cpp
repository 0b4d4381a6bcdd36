// restore.cpp -- the terminal as found, and every way back to it.
#include "hosts/terminal/restore.h"

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "hosts/common/clock.h"

namespace terminal {
namespace {

// --- Control sequences that undo the host's.
constexpr std::string_view kKittyPop = "\x1B[<u";
// What a signal may have cut short: a sequence half-written (CAN ends it),
// a synchronized update, colours. The update that may be open (a frame cut
// short, or one the terminal began to read before the rest was dropped
// from its queue) is closed by an update of its own, opened and closed: a
// terminal where none was open sees no closing without its opening. Where
// no frame was cut, only the colours.
constexpr std::string_view kCutShort = "\x18\x1B[?2026h\x1B[?2026l\x1B[0m";
constexpr std::string_view kNothingCut = "\x1B[0m";
// With kitty graphics also a control string (ST ends it) and a chunked
// transmission (a last, empty chunk ends it; the terminal answers nothing).
constexpr std::string_view kKittyCutShort =
    "\x18\x1B\\\x1B_Gm=0,q=2;\x1B\\\x1B[?2026h\x1B[?2026l\x1B[0m";

// --- What a signal handler needs, set up before any handler is installed.
// The restore sequences are held in strings of their own size, so that
// none is ever cut short; a handler reads them only through the plain
// pointers and lengths here, which change only while the handled signals
// are held off (SignalsHeld).
struct SignalState {
  int tty = -1;
  termios saved{};
  const char* restore[2]{};
  size_t restore_length[2]{};
};
SignalState signal_state;
std::string restore_strings[2];
Borrowed borrowed;
volatile sig_atomic_t terminal_modified = 0;  // raw mode and our sequences in force
volatile sig_atomic_t screen_state = kMainScreen;
volatile sig_atomic_t winch_seen = 0;
volatile sig_atomic_t interrupt_seen = 0;
volatile sig_atomic_t resumed = 0;
// Frame bytes were written since the last state change: what the terminal
// has not read of them may be dropped from the queue (tcflush) to make
// room for a state change or the restore.
volatile sig_atomic_t frames_queued = 0;
// The time spent stopped (Ctrl+Z, SIGTSTP) and not yet taken.
std::atomic<int64_t> stopped_ns{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "read and written in a signal handler");

// Async-signal-safe. One attempt of bounded time at the restore sequence:
// a terminal that has stopped reading cannot hold the program up. With
// `discard_input`, input not yet read goes too: it was typed during the
// show, and is the show's.
void RestoreTerminalFromSignal(bool discard_input) {
  if (!terminal_modified)
    return;
  const int saved_errno = errno;
  const int state = screen_state;
  // Frames the terminal has not read make way for the restore, which then
  // reaches the terminal whole once it reads again, however late.
  if (frames_queued)
    ::tcflush(signal_state.tty, TCOFLUSH);
  frames_queued = 0;
  WriteWithin(signal_state.tty, signal_state.restore[state], signal_state.restore_length[state],
              kWriteWaitNs);
  if (discard_input)
    ::tcflush(signal_state.tty, TCIFLUSH);
  ::tcsetattr(signal_state.tty, TCSANOW, &signal_state.saved);
  terminal_modified = 0;
  errno = saved_errno;
}

// A signal that ends the program: the terminal back as it was, then the
// signal's own default action.
void OnFatalSignal(int signal_number) {
  RestoreTerminalFromSignal(true);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void OnSuspend(int /*signal_number*/);

void InstallSuspendHandler() {
  struct sigaction action {};
  action.sa_handler = OnSuspend;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl+Z or a stop request: the terminal back as it was while stopped; the
// program takes it up again on resume.
void OnSuspend(int /*signal_number*/) {
  const int saved_errno = errno;
  RestoreTerminalFromSignal(false);
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  const int64_t stopped_at = hostkit::MonotonicNs();
  ::raise(SIGTSTP);
  // Running again.
  stopped_ns.fetch_add(hostkit::MonotonicNs() - stopped_at);
  InstallSuspendHandler();
  resumed = 1;
  errno = saved_errno;
}

void OnContinue(int /*signal_number*/) {
  resumed = 1;
}
void OnInterrupt(int /*signal_number*/) {
  interrupt_seen = 1;
}
void OnWinch(int /*signal_number*/) {
  winch_seen = 1;
}

// The bytes that take the terminal off the alternate screen.
std::string LeaveAltScreen(bool frame_cut) {
  std::string bytes(!frame_cut ? kNothingCut : borrowed.kitty_picture ? kKittyCutShort : kCutShort);
  bytes += borrowed.remove_picture;
  if (borrowed.kitty_keys)
    bytes += kKittyPop;
  bytes += kAltScreenOff;
  return bytes;
}

// The whole way back from `state`, a frame cut short or not. On the main
// screen no frame is ever on its way.
std::string Restore(ScreenState state, bool frame_cut) {
  std::string bytes(state == kAltScreen ? LeaveAltScreen(frame_cut) : std::string(kNothingCut));
  if (borrowed.kitty_keys)
    bytes += kKittyPop;
  bytes += kCursorShow;
  return bytes;
}

bool Take(volatile sig_atomic_t& flag) {
  if (!flag)
    return false;
  flag = 0;
  return true;
}

}  // namespace

void TakeUp(int fd, const termios& found) {
  SignalsHeld held;
  signal_state.tty = fd;
  signal_state.saved = found;
  signal_state.restore_length[kMainScreen] = 0;
  signal_state.restore_length[kAltScreen] = 0;
  borrowed = Borrowed{};
  terminal_modified = 0;
  screen_state = kMainScreen;
  winch_seen = 0;
  interrupt_seen = 0;
  resumed = 0;
  frames_queued = 0;
  stopped_ns = 0;
}

termios RawMode(termios mode) {
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The bytes go out as written: nothing the host sends needs the kernel's
  // output processing (its new lines are CR LF already), which would look
  // at every byte of every frame.
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// TCSANOW: there is nothing of ours to drain yet, and a terminal that has
// stopped reading would hold a drain up for ever.
void ApplyRawMode() {
  SignalsHeld held;
  const termios raw = RawMode(signal_state.saved);
  ::tcsetattr(signal_state.tty, TCSANOW, &raw);
  terminal_modified = 1;
}

void SetBorrowed(Borrowed what) {
  SignalsHeld held;
  borrowed = std::move(what);
  // A signal may come halfway through a frame.
  for (const ScreenState state : {kMainScreen, kAltScreen}) {
    restore_strings[state] = Restore(state, true);
    signal_state.restore[state] = restore_strings[state].data();
    signal_state.restore_length[state] = restore_strings[state].size();
  }
}

bool Modified() {
  return terminal_modified != 0;
}

ScreenState Screen() {
  return screen_state == kAltScreen ? kAltScreen : kMainScreen;
}

void SetScreen(ScreenState state) {
  screen_state = state;
}

std::string ToTextMode(bool frame_cut) {
  std::string bytes = LeaveAltScreen(frame_cut);
  bytes += kCursorShow;
  return bytes;
}

bool DropQueuedFrames(Tty& tty) {
  SignalsHeld held;
  bool cut = tty.DropPending();
  if (frames_queued) {
    ::tcflush(tty.fd(), TCOFLUSH);
    cut = true;  // the terminal may have read part of a frame
  }
  frames_queued = 0;
  return cut;
}

void NoteFrameWritten() {
  frames_queued = 1;
}

void NoteOtherBytesWritten() {
  frames_queued = 0;
}

void PutBack(Tty& tty) {
  SignalsHeld held;
  if (!terminal_modified)
    return;
  const bool cut = DropQueuedFrames(tty);
  tty.WriteNow(Restore(Screen(), cut), kWriteWaitNs);
  ::tcflush(tty.fd(), TCIFLUSH);
  ::tcsetattr(tty.fd(), TCSANOW, &signal_state.saved);
  terminal_modified = 0;
}

bool TakeResumed() {
  return Take(resumed);
}
int64_t TakeStoppedNs() {
  return stopped_ns.exchange(0);
}
bool TakeWindowSize() {
  return Take(winch_seen);
}
bool TakeInterrupted() {
  return Take(interrupt_seen);
}

SignalsHeld::SignalsHeld() : SignalsBlocked(kFatalSignals, kOtherSignals) {}

SignalHandlers::SignalHandlers()
    : fatal_(kFatalSignals, std::size(kFatalSignals), OnFatalSignal,
             static_cast<int>(SA_RESETHAND)),
      other_({{SIGINT, OnInterrupt},
              {SIGWINCH, OnWinch},
              {SIGTSTP, OnSuspend},
              {SIGCONT, OnContinue}}) {
  hostkit::IgnoreWriteSignals();
}

}  // namespace terminal
