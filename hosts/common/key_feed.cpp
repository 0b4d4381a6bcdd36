/*
 * Turns key moves into the codes to send now, parking in held_ a release that comes at its press's
 * own virtual time. The machine overloads gather codes in out_ and send them in order. SendDue
 * must be called as virtual time advances, or parked releases wait for the next press.
 */
#include "hosts/common/key_feed.h"

namespace hostkit {

KeyFeed::Move KeyFeed::Key(pc::Nanoseconds now, int key, bool pressed,
                           const std::vector<uint8_t>& codes, std::vector<uint8_t>& out) {
  if (key < 0 || static_cast<size_t>(key) >= down_at_.size())
    return Move::kNone;
  pc::Nanoseconds& down_at = down_at_[static_cast<size_t>(key)];
  Move move = Move::kRelease;
  if (pressed) {
    move = down_at != kUp ? Move::kRepeat : Move::kPress;
    // A repeat keeps the first press's time, so a release at the moment of a later repeat goes out
    // at once.
    if (move == Move::kPress)
      down_at = now;
    // Releases held back go first, so that the PC sees the keys in the
    // order they moved.
    for (const auto& release : held_)
      out.push_back(release.second);
    held_.clear();
  } else {
    const bool same_moment = down_at == now;
    down_at = kUp;
    if (same_moment) {
      for (const uint8_t c : codes)
        held_.emplace_back(now + kShortestHoldNs, c);
      return move;
    }
  }
  out.insert(out.end(), codes.begin(), codes.end());
  return move;
}

KeyFeed::Move KeyFeed::Key(pc::Machine& machine, int key, bool pressed,
                           const std::vector<uint8_t>& codes) {
  out_.clear();
  const Move move = Key(machine.now(), key, pressed, codes, out_);
  for (const uint8_t c : out_)
    machine.SendKey(c);
  return move;
}

bool KeyFeed::SendDue(pc::Nanoseconds now, std::vector<uint8_t>& out) {
  // Waiting entries move down in place; kept never passes the entry being read, so their order
  // survives.
  size_t kept = 0;
  for (const auto& release : held_) {
    if (release.first > now)
      held_[kept++] = release;
    else
      out.push_back(release.second);
  }
  held_.resize(kept);
  return !held_.empty();
}

bool KeyFeed::SendDue(pc::Machine& machine) {
  out_.clear();
  const bool waiting = SendDue(machine.now(), out_);
  for (const uint8_t c : out_)
    machine.SendKey(c);
  return waiting;
}

}  // namespace hostkit
