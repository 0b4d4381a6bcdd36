// app.h -- farewell, the program a user runs.
#pragma once

#include "hosts/farewell/options.h"

namespace app {

// Plays the show on the first display it finds (a window, else the
// terminal it was started from, else none: the refusal) and returns the
// show's exit status. --window or --terminal, else
// FAREWELL_DISPLAY=window|terminal|none, forces one; --picture, else
// FAREWELL_TERMINAL_PICTURE, the terminal's picture.
int Run(const Options& options);

}  // namespace app
