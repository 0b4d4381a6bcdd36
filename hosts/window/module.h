// module.h -- the window host as a module of its own, which alone links SDL.
// `farewell` loads it (hosts/farewell/window_module.h) only when a window
// is to be tried, so that a show in the terminal, or the refusal, never
// maps SDL's libraries.
#pragma once

#include "hosts/window/settings.h"

namespace window {

// The module's file, and the one function it exports, by that name.
inline constexpr const char* kModuleFile = "farewell-window.so";
inline constexpr const char* kModuleEntry = "farewell_window_run";

// What the entry returns when no window could be opened (window::Run's
// nullopt); otherwise it returns the show's exit status, 0 to 255.
inline constexpr int kNoWindow = -1;

// The entry takes what the user asks of the window.
using ModuleEntry = int (*)(const Settings*);

}  // namespace window
