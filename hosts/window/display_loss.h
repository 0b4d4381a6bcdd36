// display_loss.h -- the window's display lost during the show: its server
// ends, closes the window's connection (as xkill does), or fails a request
// (another program destroyed the window).
#pragma once

namespace window {

// What the program ends with when the window's display is lost during the
// show.
inline constexpr int kDisplayLostStatus = 3;

// The program ended with `status` (-1: not yet). Once it has, the window
// was all that was left of the show: a display lost after that ends the
// process with this status.
void SetEndedWith(int status);

// Xlib's handlers would print lines of Xlib's own and end the process with
// status 1, the refusal's. These print one line of the program's own on
// standard error and end it with kDisplayLostStatus. Both are in force
// while this lives, and put back when it goes. Set before SDL reaches the
// server: SDL's own handler of failed requests hands them on to the one it
// found. One at a time.
class DisplayLossGuard {
 public:
  DisplayLossGuard();
  ~DisplayLossGuard();
  DisplayLossGuard(const DisplayLossGuard&) = delete;
  DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;
};

}  // namespace window
