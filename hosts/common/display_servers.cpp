#include "hosts/common/display_servers.h"

#include <cstdlib>

namespace hostkit {

std::vector<const char*> DisplayServerDrivers() {
  std::vector<const char*> drivers;
  const auto named = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (named("SDL_VIDEODRIVER")) {
    drivers.push_back(nullptr);  // SDL's own choice, which follows the variable
    return drivers;
  }
  if (named("DISPLAY"))
    drivers.push_back("x11");
  // A Wayland socket named relative to XDG_RUNTIME_DIR cannot be reached
  // without it (and libwayland would say so on standard error).
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (named("WAYLAND_DISPLAY") && (wayland[0] == '/' || named("XDG_RUNTIME_DIR")))
    drivers.push_back("wayland");
  return drivers;
}

}  // namespace hostkit
