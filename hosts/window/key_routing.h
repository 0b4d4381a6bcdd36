// key_routing.h -- where each key the window gets goes: to the emulated
// keyboard, or to the window itself (Alt+Enter, Ctrl+F5), and a console
// break where the PC's keyboard makes one.
#pragma once

#include <SDL2/SDL_events.h>

#include "hosts/common/key_feed.h"
#include "hosts/common/pc_keys.h"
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
  // Hands `key`'s codes to `machine` (see keys.h), by the rule of taps
  // and repeats of hostkit::KeyFeed, unless the key is the window's own,
  // and says what the window must do.
  KeyRoute Key(pc::Machine& machine, const SDL_KeyboardEvent& key);

  // Releases held back (hostkit::KeyFeed), once their time has come.
  void SendDueReleases(pc::Machine& machine) { feed_.SendDue(machine); }
  // A release is held back.
  bool waiting() const { return feed_.waiting(); }

 private:
  bool screenshot_key_down_ = false;             // F5 went down with Ctrl: its release is ours too
  hostkit::KeyFeed feed_{hostkit::kPcKeyCount};  // numbered as PcKey
};

}  // namespace window
