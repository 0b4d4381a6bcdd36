// window.cpp -- the show in a window: SDL's video opened, the host run,
// and everything borrowed given back.
#include "hosts/window/window.h"

#include <SDL2/SDL.h>
#include <signal.h>
#include <unistd.h>

#include "hosts/common/signals.h"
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

}  // namespace

std::optional<int> Run(const Settings& settings) {
  // SDL would turn SIGINT into a quit event; the window handles it itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SetEndedWith(-1);
  DisplayLossGuard display_loss;  // given back once SDL is done
  Sdl sdl;
  if (!OpenWindow(sdl, settings.fullscreen))
    return std::nullopt;

  // SIGINT counted; the earlier handler put back on the way out.
  const hostkit::SignalHandlers signals({{SIGINT, CountInterrupt}});
  hostkit::IgnoreWriteSignals();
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
