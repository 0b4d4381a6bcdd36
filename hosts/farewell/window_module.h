// window_module.h -- the window host, loaded when a window is to be tried.
#pragma once

#include <optional>
#include <string>

#include "hosts/window/settings.h"

namespace app {

// Plays the show in a window, as window::Run does (hosts/window/window.h),
// from the window host's module (hosts/window/module.h): nothing of SDL is
// loaded before a display server is named (hostkit::DisplayServerDrivers).
// nullopt when no window could be opened; `error` then says why the module
// could not be loaded, or is left empty when it was.
std::optional<int> RunWindow(const window::Settings& settings, std::string& error);

}  // namespace app
