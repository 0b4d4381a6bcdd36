// terminal.h -- the show in the terminal the program was started from.
#pragma once

#include <optional>
#include <string>

namespace terminal {

// Plays the whole show in real time on the controlling terminal (display
// code 08h for a colour terminal, 07h for TERM=dumb). Returns the show's
// exit status with the terminal as it was found, or nullopt without running
// anything when there is no controlling terminal.
std::optional<int> Run();

// The line that refuses a FAREWELL_TERMINAL_PICTURE naming no picture
// (kitty, sixel or blocks; unset or empty chooses by the terminal), or
// nullopt when it is good.
std::optional<std::string> PictureSettingError();

}  // namespace terminal
