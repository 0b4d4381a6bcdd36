// signals_blocked.h -- signals held off for a scope.
#pragma once

#include <signal.h>

#include <span>

namespace hostkit {

// Blocks the signals of `first` and `second` for as long as it lives, then
// puts back the mask it found: a handler that these signals run never sees
// a state changed halfway (a list of temporary files, the terminal's
// restore string, a file being put in place).
class SignalsBlocked {
 public:
  explicit SignalsBlocked(std::span<const int> first, std::span<const int> second = {}) {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : first)
      sigaddset(&set, s);
    for (const int s : second)
      sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace hostkit
