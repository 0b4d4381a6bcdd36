#include "hosts/common/pacer.h"

#include <time.h>

#include <cerrno>

namespace hostkit {

pc::Nanoseconds Pacer::MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<pc::Nanoseconds>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Pacer::SleepNs(pc::Nanoseconds ns) {
  if (ns <= 0)
    return;
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void Pacer::Start(pc::Machine& machine) {
  Reanchor(machine.now());
  machine.WakeAt(machine.now() + slice_);
}

void Pacer::Reanchor(pc::Nanoseconds virtual_now) {
  wall_at_zero_ = MonotonicNs() - virtual_now;
}

pc::Nanoseconds Pacer::WallUntil(pc::Nanoseconds at) const {
  return wall_at_zero_ + at - MonotonicNs();
}

void Pacer::Pace(pc::Machine& machine, const Waiter& wait) {
  const pc::Nanoseconds now = machine.now();
  pc::Nanoseconds ahead = WallUntil(now);
  if (ahead < -kMaxLagNs)
    Reanchor(now);
  while (ahead > 0) {
    if (wait) {
      wait(ahead);
      // A waiter that returned early has input for the machine: let the
      // host hand it over now, at this virtual time.
      break;
    }
    SleepNs(ahead);
    ahead = WallUntil(now);
  }
  machine.WakeAt(now + slice_);
}

}  // namespace hostkit
