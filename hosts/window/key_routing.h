// key_routing.h -- where each key the window gets goes: to the emulated
// keyboard, or to the window itself (Alt+Enter, Ctrl+F5), and a console
// break where the PC's keyboard makes one.
#pragma once

#include <SDL2/SDL_events.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace window {

// What the window itself does for a key, besides what reached the PC.
struct KeyRoute {
  bool fullscreen = false;     // Alt+Enter: fullscreen on or off
  bool screenshot = false;     // Ctrl+F5: a screenshot
  bool console_break = false;  // Ctrl+C, Ctrl+Break: a break, after the key's codes
};

class KeyRouter {
 public:
  // Hands `key`'s codes to `machine` (see keys.h) unless the key is the
  // window's own, and says what the window must do.
  KeyRoute Key(pc::Machine& machine, const SDL_KeyboardEvent& key);

  // Releases held back (see Key), once their time has come.
  void SendDueReleases(pc::Machine& machine);
  // A release is held back.
  bool waiting() const { return !releases_.empty(); }

  // How long a key let go as it went down stays down.
  static constexpr pc::Nanoseconds kShortestHoldNs = 20'000'000;

 private:
  static std::array<pc::Nanoseconds, SDL_NUM_SCANCODES> MakeNeverPressed();

  bool screenshot_key_down_ = false;  // F5 went down with Ctrl: its release is ours too
  // The virtual time each key last went down, and the releases held back.
  std::array<pc::Nanoseconds, SDL_NUM_SCANCODES> pressed_at_ = MakeNeverPressed();
  std::vector<std::pair<pc::Nanoseconds, uint8_t>> releases_;
};

}  // namespace window
