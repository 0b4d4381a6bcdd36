// The terminal host: the show drawn on the controlling terminal in real
// time, keys read from it, and the terminal given back as it was found on
// every way out.
#include "hosts/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/pacer.h"
#include "hosts/common/screen_watch.h"
#include "hosts/terminal/cells.h"
#include "hosts/terminal/keys.h"
#include "platform/machine.h"
#include "platform/screen.h"
#include "show/show.h"

namespace terminal {
namespace {

// --- Display codes the BIOS reports.
constexpr uint8_t kColourDisplay = 0x08;
constexpr uint8_t kMonochromeDisplay = 0x07;

// --- Keyboard timing, in virtual time: how long a tapped key stays down.
constexpr pc::Nanoseconds kTapHoldNs = 60'000'000;
// How long the terminal may take to answer the queries at start.
constexpr pc::Nanoseconds kQueryWaitNs = 250'000'000;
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
// that every terminal answers: its answer ends the wait.
constexpr std::string_view kQueries = "\x1B[?u\x1B[c";
// What a signal may have cut short: a sequence half-written (CAN ends it),
// a synchronized update, colours.
constexpr std::string_view kCutShort = "\x18\x1B[?2026l\x1B[0m";

// --- What a signal handler needs, set up before any handler is installed.
// The restore strings are built beforehand, so that a handler only calls
// write(2), tcsetattr(3) and signal functions.
enum ScreenState : int { kMainScreen = 0, kAltScreen = 1 };
struct SignalState {
  int tty = -1;
  termios saved{};
  char restore[2][96]{};
  size_t restore_length[2]{};
};
SignalState signal_state;
volatile sig_atomic_t terminal_modified = 0;  // raw mode and our sequences in force
volatile sig_atomic_t screen_state = kMainScreen;
volatile sig_atomic_t winch_seen = 0;
volatile sig_atomic_t interrupt_seen = 0;
volatile sig_atomic_t resumed = 0;

void WriteAllRaw(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Async-signal-safe.
void RestoreTerminalFromSignal() {
  if (!terminal_modified)
    return;
  const int saved_errno = errno;
  const int state = screen_state;
  WriteAllRaw(signal_state.tty, signal_state.restore[state], signal_state.restore_length[state]);
  ::tcsetattr(signal_state.tty, TCSANOW, &signal_state.saved);
  terminal_modified = 0;
  errno = saved_errno;
}

// A signal that ends the program: the terminal back as it was, then the
// signal's own default action.
void OnFatalSignal(int signal_number) {
  RestoreTerminalFromSignal();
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
  RestoreTerminalFromSignal();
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

constexpr int kFatalSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS,
                                 SIGFPE,  SIGILL, SIGABRT, SIGXCPU};
// SIGPIPE and SIGXFSZ are ignored: a write to standard output that a reader
// has left or that passes the file-size limit fails (EPIPE, EFBIG), and the
// show reports it itself.
constexpr int kOtherSignals[] = {SIGINT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE, SIGXFSZ};

// Holds off the handled signals while the terminal changes state, so that
// a handler always finds the restore string that matches the terminal.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kFatalSignals)
      sigaddset(&set, s);
    for (int s : kOtherSignals)
      sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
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
  const std::string_view value = colorterm != nullptr ? colorterm : "";
  return value == "truecolor" || value == "24bit" ? ColourDepth::kTrue : ColourDepth::k256;
}

// The controlling terminal, in the mode the show needs while it runs.
class Tty {
 public:
  // Input is watched through an epoll set: the terminal is asked once, when
  // the watch is set up, and each wait afterwards costs no more than a
  // plain sleep. Without one, each wait polls the terminal itself.
  explicit Tty(int fd) : fd_(fd), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    if (epoll_ >= 0 && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &watch) != 0)
      StopWatching();
  }
  ~Tty() {
    StopWatching();
    ::close(fd_);
  }
  Tty(const Tty&) = delete;
  Tty& operator=(const Tty&) = delete;

  int fd() const { return fd_; }
  bool gone() const { return gone_; }

  void Write(std::string_view bytes) {
    if (gone_)
      return;
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        gone_ = true;
        return;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  // Whatever has arrived, without waiting.
  bool ReadAvailable(std::string& into) {
    if (gone_)
      return false;
    char buffer[256];
    bool any = false;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 0);
      if (ready <= 0 || (p.revents & POLLIN) == 0) {
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
          gone_ = true;
        return any;
      }
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        gone_ = true;
        return any;
      }
      into.append(buffer, static_cast<size_t>(n));
      any = true;
    }
  }

  // Waits up to `ns` for input; false on a timeout.
  bool WaitInput(pc::Nanoseconds ns) {
    if (gone_) {
      hostkit::Pacer::SleepNs(ns);
      return false;
    }
    ns = std::max<pc::Nanoseconds>(0, ns);
    timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                     static_cast<long>(ns % 1'000'000'000)};
    if (epoll_ >= 0) {
      epoll_event event{};
      const int ready = ::epoll_pwait2(epoll_, &event, 1, &timeout, nullptr);
      if (ready < 0 && errno == ENOSYS) {
        StopWatching();  // an older kernel: poll the terminal instead
        return WaitInput(ns);
      }
      if (ready > 0 && (event.events & EPOLLIN) == 0) {
        gone_ = true;  // hung up
        return false;
      }
      return ready > 0;
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, &timeout, nullptr);
    if (ready > 0 && (p.revents & POLLIN) == 0) {
      gone_ = true;  // hung up
      return false;
    }
    return ready != 0;
  }

  void Size(int& columns, int& rows) const {
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
      columns = size.ws_col;
      rows = size.ws_row;
    } else {
      columns = 80;
      rows = 24;
    }
  }

 private:
  void StopWatching() {
    if (epoll_ >= 0)
      ::close(epoll_);
    epoll_ = -1;
  }

  int fd_;
  int epoll_;
  bool gone_ = false;
};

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
  TerminalHost(Tty& tty, ColourDepth depth) : tty_(tty), painter_(depth) {}

  // Raw mode, then the keyboard protocol if the terminal answers that it
  // has it. The show's first mode set takes it to the alternate screen.
  void Begin() {
    ApplyRawMode();
    tty_.Write(kQueries);
    const pc::Nanoseconds until = hostkit::Pacer::MonotonicNs() + kQueryWaitNs;
    for (;;) {
      const pc::Nanoseconds left = until - hostkit::Pacer::MonotonicNs();
      if (decoder_.attributes_seen() || left <= 0 || tty_.gone())
        break;
      if (tty_.WaitInput(left))
        ReadKeys(true);
    }
    SignalsHeld held;
    kitty_ = decoder_.kitty_reply_seen();
    BuildRestoreStrings();
    if (kitty_)
      tty_.Write(kKittyPush);
    Refit();
  }

  // The terminal as it was found.
  void End() {
    SignalsHeld held;
    if (!terminal_modified)
      return;
    tty_.Write(Restore(screen_state));
    ::tcsetattr(tty_.fd(), TCSADRAIN, &signal_state.saved);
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
      painter_.Invalidate();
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
    pacer_.Pace(
        machine,
        [this](pc::Nanoseconds ns) {
          waited_ = true;
          input_ready_ = Wait(ns);
        },
        [this, &machine] { return TakeInput(machine); });
  }

  // Paints the picture at a retrace if it changed. True when it changed,
  // or when the look was skipped.
  bool Look(pc::Machine& machine) {
    if (screen_state != kAltScreen || machine.mode() != pc::kModeGraphics)
      return false;
    ++frames_since_paint_;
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
      input_ready_ = tty_.WaitInput(0);
    waited_ = false;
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
    ReadKeys(input_ready_);
    input_ready_ = false;
    if (!keys_.empty()) {
      std::vector<KeyAction> keys;
      keys.swap(keys_);
      for (const KeyAction& key : keys)
        Act(machine, key);
      acted = true;
    }
    SendDueReleases(machine);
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

  void BuildRestoreStrings() {
    std::string main_screen(kCutShort);
    if (kitty_)
      main_screen += kKittyPop;
    main_screen += kCursorShow;
    std::string alt_screen(kCutShort);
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

  void ApplyRawMode() {
    SignalsHeld held;
    const termios raw = RawMode(signal_state.saved);
    ::tcsetattr(tty_.fd(), TCSADRAIN, &raw);
    terminal_modified = 1;
  }

  void EnterGraphics() {
    SignalsHeld held;
    std::string bytes(kAltScreenOn);
    if (kitty_)
      bytes += kKittyPush;
    bytes += kCursorHide;
    tty_.Write(bytes);
    screen_state = kAltScreen;
  }

  // Text mode: back on the main screen, cleared, the cursor top left, the
  // way the text mode set leaves the screen.
  void LeaveGraphics() {
    SignalsHeld held;
    std::string bytes(kCutShort);
    if (kitty_)
      bytes += kKittyPop;
    bytes += kAltScreenOff;
    bytes += kCursorShow;
    bytes += kClearHome;
    screen_state = kMainScreen;
    tty_.Write(bytes);
  }

  void Paint(const pc::Machine& machine) {
    out_.clear();
    painter_.Paint(IndexedScreen{machine.video().data(), &machine.dac()}, out_);
    tty_.Write(out_);
    frames_since_paint_ = 0;
  }

  void Refit() {
    int columns = 0;
    int rows = 0;
    tty_.Size(columns, rows);
    painter_.Resize(columns, rows);
    dirty_ = true;
  }

  // Back from a stop: the terminal in our mode again, the picture redrawn,
  // and the pacer's clock taken up from now rather than rushing.
  void Resume(pc::Machine& machine) {
    if (!terminal_modified) {
      SignalsHeld held;
      ApplyRawMode();
      if (kitty_)
        tty_.Write(kKittyPush);
      if (screen_state == kAltScreen) {
        screen_state = kMainScreen;
        EnterGraphics();
      }
    }
    Refit();
    painter_.Invalidate();
    pacer_.Reanchor(machine.now());
  }

  // True when the terminal has input to read.
  bool Wait(pc::Nanoseconds ns) {
    const int64_t deadline = decoder_.deadline();
    if (deadline >= 0)
      ns = std::max<pc::Nanoseconds>(0, std::min(ns, deadline - hostkit::Pacer::MonotonicNs()));
    return tty_.WaitInput(ns);
  }

  // Reads the terminal if `input` says it has something, and settles a
  // lone ESC whose wait is over.
  void ReadKeys(bool input) {
    input_.clear();
    if (input)
      tty_.ReadAvailable(input_);
    if (input_.empty() && decoder_.deadline() < 0)
      return;
    const int64_t now = hostkit::Pacer::MonotonicNs();
    if (!input_.empty())
      decoder_.Feed(input_.data(), input_.size(), now, keys_);
    decoder_.Expire(now, keys_);
  }

  void Act(pc::Machine& machine, const KeyAction& key) {
    switch (key.kind) {
      case KeyAction::Kind::kBreak:
        machine.SendBreak();
        return;
      case KeyAction::Kind::kSuspend:
        ::raise(SIGTSTP);  // returns once the program runs again
        if (resumed) {
          resumed = 0;
          Resume(machine);
        }
        return;
      case KeyAction::Kind::kTap:
        if (key.shift)
          machine.SendKey(kLeftShift);
        Send(machine, key.code, key.extended);
        releases_.push_back({machine.now() + kTapHoldNs, key.code, key.extended, key.shift});
        return;
      case KeyAction::Kind::kPress:
        Send(machine, key.code, key.extended);
        return;
      case KeyAction::Kind::kRelease:
        Send(machine, static_cast<uint8_t>(key.code | kReleaseBit), key.extended);
        return;
    }
  }

  static void Send(pc::Machine& machine, uint8_t code, bool extended) {
    if (extended)
      machine.SendKey(kE0Prefix);
    machine.SendKey(code);
  }

  void SendDueReleases(pc::Machine& machine) {
    size_t kept = 0;
    for (const Release& release : releases_) {
      if (release.at > machine.now()) {
        releases_[kept++] = release;
        continue;
      }
      Send(machine, static_cast<uint8_t>(release.code | kReleaseBit), release.extended);
      if (release.shift)
        machine.SendKey(static_cast<uint8_t>(kLeftShift | kReleaseBit));
    }
    releases_.resize(kept);
  }

  Tty& tty_;
  CellPainter painter_;
  KeyDecoder decoder_;
  hostkit::Pacer pacer_;
  bool kitty_ = false;
  bool dirty_ = true;
  int64_t frames_since_paint_ = 0;
  bool waited_ = false;         // this wake-up's wait was asked for
  bool input_ready_ = false;    // and found input to read
  hostkit::ScreenWatch watch_;  // the screen last painted
  std::string out_;
  std::string input_;
  std::vector<KeyAction> keys_;
  std::vector<Release> releases_;
};

// Undoes Begin on every way out of the run, exceptions included.
struct EndGuard {
  TerminalHost& host;
  ~EndGuard() { host.End(); }
};

bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
}

}  // namespace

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
  TerminalHost host(tty, DepthFromEnvironment());
  SignalHandlers handlers;
  EndGuard guard{host};
  host.Begin();
  pc::Machine machine(config, out, nullptr, &host);
  host.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  return result.status;
}

}  // namespace terminal
