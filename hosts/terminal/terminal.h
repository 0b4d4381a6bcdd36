// terminal.h -- the show in the terminal the program was started from.
#pragma once

#include <optional>
#include <string>

namespace terminal {

// Plays the whole show in real time on the controlling terminal (display
// code 08h for a colour terminal, 07h for TERM=dumb). Returns the show's
// exit status with the terminal as it was found, or nullopt without running
// anything when there is no controlling terminal. `picture` names the
// picture (kitty, sixel or blocks; nullptr or empty: chosen by the
// terminal's answers), as FAREWELL_TERMINAL_PICTURE or --picture gave it.
std::optional<int> Run(const char* picture);

// The line that refuses a FAREWELL_TERMINAL_PICTURE of `value` naming no
// picture (kitty, sixel or blocks; nullptr or empty chooses by the
// terminal), or nullopt when it is good.
std::optional<std::string> PictureSettingError(const char* value);

}  // namespace terminal
