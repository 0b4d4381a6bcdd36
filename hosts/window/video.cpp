// video.cpp -- choosing SDL's video driver, and the window.
#include "hosts/window/video.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/common/display_servers.h"

// Last: Xlib's macros would clash with the names above.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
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

// Where no session bus runs, libdbus, which SDL opens inside SDL_Init,
// would start one: a fork, then an exec of dbus-launch tried in each PATH
// entry, for a bus the window does not need. SDL 2.26 has no hint that
// keeps it off D-Bus, so while the window is opened DBUS_SESSION_BUS_ADDRESS
// names an address of a kind libdbus does not know, which fails at once
// (and SDL, having failed, does not try again); then the variable is unset
// again. A bus named in the variable, or at $XDG_RUNTIME_DIR/bus where
// libdbus looks for one, is left to SDL.
class NoSessionBusLaunch {
 public:
  NoSessionBusLaunch() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
      return;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0') {
      struct stat bus {};
      if (::stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode))
        return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    set_ = true;
  }
  ~NoSessionBusLaunch() {
    if (set_)
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  NoSessionBusLaunch(const NoSessionBusLaunch&) = delete;
  NoSessionBusLaunch& operator=(const NoSessionBusLaunch&) = delete;

 private:
  bool set_ = false;
};

// The X display of a window on X11, else nullptr.
::Display* XDisplayOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return nullptr;
  return info.info.x11.display;
}

// Whether a window manager runs on the X display (an EWMH one names its
// window on the root window: _NET_SUPPORTING_WM_CHECK). Fullscreen is a
// window manager's to give: SDL asks one for it, and without one the
// window keeps its size while SDL lays the picture out for the whole
// screen.
bool HasWindowManager(::Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None)
    return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const bool named =
      XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                         &type, &format, &count, &left, &data) == Success &&
      count == 1;
  if (data != nullptr)
    XFree(data);
  return named;
}

// Fullscreen on an X server without a window manager: the window itself
// moved and sized over the whole screen, which nobody else would do.
bool CoversTheScreen(SDL_Window* window) {
  SDL_Rect screen;
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &screen) != 0)
    return false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  SDL_GetWindowPosition(window, &x, &y);
  SDL_GetWindowSize(window, &width, &height);
  return x == screen.x && y == screen.y && width == screen.w && height == screen.h;
}

void CoverTheScreen(SDL_Window* window, bool cover) {
  SDL_Rect screen;
  if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window), &screen) != 0)
    return;
  if (cover) {
    SDL_SetWindowPosition(window, screen.x, screen.y);
    SDL_SetWindowSize(window, screen.w, screen.h);
  } else {
    SDL_SetWindowSize(window, kDefaultWidth, kDefaultHeight);
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
}

bool WithoutWindowManager(SDL_Window* window) {
  ::Display* display = XDisplayOf(window);
  return display != nullptr && !HasWindowManager(display);
}

}  // namespace

bool OpenWindow(Sdl& sdl, bool fullscreen) {
  ComposeTable compose;
  const NoSessionBusLaunch no_bus_launch;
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
  sdl.window =
      SDL_CreateWindow("farewell", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kDefaultWidth,
                       kDefaultHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (sdl.window == nullptr)
    return false;
  // Fullscreen from the start, as Alt+Enter makes it.
  if (fullscreen)
    ToggleFullscreen(sdl.window);
  return SDL_GetWindowSurface(sdl.window) != nullptr;
}

void ToggleFullscreen(SDL_Window* window) {
  if (WithoutWindowManager(window)) {
    CoverTheScreen(window, !CoversTheScreen(window));
    return;
  }
  const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace window
