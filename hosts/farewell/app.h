// app.h -- farewell, the program a user runs.
#pragma once

namespace app {

// Plays the show on the first display it finds (a window, else the
// terminal it was started from, else none: the refusal) and returns the
// show's exit status. FAREWELL_DISPLAY=window|terminal|none forces one.
int Run();

}  // namespace app
