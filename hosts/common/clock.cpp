/*
 * Reads the monotonic clock and converts nanosecond counts to the seconds and remainder that
 * system calls take.
 */
#include "hosts/common/clock.h"

#include <cerrno>

namespace hostkit {

pc::timing::Nanoseconds MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<pc::timing::Nanoseconds>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepNs(pc::timing::Nanoseconds ns) {
  if (ns <= 0)
    return;
  timespec ts = Timespec(ns);
  // nanosleep writes the time left back into ts, so a retry sleeps only the remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

timespec Timespec(pc::timing::Nanoseconds ns) {
  if (ns < 0)
    ns = 0;
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace hostkit
