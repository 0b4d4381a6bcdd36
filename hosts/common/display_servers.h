// display_servers.h -- the display servers the environment names, for the
// window. No SDL in it: `farewell` asks before it loads the window host.
#pragma once

#include <vector>

namespace hostkit {

// The video drivers of SDL that reach a display server, where one is named:
// "x11" where DISPLAY is set, "wayland" where WAYLAND_DISPLAY is and its
// socket can be reached, in that order; or one null, SDL's own choice, where
// the user names a driver in SDL_VIDEODRIVER. Empty when no window can be
// opened at all. SDL would otherwise fall back on drivers that show nothing
// on a desktop (the console's framebuffer, an offscreen one).
std::vector<const char*> DisplayServerDrivers();

}  // namespace hostkit
