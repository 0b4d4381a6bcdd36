/*
 * Ties a machine's virtual time to the wall clock and chooses its next wake-up. Start() sets the
 * anchor WallUntil() measures from; Frame() and ScheduleAhead() both judge keyboard polling
 * against the last frame's time.
 */
#include "hosts/common/pacer.h"

namespace hostkit {

void Pacer::Start(pc::Machine& machine) {
  Reanchor(machine.now());
  idle_ = false;
  busy_ = false;
  last_frame_at_ = machine.now();
  machine.WakeAt(machine.now() + slice_);
}

void Pacer::Reanchor(pc::Nanoseconds virtual_now) {
  // With the clock at 1000 and virtual time 300 the anchor is 700, so WallUntil(350) gives 50; a
  // negative result means late.
  wall_at_zero_ = clock_() - virtual_now;
}

pc::Nanoseconds Pacer::WallUntil(pc::Nanoseconds at) const {
  return wall_at_zero_ + at - clock_();
}

void Pacer::ScheduleAhead(pc::Machine& machine) const {
  const bool keys_matter =
      busy_ || machine.mode() != pc::kModeGraphics || machine.keyboard_read_at() >= last_frame_at_;
  machine.WakeAt(keys_matter ? machine.now() + slice_ : pc::timing::kNever);
}

pc::Nanoseconds Pacer::NextTickNs(pc::Nanoseconds at) {
  int64_t n = std::max<int64_t>(at / pc::timing::kTickPeriodNs, 0);
  // The division is only a first guess; `<=` makes the result strictly later, even when `at` is
  // itself a tick.
  while (pc::timing::TickNs(n) <= at)
    ++n;
  return pc::timing::TickNs(n);
}

pc::Nanoseconds Pacer::TickAtOrBeforeNs(pc::Nanoseconds at) {
  int64_t n = std::max<int64_t>(at / pc::timing::kTickPeriodNs, 0);
  while (n > 0 && pc::timing::TickNs(n) > at)
    --n;
  while (pc::timing::TickNs(n + 1) <= at)
    ++n;
  return pc::timing::TickNs(n);
}

void Pacer::Frame(pc::Machine& machine, bool changed) {
  // Compared before last_frame_at_ moves on, or polls made since the previous frame would be
  // missed.
  const bool polled = machine.keyboard_read_at() >= last_frame_at_;
  const bool was_idle = idle_;
  idle_ = !changed && polled && !busy_;
  busy_ = false;
  last_frame_at_ = machine.now();
  if (idle_ != was_idle) {
    // The new way of pacing starts here: a wake-up at once.
    idle_stop_ = machine.now();
    machine.WakeAt(machine.now());
  }
}

}  // namespace hostkit
