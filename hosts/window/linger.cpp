// linger.cpp -- the screen the program left, kept a while after it ends.
#include <algorithm>

#include "hosts/window/window_host.h"

namespace window {

void WindowHost::Linger(const pc::Machine& machine) {
  if (break_sent_ || interrupts_received != interrupts_seen_)
    return;
  const int64_t until = hostkit::MonotonicNs() + kLingerNs;
  for (;;) {
    const int64_t left = until - hostkit::MonotonicNs();
    if (left <= 0 || interrupts_received != interrupts_seen_)
      return;
    // Short waits, so that SIGINT is seen soon too.
    SDL_Event event;
    const int wait_ms = static_cast<int>(std::min<int64_t>(left / 1'000'000 + 1, 50));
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
          Show(machine);
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace window
