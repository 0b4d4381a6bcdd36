// sequences.h -- the control sequences of the screen modes the terminal
// host sets and puts back, for the host and for the recorder's cast,
// which draws the show as the host does.
#pragma once

#include <string_view>

namespace terminal {

inline constexpr std::string_view kAltScreenOn = "\x1B[?1049h";
inline constexpr std::string_view kAltScreenOff = "\x1B[?1049l";
inline constexpr std::string_view kCursorHide = "\x1B[?25l";
inline constexpr std::string_view kCursorShow = "\x1B[?25h";
inline constexpr std::string_view kColoursReset = "\x1B[0m";

}  // namespace terminal
