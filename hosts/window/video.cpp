// video.cpp -- choosing SDL's video driver, and the window.
#include "hosts/window/video.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/common/display_servers.h"

// Last: Xlib's macros would clash with the names above.
#include <wayland-client.h>

namespace window {
namespace {

constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 720;

// SDL's drivers that show nothing anywhere: no display at all.
bool ShowsNothing(const char* driver) {
  for (const char* blind : {"dummy", "evdev", "offscreen"}) {
    if (driver != nullptr && SDL_strcasecmp(driver, blind) == 0)
      return true;
  }
  return false;
}

// Whether the Wayland compositor WAYLAND_DISPLAY names is there and offers
// a seat. SDL 2.26 dereferences the missing seat of a compositor that has
// none (weston's headless backend) inside SDL_Init and the process dies of
// SIGSEGV: such a compositor is no display for the window.
bool WaylandCompositorHasSeat() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr)
    return false;
  bool seat = false;
  static const wl_registry_listener kListener = {
      [](void* data, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface,
         uint32_t /*version*/) {
        if (std::strcmp(interface, wl_seat_interface.name) == 0)
          *static_cast<bool*>(data) = true;
      },
      [](void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {},
  };
  wl_registry* registry = wl_display_get_registry(display);
  if (registry != nullptr) {
    wl_registry_add_listener(registry, &kListener, &seat);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
  }
  wl_display_disconnect(display);
  return seat;
}

// The PC's keyboard takes key presses, not text, so the X input method SDL
// opens on X11 needs no compose table: reading the locale's (half a
// megabyte for UTF-8) would cost more processor time than a whole hold.
// XCOMPOSEFILE=/dev/null skips it there; under Wayland xkbcommon would
// instead complain on standard error that /dev/null is no compose file, so
// for every other driver the variable stays as the user set it.
class ComposeTable {
 public:
  ComposeTable() {
    if (const char* value = std::getenv("XCOMPOSEFILE"))
      user_ = value;
  }
  void SkipFor(bool x11) {
    if (x11)
      ::setenv("XCOMPOSEFILE", "/dev/null", 1);
    else if (user_)
      ::setenv("XCOMPOSEFILE", user_->c_str(), 1);
    else
      ::unsetenv("XCOMPOSEFILE");
  }

 private:
  std::optional<std::string> user_;
};

}  // namespace

bool OpenWindow(Sdl& sdl, bool fullscreen) {
  ComposeTable compose;
  // A driver the user names in SDL_VIDEODRIVER is taken as it is, unless it
  // shows nothing (ShowsNothing).
  for (const char* driver : hostkit::DisplayServerDrivers()) {
    if (driver != nullptr)
      SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    const char* chosen = driver != nullptr ? driver : std::getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && SDL_strcasecmp(chosen, "wayland") == 0 && !WaylandCompositorHasSeat())
      continue;
    compose.SkipFor(chosen != nullptr && SDL_strcasecmp(chosen, "x11") == 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
      continue;
    if (!ShowsNothing(SDL_GetCurrentVideoDriver())) {
      sdl.initialised = true;
      break;
    }
    SDL_Quit();
  }
  if (!sdl.initialised)
    return false;
  // On X the window's pixels go to the server as they are (shared memory)
  // rather than through OpenGL, which without a graphics processor costs
  // far more; elsewhere SDL chooses.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver != nullptr && std::string_view(driver) == "x11") {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  // Fullscreen as Alt+Enter makes it: the desktop's size, and back to the
  // window's own size when toggled.
  const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                       (fullscreen ? Uint32{SDL_WINDOW_FULLSCREEN_DESKTOP} : Uint32{0});
  sdl.window = SDL_CreateWindow("farewell", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                kDefaultWidth, kDefaultHeight, flags);
  if (sdl.window == nullptr)
    return false;
  return SDL_GetWindowSurface(sdl.window) != nullptr;
}

void ToggleFullscreen(SDL_Window* window) {
  const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace window
