// pacer.h -- showing the machine's virtual timeline in real time.
#pragma once

#include <functional>

#include "platform/machine.h"

namespace hostkit {

// Keeps a machine's virtual clock level with the wall clock. A real-time
// host calls Start() before the run and Pace() from its OnWake callback;
// the pacer asks for a wake-up every `slice` of virtual time, and at each
// one waits until the wall clock has caught up with the virtual clock.
// Ticks and retraces keep their virtual schedule: pacing changes when the
// run happens, never what happens in it.
class Pacer {
 public:
  // Waits for at most `ns` of wall time, returning early if the host has
  // input to hand to the machine. The default sleeps.
  using Waiter = std::function<void(pc::Nanoseconds ns)>;

  explicit Pacer(pc::Nanoseconds slice = 1'000'000) : slice_(slice) {}

  void Start(pc::Machine& machine);
  // Waits (through `wait`, which may return early) until the wall clock
  // reaches the machine's virtual time, then asks for the next wake-up.
  // A run that has fallen far behind (the process was stopped) starts
  // afresh from the present instead of rushing to catch up.
  void Pace(pc::Machine& machine, const Waiter& wait = {});
  // Wall-clock time still to wait before virtual time `at` is due (<= 0:
  // due already).
  pc::Nanoseconds WallUntil(pc::Nanoseconds at) const;
  // Forgets any lag, as after the process was suspended.
  void Reanchor(pc::Nanoseconds virtual_now);

  static pc::Nanoseconds MonotonicNs();
  static void SleepNs(pc::Nanoseconds ns);

  // Lag past which the pacer re-anchors instead of catching up.
  static constexpr pc::Nanoseconds kMaxLagNs = 250'000'000;

 private:
  pc::Nanoseconds slice_;
  pc::Nanoseconds wall_at_zero_ = 0;  // wall time that virtual time 0 stands for
};

}  // namespace hostkit
