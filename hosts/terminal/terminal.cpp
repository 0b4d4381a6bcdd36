// The terminal host's loop: the show drawn on the controlling terminal in
// real time, paced, with frames dropped while the terminal lags; keys read
// from it and tapped on the PC's keyboard; suspend and resume. What the
// terminal can do is in capabilities.h, how it is given back as it was
// found on every way out in restore.h.
#include "hosts/terminal/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/common/key_feed.h"
#include "hosts/common/pacer.h"
#include "hosts/common/pc_keys.h"
#include "hosts/common/quote.h"
#include "hosts/common/screen_watch.h"
#include "hosts/common/signals.h"
#include "hosts/terminal/capabilities.h"
#include "hosts/terminal/cells.h"
#include "hosts/terminal/keys.h"
#include "hosts/terminal/picture.h"
#include "hosts/terminal/restore.h"
#include "hosts/terminal/tty.h"
#include "platform/machine.h"
#include "platform/screen.h"
#include "show/show.h"

namespace terminal {
namespace {

// --- Display codes the BIOS reports.
constexpr uint8_t kColourDisplay = 0x08;
constexpr uint8_t kMonochromeDisplay = 0x07;

// Input is read at most this much at a wake-up (and this many times over
// while the queries at start are answered), so that a flood of input
// neither holds up the pacing nor fills memory.
constexpr size_t kReadChunkBytes = 4096;
constexpr int kStartReadChunks = 16;
// Past this lag behind the wall clock, frames are drawn less often so that
// a slow terminal does not hold the show back further.
constexpr pc::Nanoseconds kLateNs = 30'000'000;
constexpr int64_t kLateFrameStride = 8;
// Answers later than the wait at the start are still looked for this
// long, during which a lone ESC waits longer for the rest of a sequence.
constexpr pc::Nanoseconds kLateAnswersNs = 2'000'000'000;

// The key feed's numbers: a key's make code, 128 more for an extended one.
constexpr int kFeedKeys = 256;
int FeedNumber(hostkit::SetOneCode code) {
  return code.make + (code.extended ? 128 : 0);
}

class TerminalHost final : public pc::Host {
 public:
  TerminalHost(Tty& tty, const TerminalOptions& options) : tty_(tty), options_(options) {}

  // Raw mode, then the keyboard protocol if the terminal answers that it
  // has it, and the picture its answers allow. The show's first mode set
  // takes it to the alternate screen.
  void Begin() {
    ApplyRawMode();
    tty_.WriteNow(StartQueries(options_, tty_.Size().width_px > 0), kWriteWaitNs);
    const pc::Nanoseconds until = hostkit::MonotonicNs() + kQueryWaitNs;
    decoder_.AwaitAnswersUntil(hostkit::MonotonicNs() + kLateAnswersNs);
    for (int chunks = 0;;) {
      const pc::Nanoseconds left = until - hostkit::MonotonicNs();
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
    LearnCellSize(tty_.Size(), decoder_.answers(), cell_width_, cell_height_);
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
    options_.depth = LearnDepth(options_.depth, decoder_.answers());
    picture_ = MakePicture(kind_, options_.depth, options_.cells);
    SetBorrowed(Borrowed{kitty_, kind_ == PictureKind::kKitty, std::string(picture_->Remove())});
    if (kitty_)
      tty_.WriteNow(kKittyPush, kWriteWaitNs);
    Refit();
  }

  // The terminal as it was found (restore.h).
  void End() { PutBack(tty_); }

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
      if (Screen() != kAltScreen)
        EnterGraphics();
      picture_->Invalidate();
      dirty_ = true;
    } else if (Screen() == kAltScreen) {
      LeaveGraphics();
    }
  }

  void OnWake(pc::Machine& machine) override { Pace(machine); }

 private:
  // Most waits find no input: one wait, and the terminal is read only when
  // the wait said there is something to read. (The callbacks capture no
  // more than fits without an allocation.)
  void Pace(pc::Machine& machine) {
    // Back from a stop before anything else: the pacer takes up from
    // where the run stopped, before it could take the time for lag.
    if (TakeResumed())
      Resume();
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
    if (Screen() != kAltScreen || machine.mode() != pc::kModeGraphics)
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
    if (TakeResumed()) {
      Resume();
      acted = true;
    }
    if (TakeWindowSize()) {
      Refit();
      acted = true;
    }
    if (TakeInterrupted()) {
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
    feed_.SendDue(machine.now(), codes_);
    KeepWhatTheKeyboardTakes(
        codes_, pc::kTypeAheadKeys - std::min(pc::kTypeAheadKeys, machine.type_ahead().size()));
    for (const uint8_t code : codes_)
      machine.SendKey(code);
    return acted || feed_.waiting() || decoder_.deadline() >= 0;
  }

  // The alternate screen, taken for the way out to leave as soon as any of
  // its bytes may have reached the terminal (leaving a screen never
  // entered changes nothing).
  void EnterGraphics() {
    SignalsHeld held;
    std::string bytes(kAltScreenOn);
    if (kitty_)
      bytes += kKittyPush;
    bytes += kCursorHide;
    if (tty_.WriteNow(bytes, kWriteWaitNs) > 0)
      SetScreen(kAltScreen);
    NoteOtherBytesWritten();
  }

  // Text mode: back on the main screen (restore.h). Frames the terminal
  // has not taken yet are dropped, also from the terminal's queue: the
  // screen they showed is gone, and the way back then fits at once. The
  // main screen counts as regained only once every byte of the way back is
  // written; until then the way out still leaves the alternate screen.
  void LeaveGraphics() {
    SignalsHeld held;
    const std::string bytes = ToTextMode(DropQueuedFrames(tty_));
    if (tty_.WriteNow(bytes, kWriteWaitNs) == bytes.size())
      SetScreen(kMainScreen);
    NoteOtherBytesWritten();
  }

  void Paint(const pc::Machine& machine) {
    out_.clear();
    picture_->Paint(IndexedScreen{machine.video().data(), &machine.dac()}, out_);
    NoteFrameWritten();
    tty_.Send(out_);
    frames_since_paint_ = 0;
  }

  // A pixel size that gives less than a pixel a cell says nothing.
  void Refit() {
    const TtySize size = tty_.Size();
    if (size.width_px >= size.columns && size.height_px >= size.rows) {
      cell_width_ = size.width_px / size.columns;
      cell_height_ = size.height_px / size.rows;
    }
    picture_->Resize(size.columns, size.rows, cell_width_, cell_height_);
    dirty_ = true;
  }

  // Back from a stop (or a SIGCONT that stopped nothing): the terminal in
  // our mode again, the picture redrawn, and everything still to come later
  // by the time actually spent stopped, neither rushed nor lost.
  void Resume() {
    tty_.DropPending();
    if (!Modified()) {
      SignalsHeld held;
      ApplyRawMode();
      if (kitty_)
        tty_.WriteNow(kKittyPush, kWriteWaitNs);
      if (Screen() == kAltScreen) {
        SetScreen(kMainScreen);
        EnterGraphics();
      }
    }
    Refit();
    picture_->Invalidate();
    pacer_.Delay(TakeStoppedNs());
  }

  // True when the terminal has input to read (or room for a frame that
  // waits). Once this wake-up's chunk of input is read, input no longer
  // ends a wait.
  bool Wait(pc::Nanoseconds ns) {
    const int64_t deadline = decoder_.deadline();
    if (deadline >= 0)
      ns = std::max<pc::Nanoseconds>(0, std::min(ns, deadline - hostkit::MonotonicNs()));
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
    const int64_t now = hostkit::MonotonicNs();
    if (!input_.empty())
      decoder_.Feed(input_.data(), input_.size(), now, keys_);
    decoder_.Expire(now, keys_);
  }

  // The keys of one wake-up, as codes in codes_ for the keyboard, by the
  // rule of taps and repeats of hostkit::KeyFeed: a tap is a press and a
  // release at one moment (a shifted one inside Shift's), whose release
  // the feed holds back. A break or a stop counts once: a second one at
  // the same moment changes nothing.
  void Act(pc::Machine& machine, const std::vector<KeyAction>& keys) {
    static const hostkit::SetOneCode kShift = hostkit::MakeCode(hostkit::PcKey::kShiftLeft);
    const pc::Nanoseconds now = machine.now();
    bool broke = false;
    bool stopped = false;
    for (const KeyAction& key : keys) {
      const hostkit::SetOneCode code{key.code, key.extended};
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
          if (TakeResumed())
            Resume();
          break;
        case KeyAction::Kind::kTap:
          if (key.shift)
            Move(now, kShift, true);
          Move(now, code, true);
          Move(now, code, false);
          if (key.shift)
            Move(now, kShift, false);
          break;
        case KeyAction::Kind::kPress:
          Move(now, code, true);
          break;
        case KeyAction::Kind::kRelease:
          Move(now, code, false);
          break;
      }
    }
  }

  void Move(pc::Nanoseconds now, hostkit::SetOneCode code, bool pressed) {
    feed_.Key(now, FeedNumber(code), pressed, hostkit::ScanCodes(code, pressed), codes_);
  }

  Tty& tty_;
  TerminalOptions options_;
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
  hostkit::KeyFeed feed_{kFeedKeys};
};

// The show's standard output. Where it is the terminal too, its lines
// follow any frame in the terminal's queue, and no flush may drop them.
class ShowOutput final : public pc::OutputSink {
 public:
  pc::WriteOutcome Write(const uint8_t* data, size_t size) override {
    NoteOtherBytesWritten();
    return out_.Write(data, size);
  }

 private:
  pc::FdSink out_{STDOUT_FILENO};
};

// Undoes Begin on every way out of the run, exceptions included.
struct EndGuard {
  TerminalHost& host;
  ~EndGuard() { host.End(); }
};

}  // namespace

std::optional<std::string> PictureSettingError(const char* value) {
  if (ParsePictureSetting(value))
    return std::nullopt;
  return std::string("FAREWELL_TERMINAL_PICTURE=") + hostkit::Quote(value) +
         " names no picture: use kitty, sixel or blocks";
}

std::optional<int> Run(const char* picture) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  Tty tty(fd);
  termios found{};
  if (::tcgetattr(fd, &found) != 0)
    return std::nullopt;

  hostkit::IgnoreWriteSignals();
  pc::FdSink out(STDOUT_FILENO);
  pc::MachineConfig config;
  if (DumbTerminal()) {
    // A terminal without colours or cursor control: a monochrome display,
    // which the show refuses before it draws anything. One line on
    // standard error says why, as where there is no display at all.
    const char* term = std::getenv("TERM");
    const std::string line =
        std::string("farewell: no picture: ") +
        (term == nullptr ? "TERM is not set"
         : *term == '\0' ? "TERM is empty"
                         : "TERM=" + hostkit::Quote(term) +
                               " is a terminal without colours or cursor control") +
        "; run it on a desktop or in a terminal, or record the show with farewell-record "
        "--gif=farewell.gif\n";
    std::fputs(line.c_str(), stderr);
    config.display = {true, kMonochromeDisplay, 0x00};
    pc::Machine machine(config, out);
    return machine.Run(ShowMain).status;
  }
  config.display = {true, kColourDisplay, 0x00};

  TakeUp(fd, found);
  TerminalHost host(tty, OptionsFromEnvironment(picture));
  SignalHandlers handlers;
  EndGuard guard{host};
  host.Begin();
  ShowOutput show_output;
  pc::Machine machine(config, show_output, nullptr, &host);
  host.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  return result.status;
}

}  // namespace terminal
