// web.cpp -- the show in a web page: the emulated PC compiled to
// WebAssembly, paced against the page's clock, its screen handed to the
// page's canvas at each retrace at which it changed.
//
// The page (index.html) calls farewell_run, which runs one whole program
// on a fresh machine. Whenever the pacer waits, the machine's stack is
// unwound to the browser (Emscripten's Asyncify) and wound up again when
// the wait is over, so the page's thread never blocks.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/common/key_feed.h"
#include "hosts/common/pacer.h"
#include "hosts/common/screen_watch.h"
#include "hosts/web/description.h"
#include "hosts/web/keys.h"
#include "hosts/web/picture.h"
#include "platform/machine.h"
#include "show/show.h"

// The page's side, hosts/web/library.js.
extern "C" {
// Waits up to `ms` of the page's clock, and less when input comes or the
// page is shown again. Returns the milliseconds the page was hidden during
// the wait (0 when it never was).
double farewell_wait(double ms);
// The next input the page has, oldest first: kNoEvent, or an event kind
// with kCtrlHeld added, and for keys the KeyboardEvent.code in `code`.
int farewell_next_event(char* code, int size);
// A new picture to present at the next animation frame (farewell_present),
// as the monitor took it up at the machine's virtual time `virtual_ms`.
void farewell_frame(double virtual_ms);
// Bytes the program wrote to standard output at virtual time `virtual_ms`.
void farewell_output(const uint8_t* data, int size, double virtual_ms);
// The page's clock (performance.now()), in milliseconds.
double farewell_now_ms();
// The text that now stands readable on the screen (UTF-8, a line a run of
// text; empty: none), whenever it changes, at virtual time `virtual_ms`.
void farewell_text(const char* text, double virtual_ms);
}

namespace web {
namespace {

constexpr int kNoEvent = -1;
constexpr int kKeyDown = 1;
constexpr int kKeyUp = 2;
constexpr int kFocusLost = 3;
constexpr int kCtrlHeld = 0x10;

constexpr std::string_view kPause = "Pause";

pc::Nanoseconds PageClockNs() {
  return static_cast<pc::Nanoseconds>(farewell_now_ms() * 1e6);
}

// When the last run ended, in virtual time and on the page's clock.
pc::Nanoseconds end_virtual_ns = 0;
pc::Nanoseconds end_page_ns = 0;

// What the page shows. It outlives each run: the page draws the last
// picture again when its canvas changes size after the end.
Picture& ThePicture() {
  static Picture picture;
  return picture;
}

double VirtualMs(const pc::Machine& machine) {
  return static_cast<double>(machine.now()) / 1e6;
}

// Standard output goes to the page, which shows it when the program ends.
class PageSink final : public pc::OutputSink {
 public:
  pc::WriteOutcome Write(const uint8_t* data, size_t size) override {
    farewell_output(data, static_cast<int>(size), VirtualMs(pc::CurrentMachine()));
    return {};
  }
};

class WebHost final : public pc::Host {
 public:
  WebHost() : keys_(KeyCount()) {}

  void Start(pc::Machine& machine) { pacer_.Start(machine); }

  // Each retrace: the monitor takes up a new frame, on time.
  void OnRetrace(pc::Machine& machine) override {
    Pace(machine);
    pacer_.Frame(machine, Show(machine));
  }

  void OnModeSet(pc::Machine& machine) override { Pace(machine); }

  void OnWake(pc::Machine& machine) override { Pace(machine); }

  // The screen as the program left it.
  // The screen as the program left it, kept for the blink of its cursor
  // (farewell_blink), with the moment it was left at on both clocks.
  void Finish(const pc::Machine& machine) {
    Show(machine);
    ThePicture().KeepEndScreen(machine);
    end_virtual_ns = machine.now();
    end_page_ns = PageClockNs();
  }

 private:
  void Pace(pc::Machine& machine) {
    // Until the first frame, the run waits for nothing: nothing shows
    // before it, so the show's wall clock starts at it, and the page shows
    // it as soon as it is made rather than at the virtual moment (13 ms) of
    // the first retrace with a picture. From then on every moment keeps its
    // virtual distance from that frame.
    if (!shown_)
      pacer_.Reanchor(machine.now());
    pacer_.Pace(
        machine, [this](pc::Nanoseconds ns) { Wait(ns); },
        [this, &machine] { return HandleEvents(machine); });
  }

  // While the page is hidden its timers stop or crawl; the run takes up
  // where it stopped once the page is shown again, later by just the time
  // it was hidden, as a process that was stopped does.
  void Wait(pc::Nanoseconds ns) {
    const double hidden_ms = farewell_wait(static_cast<double>(ns) / 1e6);
    if (hidden_ms > 0)
      pacer_.Delay(static_cast<pc::Nanoseconds>(hidden_ms * 1e6));
  }

  // Hands what the page received to the machine; true when anything
  // reached it or a key's release is still to come.
  bool HandleEvents(pc::Machine& machine) {
    bool handed = false;
    std::array<char, 32> code{};
    for (;;) {
      const int event = farewell_next_event(code.data(), static_cast<int>(code.size()));
      if (event == kNoEvent)
        break;
      const int kind = event & 0x0F;
      const bool ctrl = (event & kCtrlHeld) != 0;
      if (kind == kFocusLost) {
        // The page no longer gets the keyboard: whatever is down goes up.
        keys_.ReleaseAll(machine, [](int key) { return ScanCodes(key, false); });
        handed = true;
      } else if (kind == kKeyDown || kind == kKeyUp) {
        Key(machine, std::string_view(code.data()), kind == kKeyDown, ctrl);
        handed = true;
      }
    }
    return keys_.SendDue(machine) || handed;
  }

  // By the rule of taps and repeats of hostkit::KeyFeed. The keyboard
  // repeats every key held down but Pause (Ctrl+Break with Ctrl).
  void Key(pc::Machine& machine, std::string_view code, bool pressed, bool ctrl) {
    const int number = KeyNumber(code);
    const bool pause_held = code == kPause && pressed && keys_.down(number);
    if (ctrl && code == kPause) {
      // Ctrl+Break: the keyboard's own sequence on the press (nothing on
      // the release), then the break.
      static const std::vector<uint8_t> kBreakCodes = {0xE0, 0x46, 0xE0, 0xC6};
      if (keys_.Key(machine, number, pressed, pressed && !pause_held ? kBreakCodes : NoCodes()) ==
          hostkit::KeyFeed::Move::kPress)
        machine.SendBreak();
      return;
    }
    if (keys_.Key(machine, number, pressed, pause_held ? NoCodes() : ScanCodes(code, pressed)) ==
            hostkit::KeyFeed::Move::kPress &&
        ctrl && code == "KeyC")
      machine.SendBreak();
  }

  static const std::vector<uint8_t>& NoCodes() {
    static const std::vector<uint8_t> none;
    return none;
  }

  // Takes up the screen for the page when what the monitor shows may
  // differ from the picture last taken. True when it may have.
  bool Show(const pc::Machine& machine) {
    if (!watch_.Changed(machine))
      return false;
    ThePicture().Take(machine);
    shown_ = true;
    farewell_frame(VirtualMs(machine));
    Describe(machine);
    return true;
  }

  // Tells the page the screen's readable text when it changed.
  void Describe(const pc::Machine& machine) {
    std::string text = description_.Describe(machine);
    if (text == described_)
      return;
    described_ = std::move(text);
    farewell_text(described_.c_str(), VirtualMs(machine));
  }

  hostkit::Pacer pacer_{1'000'000, &PageClockNs};
  bool shown_ = false;  // a frame went to the page
  hostkit::ScreenWatch watch_;
  hostkit::KeyFeed keys_;
  ScreenDescription description_;
  std::string described_;
};

}  // namespace
}  // namespace web

// --- What the page calls.

extern "C" {

// Runs the program once on a fresh machine with the display answer
// `display` asks for (ParseDisplay; empty: a VGA with a colour monitor).
// Returns its exit status, or -1 without running anything when `display`
// makes no sense. Returns to the page at every wait: the page calls it
// through Asyncify and gets the status when the program has ended.
EMSCRIPTEN_KEEPALIVE int farewell_run(const char* display) {
  pc::MachineConfig config;
  if (display != nullptr && *display != '\0' && !web::ParseDisplay(display, config.display))
    return -1;
  web::ThePicture().ForgetEndScreen();
  web::PageSink out;
  web::WebHost host;
  pc::Machine machine(config, out, nullptr, &host);
  host.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  host.Finish(machine);
  return result.status;
}

// After a run: the screen it left as the monitor goes on showing it, the
// virtual clock going on at the page's pace. Returns 1 when the cursor's
// blink turned (the page then presents the picture again), else 0.
EMSCRIPTEN_KEEPALIVE int farewell_blink() {
  const pc::Nanoseconds at = web::end_virtual_ns + (web::PageClockNs() - web::end_page_ns);
  return web::ThePicture().Blink(at) ? 1 : 0;
}

// Scales the picture onto the page's canvas of `width` x `height` pixels.
// Returns nine numbers: the rectangle of the canvas that changed (left,
// top, right, bottom; empty when nothing did), where the 4:3 picture lies
// on it (x, y, width, height), and where the canvas's pixels are (red,
// green, blue and alpha bytes).
EMSCRIPTEN_KEEPALIVE const int32_t* farewell_present(int width, int height) {
  static std::array<int32_t, 9> out;
  web::Picture& picture = web::ThePicture();
  const hostkit::Area changed = picture.Present(width, height);
  const hostkit::Layout& layout = picture.layout();
  out = {changed.left,
         changed.top,
         changed.right,
         changed.bottom,
         layout.x,
         layout.y,
         layout.width,
         layout.height,
         static_cast<int32_t>(reinterpret_cast<uintptr_t>(picture.canvas()))};
  return out.data();
}

// The screen last taken up, at its own size: width, height and where its
// pixels are (as the canvas's), for a look from tests and the console.
EMSCRIPTEN_KEEPALIVE const int32_t* farewell_screen() {
  static std::array<int32_t, 3> out;
  const hostkit::Frame& frame = web::ThePicture().frame();
  out = {frame.width, frame.height,
         static_cast<int32_t>(reinterpret_cast<uintptr_t>(frame.pixels.data()))};
  return out.data();
}

// For the benchmark: `runs` whole shows in virtual time, with no host and
// no pacing, as fast as the page's WebAssembly runs them. Returns the
// milliseconds they took.
EMSCRIPTEN_KEEPALIVE double farewell_headless_ms(int runs) {
  const double start = farewell_now_ms();
  for (int i = 0; i < runs; ++i) {
    pc::BufferSink out;
    pc::Machine machine(pc::MachineConfig{}, out);
    machine.Run(ShowMain);
  }
  return farewell_now_ms() - start;
}

}  // extern "C"
