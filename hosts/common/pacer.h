// pacer.h -- showing the machine's virtual timeline in real time.
#pragma once

#include <algorithm>

#include "hosts/common/clock.h"
#include "platform/machine.h"

namespace hostkit {

// Keeps a machine's virtual clock in step with the wall clock, waking the
// host as seldom as what it shows allows. A real-time host calls Start()
// before the run, Pace() from OnWake, OnRetrace and OnModeSet, and Frame()
// from OnRetrace once it has looked at the screen.
//
// The run is paced in one of two ways, chosen afresh at every retrace (and,
// while behind, just after every tick):
//
//   Ahead.  The machine runs up to its next stop and waits there until the
//           wall clock has caught up, so that everything the host shows or
//           writes at that stop comes out on time. Input that comes in
//           meanwhile is handed over at the stop. The stops are the
//           retraces and mode sets; while the program reads the keyboard,
//           or the host has input on its way, also every `slice`, so that
//           a key is in port 60h at most a slice after it came.
//
//   Behind. While the program only polls the keyboard over a screen that
//           did not change at the last retrace (a hold), nothing it shows
//           can change until a key comes or a timer tick ends the wait.
//           The machine then trails the wall clock: the host waits for
//           input until the wall clock reaches the moment just after the
//           next tick, and only then is the run up to that moment made.
//           Input that ends the wait early is handed over at the virtual
//           time it came at. A program that no longer polls after a tick,
//           or a screen that changes after all, brings pacing back to
//           ahead; such a change is shown at most a tick late.
//
// Ticks and retraces keep their virtual schedule either way: pacing
// changes when the run happens, never what happens in it.
class Pacer {
 public:
  // The wall clock, in nanoseconds: CLOCK_MONOTONIC unless a test gives
  // one of its own.
  using Clock = pc::Nanoseconds (*)();

  explicit Pacer(pc::Nanoseconds slice = 1'000'000, Clock clock = &MonotonicNs)
      : slice_(slice), clock_(clock) {}

  void Start(pc::Machine& machine);

  // `wait(ns)` waits for at most `ns` of wall time and returns early when
  // the host has something to act on (input, a signal, a moment of its
  // own). `act()` takes in the host's input and hands it to the machine
  // now; it returns true when it handed anything over or has more on its
  // way (a key release due, a sequence not yet complete).
  template <class Wait, class Act>
  void Pace(pc::Machine& machine, Wait&& wait, Act&& act);

  // At a retrace, after the host has looked at the screen: whether what it
  // shows changed (or may have: a host that skipped looking says true).
  void Frame(pc::Machine& machine, bool changed);

  // Wall-clock time still to wait before virtual time `at` is due (<= 0:
  // due already).
  pc::Nanoseconds WallUntil(pc::Nanoseconds at) const;
  // Forgets any lag, as after the process was suspended.
  void Reanchor(pc::Nanoseconds virtual_now);
  // Puts everything still to come `ns` of wall time later: the time the
  // host was stopped or hidden, during which nothing ran.
  void Delay(pc::Nanoseconds ns) { wall_at_zero_ += ns; }

  bool behind() const { return idle_; }

  // Lag past which the pacer re-anchors instead of catching up.
  static constexpr pc::Nanoseconds kMaxLagNs = 250'000'000;

 private:
  // The stops of running ahead, from `now` on.
  void ScheduleAhead(pc::Machine& machine) const;
  // The first timer tick after `at`, and the last one at or before it (the
  // program starts at one, time 0).
  static pc::Nanoseconds NextTickNs(pc::Nanoseconds at);
  static pc::Nanoseconds TickAtOrBeforeNs(pc::Nanoseconds at);
  // How long after a tick the idle wait looks whether the program still
  // polls: long enough for a poll to see the tick's count.
  static constexpr pc::Nanoseconds kAfterTickNs = 20'000;

  pc::Nanoseconds slice_;
  Clock clock_;
  pc::Nanoseconds wall_at_zero_ = 0;  // wall time that virtual time 0 stands for
  bool idle_ = false;                 // pacing behind the wall clock
  bool busy_ = false;                 // input handed over since the last retrace
  pc::Nanoseconds idle_stop_ = 0;     // the next moment the idle wait acts at
  pc::Nanoseconds last_frame_at_ = 0;
};

template <class Wait, class Act>
void Pacer::Pace(pc::Machine& machine, Wait&& wait, Act&& act) {
  const pc::Nanoseconds now = machine.now();
  pc::Nanoseconds ahead = WallUntil(now);
  if (ahead < -kMaxLagNs) {
    Reanchor(now);
    ahead = 0;
  }
  if (idle_) {
    // The retraces on the way to the next stop find nothing to do.
    if (now < idle_stop_)
      return;
    // The moments just after the ticks are where a hold may end: is the
    // program still polling after the last of them?
    const bool still_polling = machine.keyboard_read_at() > TickAtOrBeforeNs(now - kAfterTickNs);
    const bool acted = act();
    if (!still_polling || acted) {
      busy_ = acted;
      idle_ = false;
      ScheduleAhead(machine);
      return;
    }
    const pc::Nanoseconds stop = NextTickNs(now - kAfterTickNs) + kAfterTickNs;
    wait(WallUntil(stop));
    // Ended early: run up to the present and hand the input over there.
    idle_stop_ = stop - std::max<pc::Nanoseconds>(WallUntil(stop), 0);
    machine.WakeAt(idle_stop_);
    return;
  }
  for (;;) {
    if (ahead > 0)
      wait(ahead);
    if (act())
      busy_ = true;
    ahead = WallUntil(now);
    if (ahead <= 0)
      break;
  }
  ScheduleAhead(machine);
}

}  // namespace hostkit
