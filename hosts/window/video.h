// video.h -- SDL's video opened on a display that shows something, the
// window on it, and the window's fullscreen.
#pragma once

#include <SDL2/SDL.h>

namespace window {

// Everything the window borrows from SDL, given back in reverse order.
struct Sdl {
  SDL_Window* window = nullptr;
  bool initialised = false;

  Sdl() = default;
  Sdl(const Sdl&) = delete;
  Sdl& operator=(const Sdl&) = delete;
  ~Sdl() {
    if (window != nullptr)
      SDL_DestroyWindow(window);
    if (initialised)
      SDL_Quit();
  }
};

// SDL's video on the first display server that answers (a driver the user
// names in SDL_VIDEODRIVER is taken as it is, unless it shows nothing),
// and the window on it, with a surface to draw on. False when none can be
// opened; what was opened is `sdl`'s to give back. With `fullscreen` the
// window opens fullscreen on the desktop.
bool OpenWindow(Sdl& sdl, bool fullscreen);

// Fullscreen on the desktop, or back to a window: asked of the window
// manager, or on an X server without one, the window moved and sized over
// the whole screen and back to 960x720 in the middle.
void ToggleFullscreen(SDL_Window* window);

}  // namespace window
