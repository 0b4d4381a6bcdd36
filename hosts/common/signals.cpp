/*
 * Changes the process's signal dispositions, either outright or for the life of an object that
 * notes what each installation replaced.
 */
#include "hosts/common/signals.h"

namespace hostkit {

void IgnoreWriteSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

SignalHandlers::SignalHandlers(std::initializer_list<Handler> handlers) {
  found_.reserve(handlers.size());
  for (const Handler& handler : handlers)
    Install(handler);
}

SignalHandlers::SignalHandlers(const int* signals, size_t count, void (*handler)(int), int flags) {
  found_.reserve(count);
  for (size_t i = 0; i < count; ++i)
    Install({signals[i], handler, flags});
}

void SignalHandlers::Install(const Handler& handler) {
  struct sigaction action {};
  action.sa_handler = handler.handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = handler.flags;
  struct sigaction found {};
  ::sigaction(handler.signal, &action, &found);
  found_.emplace_back(handler.signal, found);
}

SignalHandlers::~SignalHandlers() {
  // Newest first: where a signal was given twice, its second entry holds the first handler, so
  // only this order ends at the disposition found before construction.
  for (size_t i = found_.size(); i-- > 0;)
    ::sigaction(found_[i].first, &found_[i].second, nullptr);
}

}  // namespace hostkit
