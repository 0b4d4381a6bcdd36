// key_routing.cpp -- the window's keys, to the PC or to the window.
#include "hosts/window/key_routing.h"

#include <optional>
#include <vector>

#include "hosts/window/keys.h"

namespace window {

KeyRoute KeyRouter::Key(pc::Machine& machine, const SDL_KeyboardEvent& key) {
  KeyRoute route;
  const bool pressed = key.type == SDL_KEYDOWN;
  const SDL_Scancode code = key.keysym.scancode;
  const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
  const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
  if (alt && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) {
    // Alt+Enter belongs to the window, not to the PC.
    route.fullscreen = pressed && key.repeat == 0;
    return route;
  }
  if (ctrl && code == SDL_SCANCODE_F5) {
    // Ctrl+F5, the screenshot, belongs to the window too, press and
    // release (whenever Ctrl is let go).
    route.screenshot = pressed && key.repeat == 0;
    screenshot_key_down_ = pressed;
    return route;
  }
  if (!pressed && code == SDL_SCANCODE_F5 && screenshot_key_down_) {
    screenshot_key_down_ = false;
    return route;
  }
  if (ctrl && code == SDL_SCANCODE_PAUSE) {
    // Ctrl+Break: the keyboard's own sequence on the press (nothing on
    // the release, and nothing again while it is held: the keyboard does
    // not repeat it), then the break.
    static const std::vector<uint8_t> kBreakCodes = {0xE0, 0x46, 0xE0, 0xC6};
    const bool first = pressed && key.repeat == 0;
    route.console_break =
        feed_.Key(machine, static_cast<int>(hostkit::PcKey::kPause), pressed,
                  first ? kBreakCodes : std::vector<uint8_t>{}) == hostkit::KeyFeed::Move::kPress;
    return route;
  }
  const std::optional<hostkit::PcKey> pc_key = PcKeyOf(code);
  if (!pc_key)
    return route;  // a key the PC's keyboard lacks
  // The keyboard repeats every key held down but Pause.
  const bool pause_held = *pc_key == hostkit::PcKey::kPause && key.repeat != 0;
  const hostkit::KeyFeed::Move move = feed_.Key(
      machine, static_cast<int>(*pc_key), pressed,
      pressed && pause_held ? std::vector<uint8_t>{} : hostkit::ScanCodes(*pc_key, pressed));
  route.console_break = move == hostkit::KeyFeed::Move::kPress && ctrl && code == SDL_SCANCODE_C;
  return route;
}

}  // namespace window
