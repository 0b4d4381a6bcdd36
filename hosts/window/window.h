// window.h -- the show in a window of the desktop (SDL2).
#pragma once

#include <optional>

#include "hosts/window/settings.h"

namespace window {

// Plays the whole show in real time in a window, with display code 08h.
// Returns the show's exit status once the program has ended and the window
// is gone, or nullopt without running anything when no window can be opened
// (no display server reachable). With settings.fullscreen the window opens
// fullscreen on the desktop, as Alt+Enter makes it.
std::optional<int> Run(const Settings& settings);

}  // namespace window
