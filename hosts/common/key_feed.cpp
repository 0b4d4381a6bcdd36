#include "hosts/common/key_feed.h"

namespace hostkit {

bool KeyFeed::Key(pc::Machine& machine, int key, bool pressed, const std::vector<uint8_t>& codes) {
  if (key < 0 || static_cast<size_t>(key) >= down_at_.size())
    return false;
  pc::Nanoseconds& down_at = down_at_[static_cast<size_t>(key)];
  if (pressed) {
    if (down_at != kUp)
      return false;  // still down: a repeat
    down_at = machine.now();
    // Releases held back go first, so that the PC sees the keys in the
    // order they moved.
    for (const auto& release : held_)
      machine.SendKey(release.second);
    held_.clear();
  } else {
    const bool same_moment = down_at == machine.now();
    down_at = kUp;
    if (same_moment) {
      for (const uint8_t c : codes)
        held_.emplace_back(machine.now() + kShortestHoldNs, c);
      return true;
    }
  }
  for (const uint8_t c : codes)
    machine.SendKey(c);
  return true;
}

bool KeyFeed::SendDue(pc::Machine& machine) {
  size_t kept = 0;
  for (const auto& release : held_) {
    if (release.first > machine.now())
      held_[kept++] = release;
    else
      machine.SendKey(release.second);
  }
  held_.resize(kept);
  return !held_.empty();
}

}  // namespace hostkit
