// The entry of the window host's module (module.h): everything else in the
// module stays hidden inside it.
#include "hosts/window/module.h"

#include "hosts/window/window.h"

extern "C" __attribute__((visibility("default"))) int farewell_window_run(
    const window::Settings* settings) {
  const std::optional<int> status = window::Run(*settings);
  return status ? *status : window::kNoWindow;
}
