// key_feed.h -- key presses and releases from a real keyboard, handed to
// the emulated one: the one rule for taps and repeats of the window, the
// terminal and the web page.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace hostkit {

// Keys are told apart by a host's own numbers, 0 to `keys` - 1 (the
// window and the web page number them as PcKey, pc_keys.h).
//
// The rule, and why:
//  - A press sends the key's codes. A press of a key that is already down
//    (the desktop's, the browser's or the terminal's auto-repeat) sends
//    them again, with no release between: that is what the PC's keyboard
//    itself sends for a held key (its typematic repeat), so a program and
//    the DOS prompt after the show see a held key as on a PC, and the
//    host's repeat stands in for the keyboard's at the user's own rate.
//  - A release at the very virtual moment of its key's press (both
//    reached the host together, as a quick tap often does, and as a
//    terminal that sends characters, not keys, gives every key) is held
//    back for kShortestHoldNs: otherwise the PC would see only the
//    release, and a quick Esc would be missed by a program that watches
//    port 60h. 60 ms is about as long as the quickest real key press
//    stays down: a key tapped just before a program starts to watch the
//    port is still down when it looks, as a real one would be (an Esc
//    typed as the show starts, before its hold begins 41 ms in), and far
//    longer than a program that watches the port takes between two looks
//    or a real-time host between two wake-ups (at most a millisecond while
//    a release waits). The terminal, which gets characters and no
//    releases, gives every key this way.
//  - The next press of any key sends the releases held back first, so
//    that the PC sees the keys in the order they moved.
class KeyFeed {
 public:
  explicit KeyFeed(int keys) : down_at_(static_cast<size_t>(keys), kUp) {}

  // What a move was.
  enum class Move {
    kNone,     // a key of no number of ours
    kPress,    // the key went down
    kRepeat,   // it was down already
    kRelease,  // it came up
  };

  // Key `key` went down or up at virtual time `now`; `codes` are what the
  // PC keyboard sends for it. The codes that go now are appended to `out`.
  Move Key(pc::Nanoseconds now, int key, bool pressed, const std::vector<uint8_t>& codes,
           std::vector<uint8_t>& out);
  // The same, the codes sent to `machine` at once.
  Move Key(pc::Machine& machine, int key, bool pressed, const std::vector<uint8_t>& codes);

  // Every key still down goes up, as when the host loses the keyboard.
  // Needs the codes of each key's release.
  template <class ReleaseCodes>
  void ReleaseAll(pc::Machine& machine, ReleaseCodes release_codes) {
    for (size_t key = 0; key < down_at_.size(); ++key) {
      if (down_at_[key] != kUp)
        Key(machine, static_cast<int>(key), false, release_codes(static_cast<int>(key)));
    }
  }

  // The releases held back whose time has come by `now`, appended to
  // `out`, or sent to `machine`; true while any is still waiting.
  bool SendDue(pc::Nanoseconds now, std::vector<uint8_t>& out);
  bool SendDue(pc::Machine& machine);

  bool waiting() const { return !held_.empty(); }
  // Key `key` is down.
  bool down(int key) const {
    return key >= 0 && static_cast<size_t>(key) < down_at_.size() &&
           down_at_[static_cast<size_t>(key)] != kUp;
  }

  static constexpr pc::Nanoseconds kShortestHoldNs = 60'000'000;

 private:
  static constexpr pc::Nanoseconds kUp = -1;
  std::vector<pc::Nanoseconds> down_at_;  // the virtual time each key went down, or kUp
  std::vector<std::pair<pc::Nanoseconds, uint8_t>> held_;  // releases held back
  std::vector<uint8_t> out_;                               // codes for the machine
};

}  // namespace hostkit
