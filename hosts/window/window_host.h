// window_host.h -- the window's side of the emulated PC: the SDL loop that
// paces the machine, hands it the window's events and presents its screen,
// and the screen the program left, kept a while after it ends.
#pragma once

#include <SDL2/SDL.h>
#include <signal.h>

#include <array>
#include <cstdint>
#include <vector>

#include "hosts/common/pacer.h"
#include "hosts/common/scale.h"
#include "hosts/common/screen_watch.h"
#include "hosts/window/key_routing.h"
#include "hosts/window/video.h"
#include "platform/machine.h"
#include "platform/screen.h"

struct _XDisplay;  // Xlib's Display, which window_host.cpp alone includes

namespace window {

// SIGINT (Ctrl+C in the terminal the window was started from) is a console
// break; its handler only counts, the machine's callbacks pass it on.
inline volatile sig_atomic_t interrupts_received = 0;

class WindowHost final : public pc::Host {
 public:
  explicit WindowHost(Sdl& sdl);

  // The window's first present (its pixels set up, the bars drawn) is
  // done before pacing starts, so that its cost is not taken for lag. It
  // is black: a monitor shows nothing of the machine before its first
  // frame, and by then the program has set its own mode.
  void Start(pc::Machine& machine);

  // Each retrace: the monitor takes up a new frame, on time.
  void OnRetrace(pc::Machine& machine) override {
    Pace(machine);
    pacer_.Frame(machine, Show(machine));
  }

  void OnModeSet(pc::Machine& machine) override { Pace(machine); }

  void OnWake(pc::Machine& machine) override { Pace(machine); }

  // The screen as the program left it.
  void Finish(const pc::Machine& machine) { Show(machine); }

  // After the program, the window keeps the screen it left (the DOS screen
  // with the farewell and the prompt) for kLingerNs, or until a key, a
  // click or closing the window, as programs with an exit screen do. Not
  // after a console break: the user asked the show to stop. Ctrl+F5 saves
  // a screenshot of it, and modifier keys alone do not end it (linger.cpp).
  void Linger(const pc::Machine& machine);

 private:
  void Pace(pc::Machine& machine);

  // Waits for up to `ns`, returning at once when an event comes (it stays
  // queued for HandleEvents). SDL waits in whole milliseconds; what is left
  // below one is slept.
  void Wait(pc::Nanoseconds ns);
  // On X: one wait on the server's connection for both the time and the
  // input, so that a wait costs a single call to the kernel.
  void WaitOnX(pc::Nanoseconds ns);

  // Hands the events that came to the machine; true when any of them
  // reached it.
  bool HandleEvents(pc::Machine& machine);
  // True when the event reached the machine or needs the window drawn.
  bool Handle(pc::Machine& machine, const SDL_Event& event);
  void Key(pc::Machine& machine, const SDL_KeyboardEvent& key);
  void SendBreak(pc::Machine& machine);

  // The picture the window shows, as a PNG in the pictures folder.
  void TakeScreenshot();

  // Presents the screen when what the monitor shows may differ from the
  // frame last presented, or the window needs drawing again. True when it
  // may have.
  // The screen in the frame the monitor shows at virtual time `at`
  // (without it: the machine's time now).
  bool Show(const pc::Machine& machine) { return Show(machine, machine.now()); }
  bool Show(const pc::Machine& machine, pc::Nanoseconds at);
  // The smallest rectangle of frame_ that holds every pixel that differs
  // from previous_ (empty when none does).
  hostkit::Area Changes() const;
  // The text screen into frame_, as the recorder draws it.
  void Draw(const pc::Machine& machine, pc::Nanoseconds at);
  // The DAC's colours as the window's pixels.
  static std::array<uint32_t, 256> Colours(const pc::Machine& machine);
  // Both steps of the scaling are done here, straight into the window's
  // own pixels: no renderer is involved, which keeps presenting cheap on a
  // display without a graphics processor too.
  void Present(hostkit::Area changed, bool all);
  hostkit::Area Scale(const hostkit::Layout& layout, uint32_t* out, size_t pitch,
                      hostkit::Area changed);

  Sdl& sdl_;
  _XDisplay* x_display_ = nullptr;  // the X server's connection, on X
  hostkit::Pacer pacer_;
  hostkit::Frame frame_;     // the text screen last presented
  hostkit::Frame previous_;  // the one before
  // Mode 13h as last presented, and whether the window shows it.
  hostkit::IndexedRows indexed_;
  bool indexed_shown_ = false;
  pc::RgbImage text_;  // text mode, as drawn
  const SDL_Surface* bars_surface_ = nullptr;
  int bars_width_ = 0;
  int bars_height_ = 0;
  hostkit::Layout bars_layout_;
  hostkit::ScreenWatch watch_;
  bool dirty_ = true;
  hostkit::Scaler scaler_;
  std::vector<uint32_t> scaled_;
  sig_atomic_t interrupts_seen_ = 0;
  bool quiet_wait_ = false;  // the last wait on X ran out with nothing to read
  KeyRouter keys_;
  // How long the screen the program left stays, at the most.
  static constexpr int64_t kLingerNs = 3'000'000'000;
  bool break_sent_ = false;  // a console break went to the machine
};

}  // namespace window
