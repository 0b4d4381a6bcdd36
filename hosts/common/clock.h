// clock.h -- the wall clock the real-time hosts pace by: CLOCK_MONOTONIC.
#pragma once

#include <time.h>

#include "platform/timing.h"

namespace hostkit {

// Now, in nanoseconds. Async-signal-safe (clock_gettime).
pc::timing::Nanoseconds MonotonicNs();

// Sleeps `ns` (nothing for ns <= 0), the whole of it through signals.
void SleepNs(pc::timing::Nanoseconds ns);

// `ns` (0 for ns < 0) as a timespec, for poll and its kin.
timespec Timespec(pc::timing::Nanoseconds ns);

}  // namespace hostkit
