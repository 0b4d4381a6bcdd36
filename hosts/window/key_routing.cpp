// key_routing.cpp -- the window's keys, to the PC or to the window.
#include "hosts/window/key_routing.h"

#include <initializer_list>

#include "hosts/window/keys.h"

namespace window {

std::array<pc::Nanoseconds, SDL_NUM_SCANCODES> KeyRouter::MakeNeverPressed() {
  std::array<pc::Nanoseconds, SDL_NUM_SCANCODES> times;
  times.fill(-1);
  return times;
}

void KeyRouter::SendDueReleases(pc::Machine& machine) {
  size_t kept = 0;
  for (const auto& release : releases_) {
    if (release.first > machine.now())
      releases_[kept++] = release;
    else
      machine.SendKey(release.second);
  }
  releases_.resize(kept);
}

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
    // the release), then the break.
    if (!pressed)
      return route;
    for (const uint8_t c : std::initializer_list<uint8_t>{0xE0, 0x46, 0xE0, 0xC6})
      machine.SendKey(c);
    route.console_break = true;
    return route;
  }
  // A key let go at the very moment it went down (both reached the
  // window together, as a quick tap often does) stays down a short
  // while, as any real key press does: otherwise the PC would see only
  // its release.
  const size_t key_index = static_cast<size_t>(code);
  if (pressed && key_index < pressed_at_.size()) {
    pressed_at_[key_index] = machine.now();
  } else if (!pressed && key_index < pressed_at_.size() &&
             pressed_at_[key_index] == machine.now()) {
    for (uint8_t c : ScanCodes(code, pressed))
      releases_.emplace_back(machine.now() + kShortestHoldNs, c);
    return route;
  }
  for (uint8_t c : ScanCodes(code, pressed))
    machine.SendKey(c);
  route.console_break = pressed && ctrl && code == SDL_SCANCODE_C;
  return route;
}

}  // namespace window
