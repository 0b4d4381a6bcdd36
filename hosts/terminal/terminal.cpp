// The terminal host: the show drawn on the controlling terminal in real
// time, keys read from it, and the terminal given back as it was found on
// every way out.
#include "hosts/terminal/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/pacer.h"
#include "hosts/common/quote.h"
#include "hosts/common/screen_watch.h"
#include "hosts/common/signals_blocked.h"
#include "hosts/terminal/cells.h"
#include "hosts/terminal/colours.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/tty.h"
#include "platform/machine.h"
#include "platform/screen.h"
#include "show/show.h"

namespace terminal {
namespace {

constexpr const char* kPictureVariable = "FAREWELL_TERMINAL_PICTURE";

// --- Display codes the BIOS reports.
constexpr uint8_t kColourDisplay = 0x08;
constexpr uint8_t kMonochromeDisplay = 0x07;

// --- Keyboard timing, in virtual time: how long a tapped key stays down.
constexpr pc::Nanoseconds kTapHoldNs = 60'000'000;
// How long the terminal may take to answer the queries at start.
constexpr pc::Nanoseconds kQueryWaitNs = 250'000'000;
// How long bytes that must reach the terminal (a mode change, the restore)
// may wait for it to take them; a signal's restore gets one such attempt.
constexpr pc::Nanoseconds kWriteWaitNs = 500'000'000;
// Input is read at most this much at a wake-up (and this many times over
// while the queries at start are answered), so that a flood of input
// neither holds up the pacing nor fills memory.
constexpr size_t kReadChunkBytes = 4096;
constexpr int kStartReadChunks = 16;
// Past this lag behind the wall clock, frames are drawn less often so that
// a slow terminal does not hold the show back further.
constexpr pc::Nanoseconds kLateNs = 30'000'000;
constexpr int64_t kLateFrameStride = 8;

constexpr uint8_t kE0Prefix = 0xE0;
constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kReleaseBit = 0x80;

// --- Control sequences.
constexpr std::string_view kAltScreenOn = "\x1B[?1049h";
constexpr std::string_view kAltScreenOff = "\x1B[?1049l";
constexpr std::string_view kCursorHide = "\x1B[?25l";
constexpr std::string_view kCursorShow = "\x1B[?25h";
constexpr std::string_view kClearHome = "\x1B[0m\x1B[2J\x1B[H";
// Report event types (2) and disambiguate escape codes (1).
constexpr std::string_view kKittyPush = "\x1B[>3u";
constexpr std::string_view kKittyPop = "\x1B[<u";
// The kitty keyboard flags query, then the primary device attributes query
// that every terminal answers: its answer ends the wait. Where a picture
// of real pixels may be drawn, the kitty graphics query (a one-pixel image
// that is only checked, never stored) and the cell and text area sizes go
// first.
constexpr std::string_view kKeyboardQuery = "\x1B[?u";
constexpr std::string_view kKittyGraphicsQuery = "\x1B_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1B\\";
constexpr std::string_view kSizeQueries = "\x1B[16t\x1B[14t";
constexpr std::string_view kAttributesQuery = "\x1B[c";
// What a signal may have cut short: a sequence half-written (CAN ends it),
// a synchronized update, colours.
constexpr std::string_view kCutShort = "\x18\x1B[?2026l\x1B[0m";
// With kitty graphics also a control string (ST ends it) and a chunked
// transmission (a last, empty chunk ends it; the terminal answers nothing).
constexpr std::string_view kKittyCutShort = "\x18\x1B\\\x1B_Gm=0,q=2;\x1B\\\x1B[?2026l\x1B[0m";

// --- What a signal handler needs, set up before any handler is installed.
// The restore strings are built beforehand, so that a handler only calls
// write(2), tcsetattr(3) and signal functions.
enum ScreenState : int { kMainScreen = 0, kAltScreen = 1 };
struct SignalState {
  int tty = -1;
  termios saved{};
  char restore[2][160]{};
  size_t restore_length[2]{};
};
SignalState signal_state;
volatile sig_atomic_t terminal_modified = 0;  // raw mode and our sequences in force
volatile sig_atomic_t screen_state = kMainScreen;
volatile sig_atomic_t winch_seen = 0;
volatile sig_atomic_t interrupt_seen = 0;
volatile sig_atomic_t resumed = 0;

// Async-signal-safe. One attempt of bounded time at the restore string:
// a terminal that has stopped reading cannot hold the program up. With
// `discard_input`, input not yet read goes too: it was typed during the
// show, and is the show's.
void RestoreTerminalFromSignal(bool discard_input) {
  if (!terminal_modified)
    return;
  const int saved_errno = errno;
  const int state = screen_state;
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
  ::raise(SIGTSTP);
  // Running again.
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

// Every signal whose default action ends the program, but SIGKILL, which
// cannot be caught, and the two below.
constexpr int kFatalSignals[] = {SIGTERM, SIGHUP,    SIGQUIT, SIGSEGV, SIGBUS,  SIGFPE,
                                 SIGILL,  SIGABRT,   SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGPROF, SIGVTALRM, SIGPWR,  SIGSYS,  SIGTRAP, SIGSTKFLT};
// SIGPIPE and SIGXFSZ are ignored: a write to standard output that a reader
// has left or that passes the file-size limit fails (EPIPE, EFBIG), and the
// show reports it itself.
constexpr int kOtherSignals[] = {SIGINT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE, SIGXFSZ};

// Holds off the handled signals while the terminal changes state, so that
// a handler always finds the restore string that matches the terminal.
class SignalsHeld : public hostkit::SignalsBlocked {
 public:
  SignalsHeld() : SignalsBlocked(kFatalSignals, kOtherSignals) {}
};

// Installs the host's handlers and puts back the earlier ones when it goes.
class SignalHandlers {
 public:
  SignalHandlers() {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = OnFatalSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = static_cast<int>(SA_RESETHAND);
      ::sigaction(kFatalSignals[i], &action, &fatal_[i]);
    }
    void (*const handlers[])(int) = {OnInterrupt, OnWinch, OnSuspend, OnContinue, SIG_IGN, SIG_IGN};
    static_assert(std::size(handlers) == std::size(kOtherSignals));
    for (size_t i = 0; i < std::size(kOtherSignals); ++i) {
      struct sigaction action {};
      action.sa_handler = handlers[i];
      sigemptyset(&action.sa_mask);
      ::sigaction(kOtherSignals[i], &action, &other_[i]);
    }
  }
  ~SignalHandlers() {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
      ::sigaction(kFatalSignals[i], &fatal_[i], nullptr);
    for (size_t i = 0; i < std::size(kOtherSignals); ++i) {
      // SIGPIPE and SIGXFSZ stay ignored, for the show's last writes.
      if (kOtherSignals[i] != SIGPIPE && kOtherSignals[i] != SIGXFSZ)
        ::sigaction(kOtherSignals[i], &other_[i], nullptr);
    }
  }
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

 private:
  struct sigaction fatal_[std::size(kFatalSignals)]{};
  struct sigaction other_[std::size(kOtherSignals)]{};
};

ColourDepth DepthFromEnvironment() {
  const char* colorterm = std::getenv("COLORTERM");
  return ChooseDepth(colorterm != nullptr ? colorterm : "", ReadTerminfo(std::getenv("TERM")));
}

// Characters and escape sequences reach the program unprocessed: no echo,
// no line editing, no signals from Ctrl+C and Ctrl+Z (the host reads them
// as keys), no flow control, CR kept as it is. Output processing and the
// line settings are left as found.
termios RawMode(termios mode) {
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

class TerminalHost final : public pc::Host {
 public:
  struct Options {
    ColourDepth depth = ColourDepth::k256;
    PictureSetting picture;
    bool multiplexer = false;  // inside tmux or screen
    bool apc = true;           // the terminal ignores control strings it does not know
  };

  TerminalHost(Tty& tty, const Options& options) : tty_(tty), options_(options) {}

  // Raw mode, then the keyboard protocol if the terminal answers that it
  // has it, and the picture its answers allow. The show's first mode set
  // takes it to the alternate screen.
  void Begin() {
    ApplyRawMode();
    const bool pixels = options_.picture.forced ? options_.picture.kind != PictureKind::kBlocks
                                                : !options_.multiplexer;
    std::string queries;
    if (pixels) {
      const bool kitty =
          options_.picture.forced ? options_.picture.kind == PictureKind::kKitty : options_.apc;
      if (kitty)
        queries += kKittyGraphicsQuery;
      if (tty_.Size().width_px <= 0)
        queries += kSizeQueries;
    }
    queries += kKeyboardQuery;
    queries += kAttributesQuery;
    tty_.WriteNow(queries, kWriteWaitNs);
    const pc::Nanoseconds until = hostkit::Pacer::MonotonicNs() + kQueryWaitNs;
    for (int chunks = 0;;) {
      const pc::Nanoseconds left = until - hostkit::Pacer::MonotonicNs();
      if (decoder_.attributes_seen() || left <= 0 || tty_.gone())
        break;
      // Past its share of input, the wait only lets the time run out.
      const bool reading = chunks < kStartReadChunks;
      if (tty_.Wait(left, reading) && reading) {
        ++chunks;
        ReadKeys(true);
      }
    }
    SignalsHeld held;
    kitty_ = decoder_.kitty_reply_seen();
    LearnCellSize();
    TerminalTraits traits;
    traits.multiplexer = options_.multiplexer;
    traits.kitty_graphics = decoder_.answers().kitty_graphics;
    traits.sixel = decoder_.answers().sixel;
    traits.cell_width = cell_width_;
    traits.cell_height = cell_height_;
    kind_ = ChoosePicture(options_.picture, traits);
    if (kind_ != PictureKind::kBlocks && (cell_width_ <= 0 || cell_height_ <= 0)) {
      cell_width_ = kAssumedCellWidth;  // forced, and the terminal did not say
      cell_height_ = kAssumedCellHeight;
    }
    picture_ = MakePicture(kind_, options_.depth);
    BuildRestoreStrings();
    if (kitty_)
      tty_.WriteNow(kKittyPush, kWriteWaitNs);
    Refit();
  }

  PictureKind kind() const { return kind_; }

  // The terminal as it was found, and what was typed but not read
  // discarded, as every key typed during the show is its own.
  void End() {
    SignalsHeld held;
    if (!terminal_modified)
      return;
    tty_.DropPending();
    tty_.WriteNow(Restore(screen_state), kWriteWaitNs);
    ::tcflush(tty_.fd(), TCIFLUSH);
    ::tcsetattr(tty_.fd(), TCSANOW, &signal_state.saved);
    terminal_modified = 0;
  }

  // Keys typed while the terminal was being asked reach the machine at
  // its first wake-up.
  void Start(pc::Machine& machine) { pacer_.Start(machine); }

  void OnRetrace(pc::Machine& machine) override {
    Pace(machine);
    pacer_.Frame(machine, Look(machine));
  }

  void OnModeSet(pc::Machine& machine) override {
    Pace(machine);
    if (machine.mode() == pc::kModeGraphics) {
      if (screen_state != kAltScreen)
        EnterGraphics();
      picture_->Invalidate();
      dirty_ = true;
    } else if (screen_state == kAltScreen) {
      LeaveGraphics();
    }
  }

  void OnWake(pc::Machine& machine) override { Pace(machine); }

 private:
  // Most waits find no input: one wait, and the terminal is read only when
  // the wait said there is something to read. (The callbacks capture no
  // more than fits without an allocation.)
  void Pace(pc::Machine& machine) {
    waited_ = false;
    read_this_wake_ = false;
    pacer_.Pace(
        machine,
        [this](pc::Nanoseconds ns) {
          waited_ = true;
          input_ready_ = Wait(ns);
        },
        [this, &machine] { return TakeInput(machine); });
  }

  // Paints the picture at a retrace if it changed. True when it changed,
  // or when the look was skipped. While the terminal has not taken the
  // last frame yet, this one is skipped, as a video player drops frames:
  // the next look draws what the screen shows then.
  bool Look(pc::Machine& machine) {
    if (screen_state != kAltScreen || machine.mode() != pc::kModeGraphics)
      return false;
    ++frames_since_paint_;
    tty_.Flush();
    if (tty_.behind())
      return true;
    if (!pacer_.behind() && pacer_.WallUntil(machine.now()) < -kLateNs &&
        frames_since_paint_ < kLateFrameStride)
      return true;
    if (dirty_)
      watch_.Forget();
    if (!watch_.Changed(machine))
      return false;
    dirty_ = false;
    Paint(machine);
    return true;
  }

  // Hands what came from the terminal to the machine. True when anything
  // reached it or is still on its way (a key's release, a sequence not yet
  // complete), or the picture must be drawn again.
  bool TakeInput(pc::Machine& machine) {
    // Without a wait just before, a look at the terminal, no wait.
    if (!waited_)
      input_ready_ = !read_this_wake_ && tty_.Wait(0);
    waited_ = false;
    tty_.Flush();
    bool acted = false;
    if (resumed) {
      resumed = 0;
      Resume(machine);
      acted = true;
    }
    if (winch_seen) {
      winch_seen = 0;
      Refit();
      acted = true;
    }
    if (interrupt_seen) {
      interrupt_seen = 0;
      machine.SendBreak();
      acted = true;
    }
    // One chunk of input a wake-up; while the run is late, one every few,
    // so that input that comes faster than it can be taken in cannot keep
    // the machine from catching up.
    ++wakes_;
    const bool late = !pacer_.behind() && pacer_.WallUntil(machine.now()) < -kLateNs &&
                      wakes_ % kLateFrameStride != 0;
    const bool read = input_ready_ && !read_this_wake_ && !late;
    read_this_wake_ = read_this_wake_ || read;
    ReadKeys(read);
    input_ready_ = false;
    codes_.clear();
    if (!keys_.empty()) {
      std::vector<KeyAction> keys;
      keys.swap(keys_);
      Act(machine, keys);
      acted = true;
    }
    TakeDueReleases(machine);
    KeepWhatTheKeyboardTakes(
        codes_, pc::kTypeAheadKeys - std::min(pc::kTypeAheadKeys, machine.type_ahead().size()));
    for (const uint8_t code : codes_)
      machine.SendKey(code);
    return acted || !releases_.empty() || decoder_.deadline() >= 0;
  }

  struct Release {
    pc::Nanoseconds at;
    uint8_t code;
    bool extended;
    bool shift;
  };

  std::string Restore(int state) const {
    return std::string(signal_state.restore[state], signal_state.restore_length[state]);
  }

  // What ends a sequence the terminal got only part of, with a frame cut
  // short or not.
  std::string_view CutShort(bool frame_cut = true) const {
    return kind_ == PictureKind::kKitty && frame_cut ? kKittyCutShort : kCutShort;
  }

  // On the main screen no frame is ever on its way: only the plain cut.
  void BuildRestoreStrings() {
    std::string main_screen(kCutShort);
    if (kitty_)
      main_screen += kKittyPop;
    main_screen += kCursorShow;
    std::string alt_screen(CutShort());
    alt_screen += picture_->Remove();
    if (kitty_)
      alt_screen += kKittyPop;
    alt_screen += kAltScreenOff;
    if (kitty_)
      alt_screen += kKittyPop;
    alt_screen += kCursorShow;
    const std::string* strings[2] = {&main_screen, &alt_screen};
    for (int i = 0; i < 2; ++i) {
      const size_t n = std::min(strings[i]->size(), sizeof signal_state.restore[i]);
      std::memcpy(signal_state.restore[i], strings[i]->data(), n);
      signal_state.restore_length[i] = n;
    }
  }

  // TCSANOW: there is nothing of ours to drain yet, and a terminal that has
  // stopped reading would hold a drain up for ever.
  void ApplyRawMode() {
    SignalsHeld held;
    const termios raw = RawMode(signal_state.saved);
    ::tcsetattr(tty_.fd(), TCSANOW, &raw);
    terminal_modified = 1;
  }

  void EnterGraphics() {
    SignalsHeld held;
    std::string bytes(kAltScreenOn);
    if (kitty_)
      bytes += kKittyPush;
    bytes += kCursorHide;
    tty_.WriteNow(bytes, kWriteWaitNs);
    screen_state = kAltScreen;
  }

  // Text mode: back on the main screen, cleared, the cursor top left, the
  // way the text mode set leaves the screen. A frame the terminal has not
  // taken yet is dropped: the screen it showed is gone.
  void LeaveGraphics() {
    SignalsHeld held;
    std::string bytes(CutShort(tty_.DropPending()));
    bytes += picture_->Remove();
    if (kitty_)
      bytes += kKittyPop;
    bytes += kAltScreenOff;
    bytes += kCursorShow;
    bytes += kClearHome;
    screen_state = kMainScreen;
    tty_.WriteNow(bytes, kWriteWaitNs);
  }

  void Paint(const pc::Machine& machine) {
    out_.clear();
    picture_->Paint(IndexedScreen{machine.video().data(), &machine.dac()}, out_);
    tty_.Send(out_);
    frames_since_paint_ = 0;
  }

  void Refit() {
    const TtySize size = tty_.Size();
    if (size.width_px > 0 && size.height_px > 0) {
      cell_width_ = size.width_px / size.columns;
      cell_height_ = size.height_px / size.rows;
    }
    picture_->Resize(size.columns, size.rows, cell_width_, cell_height_);
    dirty_ = true;
  }

  // A cell's size in pixels: from the terminal's size in pixels, else from
  // its answers (the cell's, else the text area's).
  void LearnCellSize() {
    const TtySize size = tty_.Size();
    const TerminalAnswers& answers = decoder_.answers();
    if (size.width_px > 0 && size.height_px > 0) {
      cell_width_ = size.width_px / size.columns;
      cell_height_ = size.height_px / size.rows;
    } else if (answers.cell_width > 0 && answers.cell_height > 0) {
      cell_width_ = answers.cell_width;
      cell_height_ = answers.cell_height;
    } else if (answers.text_width > 0 && answers.text_height > 0) {
      cell_width_ = answers.text_width / size.columns;
      cell_height_ = answers.text_height / size.rows;
    }
  }

  // Back from a stop: the terminal in our mode again, the picture redrawn,
  // and the pacer's clock taken up from now rather than rushing.
  void Resume(pc::Machine& machine) {
    tty_.DropPending();
    if (!terminal_modified) {
      SignalsHeld held;
      ApplyRawMode();
      if (kitty_)
        tty_.WriteNow(kKittyPush, kWriteWaitNs);
      if (screen_state == kAltScreen) {
        screen_state = kMainScreen;
        EnterGraphics();
      }
    }
    Refit();
    picture_->Invalidate();
    pacer_.Reanchor(machine.now());
  }

  // True when the terminal has input to read (or room for a frame that
  // waits). Once this wake-up's chunk of input is read, input no longer
  // ends a wait.
  bool Wait(pc::Nanoseconds ns) {
    const int64_t deadline = decoder_.deadline();
    if (deadline >= 0)
      ns = std::max<pc::Nanoseconds>(0, std::min(ns, deadline - hostkit::Pacer::MonotonicNs()));
    return tty_.Wait(ns, !read_this_wake_);
  }

  // Reads a chunk of input if `input` says there is some, and settles a
  // lone ESC whose wait is over.
  void ReadKeys(bool input) {
    input_.clear();
    if (input)
      tty_.ReadSome(input_, kReadChunkBytes);
    if (input_.empty() && decoder_.deadline() < 0)
      return;
    const int64_t now = hostkit::Pacer::MonotonicNs();
    if (!input_.empty())
      decoder_.Feed(input_.data(), input_.size(), now, keys_);
    decoder_.Expire(now, keys_);
  }

  // The keys of one wake-up, as codes in codes_ for the keyboard. A break
  // or a stop counts once: a second one at the same moment changes
  // nothing. Of the taps only the last one's release is kept, since of
  // codes sent together only the last stays in port 60h.
  void Act(pc::Machine& machine, const std::vector<KeyAction>& keys) {
    bool broke = false;
    bool stopped = false;
    std::optional<Release> release;
    for (const KeyAction& key : keys) {
      switch (key.kind) {
        case KeyAction::Kind::kBreak:
          if (!broke)
            machine.SendBreak();
          broke = true;
          break;
        case KeyAction::Kind::kSuspend:
          if (stopped)
            break;
          stopped = true;
          ::raise(SIGTSTP);  // returns once the program runs again
          if (resumed) {
            resumed = 0;
            Resume(machine);
          }
          break;
        case KeyAction::Kind::kTap:
          if (key.shift)
            codes_.push_back(kLeftShift);
          Code(key.code, key.extended);
          release = Release{machine.now() + kTapHoldNs, key.code, key.extended, key.shift};
          break;
        case KeyAction::Kind::kPress:
          Code(key.code, key.extended);
          break;
        case KeyAction::Kind::kRelease:
          Code(static_cast<uint8_t>(key.code | kReleaseBit), key.extended);
          break;
      }
    }
    if (release)
      releases_.push_back(*release);
  }

  void Code(uint8_t code, bool extended) {
    if (extended)
      codes_.push_back(kE0Prefix);
    codes_.push_back(code);
  }

  void TakeDueReleases(const pc::Machine& machine) {
    size_t kept = 0;
    for (const Release& release : releases_) {
      if (release.at > machine.now()) {
        releases_[kept++] = release;
        continue;
      }
      Code(static_cast<uint8_t>(release.code | kReleaseBit), release.extended);
      if (release.shift)
        codes_.push_back(static_cast<uint8_t>(kLeftShift | kReleaseBit));
    }
    releases_.resize(kept);
  }

  Tty& tty_;
  Options options_;
  PictureKind kind_ = PictureKind::kBlocks;
  std::unique_ptr<Picture> picture_;
  int cell_width_ = 0;  // pixels, 0 while unknown
  int cell_height_ = 0;
  KeyDecoder decoder_;
  hostkit::Pacer pacer_;
  bool kitty_ = false;
  bool dirty_ = true;
  int64_t frames_since_paint_ = 0;
  bool waited_ = false;          // this wake-up's wait was asked for
  bool input_ready_ = false;     // and found input to read
  bool read_this_wake_ = false;  // this wake-up's chunk of input is read
  int64_t wakes_ = 0;
  hostkit::ScreenWatch watch_;  // the screen last painted
  std::string out_;
  std::string input_;
  std::vector<KeyAction> keys_;
  std::vector<uint8_t> codes_;  // for the keyboard at this wake-up
  std::vector<Release> releases_;
};

// Undoes Begin on every way out of the run, exceptions included.
struct EndGuard {
  TerminalHost& host;
  ~EndGuard() { host.End(); }
};

// tmux and screen pass neither image protocol on.
bool InMultiplexer() {
  const char* term = std::getenv("TERM");
  const std::string_view kind = term != nullptr ? term : "";
  return std::getenv("TMUX") != nullptr || std::getenv("STY") != nullptr ||
         kind.rfind("screen", 0) == 0 || kind.rfind("tmux", 0) == 0;
}

// The Linux console prints a control string it does not know.
bool IgnoresControlStrings() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term).rfind("linux", 0) != 0;
}

bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
}

}  // namespace

std::optional<std::string> PictureSettingError() {
  const char* value = std::getenv(kPictureVariable);
  if (ParsePictureSetting(value))
    return std::nullopt;
  return std::string("FAREWELL_TERMINAL_PICTURE=") + hostkit::Quote(value) +
         " names no picture: use kitty, sixel or blocks";
}

std::optional<int> Run() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  Tty tty(fd);
  termios found{};
  if (::tcgetattr(fd, &found) != 0)
    return std::nullopt;

  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  pc::FdSink out(STDOUT_FILENO);
  pc::MachineConfig config;
  if (DumbTerminal()) {
    // A terminal without colours or cursor control: a monochrome display,
    // which the show refuses before it draws anything.
    config.display = {true, kMonochromeDisplay, 0x00};
    pc::Machine machine(config, out);
    return machine.Run(ShowMain).status;
  }
  config.display = {true, kColourDisplay, 0x00};

  signal_state.tty = fd;
  signal_state.saved = found;
  screen_state = kMainScreen;
  winch_seen = 0;
  interrupt_seen = 0;
  resumed = 0;
  TerminalHost::Options options;
  options.depth = DepthFromEnvironment();
  options.picture = ParsePictureSetting(std::getenv(kPictureVariable)).value_or(PictureSetting{});
  options.multiplexer = InMultiplexer();
  options.apc = IgnoresControlStrings();
  TerminalHost host(tty, options);
  SignalHandlers handlers;
  EndGuard guard{host};
  host.Begin();
  pc::Machine machine(config, out, nullptr, &host);
  host.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  return result.status;
}

}  // namespace terminal
