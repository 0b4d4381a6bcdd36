// key_feed.h -- key presses and releases from a real keyboard, handed to
// the emulated one so that the PC sees each press once and every press at
// all.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace hostkit {

// Keys are told apart by a host's own numbers, 0 to `keys` - 1.
class KeyFeed {
 public:
  explicit KeyFeed(int keys) : down_at_(static_cast<size_t>(keys), kUp) {}

  // A key went down or up; `codes` are what the PC keyboard sends for it.
  // A press of a key that is already down (a browser's or a desktop's
  // auto-repeat) sends nothing. A release at the very virtual moment of
  // its press (both reached the host together, as a quick tap often does)
  // is held back for kShortestHoldNs, as long as a real key stays down at
  // the least: otherwise the PC would see only the release. The next press
  // of any key sends the releases held back first.
  // True when the move counted (it was no repeat, and the key is known).
  bool Key(pc::Machine& machine, int key, bool pressed, const std::vector<uint8_t>& codes);

  // Every key still down goes up, as when the host loses the keyboard.
  // Needs the codes of each key's release.
  template <class ReleaseCodes>
  void ReleaseAll(pc::Machine& machine, ReleaseCodes release_codes) {
    for (size_t key = 0; key < down_at_.size(); ++key) {
      if (down_at_[key] != kUp)
        Key(machine, static_cast<int>(key), false, release_codes(static_cast<int>(key)));
    }
  }

  // Sends the releases held back whose time has come; true while any is
  // still waiting.
  bool SendDue(pc::Machine& machine);

  bool waiting() const { return !held_.empty(); }

  static constexpr pc::Nanoseconds kShortestHoldNs = 20'000'000;

 private:
  static constexpr pc::Nanoseconds kUp = -1;
  std::vector<pc::Nanoseconds> down_at_;  // the virtual time each key went down, or kUp
  std::vector<std::pair<pc::Nanoseconds, uint8_t>> held_;  // releases held back
};

}  // namespace hostkit
