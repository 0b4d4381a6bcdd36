// window.h -- the show in a window of the desktop (SDL2).
#pragma once

#include <optional>

namespace window {

// Plays the whole show in real time in a window, with display code 08h.
// Returns the show's exit status once the program has ended and the window
// is gone, or nullopt without running anything when no window can be opened
// (no display server reachable).
std::optional<int> Run();

}  // namespace window
