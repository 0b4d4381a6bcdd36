// linger.cpp -- the screen the program left, kept a while after it ends.
#include <algorithm>

#include "hosts/window/window_host.h"
#include "platform/screen.h"

namespace window {

void WindowHost::Linger(const pc::Machine& machine) {
  if (break_sent_ || interrupts_received != interrupts_seen_)
    return;
  const int64_t start = hostkit::MonotonicNs();
  const int64_t until = start + kLingerNs;
  // The monitor goes on showing the screen, at the virtual clock's pace
  // from the run's end: the cursor's blink turns on and off.
  const auto virtual_now = [&] { return machine.now() + (hostkit::MonotonicNs() - start); };
  for (;;) {
    const int64_t now = hostkit::MonotonicNs();
    const int64_t left = until - now;
    if (left <= 0 || interrupts_received != interrupts_seen_)
      return;
    Show(machine, virtual_now());
    // Short waits, so that SIGINT is seen soon too, and none past the next
    // turn of the blink.
    const pc::Nanoseconds turn =
        pc::FrameStartNs(pc::NextCursorBlink(pc::FrameAt(virtual_now()))) - virtual_now();
    SDL_Event event;
    const int wait_ms =
        static_cast<int>(std::clamp<int64_t>(std::min<int64_t>(left, turn) / 1'000'000 + 1, 1, 50));
    if (SDL_WaitEventTimeout(&event, wait_ms) != 1)
      continue;
    switch (event.type) {
      case SDL_QUIT:
      case SDL_MOUSEBUTTONDOWN:
        return;
      case SDL_KEYDOWN:
        if (event.key.repeat != 0 || (event.key.keysym.scancode >= SDL_SCANCODE_LCTRL &&
                                      event.key.keysym.scancode <= SDL_SCANCODE_RGUI))
          break;  // a key held down since the show, or Ctrl on its way to Ctrl+F5
        if ((event.key.keysym.mod & KMOD_CTRL) != 0 &&
            event.key.keysym.scancode == SDL_SCANCODE_F5) {
          TakeScreenshot();  // the end screen too, and it stays
          break;
        }
        return;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED) {
          dirty_ = true;
          Show(machine, virtual_now());
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace window
