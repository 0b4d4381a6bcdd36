// signals.h -- the hosts' signal set-up, in one place (signals_blocked.h
// holds them off for a scope).
#pragma once

#include <signal.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace hostkit {

// SIGPIPE and SIGXFSZ ignored: a write to standard output that a reader
// has left or that passes the file-size limit fails (EPIPE, EFBIG), and the
// show reports it itself. They stay ignored to the end, for the show's
// last writes.
void IgnoreWriteSignals();

// Handlers installed for as long as this lives, each with an empty mask;
// the dispositions found are put back when it goes.
class SignalHandlers {
 public:
  struct Handler {
    int signal;
    void (*handler)(int);
    int flags = 0;  // SA_RESETHAND, say
  };
  explicit SignalHandlers(std::initializer_list<Handler> handlers);
  // One handler for all of `signals`.
  SignalHandlers(const int* signals, size_t count, void (*handler)(int), int flags = 0);
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

 private:
  void Install(const Handler& handler);

  std::vector<std::pair<int, struct sigaction>> found_;
};

}  // namespace hostkit
