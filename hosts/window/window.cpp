// window.cpp -- the show in a window: SDL's video opened, the host run,
// and everything borrowed given back.
#include "hosts/window/window.h"

#include <SDL2/SDL.h>
#include <signal.h>
#include <unistd.h>

#include "hosts/window/display_loss.h"
#include "hosts/window/video.h"
#include "hosts/window/window_host.h"
#include "platform/machine.h"
#include "show/show.h"

namespace window {
namespace {

void CountInterrupt(int /*sig*/) {
  interrupts_received = interrupts_received + 1;
}

// The signal dispositions the window changes, put back on the way out.
// SIGPIPE and SIGXFSZ are ignored: a write to standard output that a reader
// has left or that passes the file-size limit fails (EPIPE, EFBIG), and the
// show reports it itself.
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, &old_pipe_);
    ::sigaction(SIGXFSZ, &action, &old_file_size_);
  }
  ~SignalGuard() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
    ::sigaction(SIGXFSZ, &old_file_size_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_pipe_ {};
  struct sigaction old_file_size_ {};
};

}  // namespace

std::optional<int> Run(const Settings& settings) {
  // SDL would turn SIGINT into a quit event; the window handles it itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SetEndedWith(-1);
  DisplayLossGuard display_loss;  // given back once SDL is done
  Sdl sdl;
  if (!OpenWindow(sdl, settings.fullscreen))
    return std::nullopt;

  SignalGuard signals;
  interrupts_received = 0;
  pc::FdSink out(STDOUT_FILENO);
  pc::MachineConfig config;  // display code 08h: a VGA with a colour monitor
  WindowHost host(sdl);
  pc::Machine machine(config, out, nullptr, &host);
  host.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  SetEndedWith(result.status);
  host.Finish(machine);
  host.Linger(machine);
  return result.status;
}

}  // namespace window
