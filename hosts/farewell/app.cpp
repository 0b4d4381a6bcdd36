#include "hosts/farewell/app.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/common/quote.h"
#include "hosts/common/signals.h"
#include "hosts/farewell/window_module.h"
#include "hosts/terminal/terminal.h"
#include "hosts/window/settings.h"
#include "platform/machine.h"
#include "show/show.h"

namespace app {
namespace {

// Without any display the BIOS has no display-combination service: the
// show refuses, as on a machine without a VGA. Its line goes out even to a
// reader that has gone (EPIPE) or past the file-size limit (EFBIG): the
// show reports the failed write itself.
int RunWithoutDisplay() {
  hostkit::IgnoreWriteSignals();
  pc::FdSink out(STDOUT_FILENO);
  pc::MachineConfig config;
  config.display = {false, 0x00, 0x00};
  pc::Machine machine(config, out);
  return machine.Run(ShowMain).status;
}

// The value of an environment variable, empty when it is not set.
std::string_view Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Why no window could be opened, as far as the environment tells, or why
// the window host could not be loaded (`load_error`, when not empty).
std::string WhyNoWindow(const std::string& load_error) {
  if (!load_error.empty())
    return hostkit::Printable(load_error);
  const std::string_view x11 = Env("DISPLAY");
  const std::string_view wayland = Env("WAYLAND_DISPLAY");
  const std::string_view driver = Env("SDL_VIDEODRIVER");
  std::string named;
  if (!x11.empty())
    named = "DISPLAY=" + hostkit::Quote(x11);
  if (!wayland.empty()) {
    named +=
        (named.empty() ? "WAYLAND_DISPLAY=" : " or WAYLAND_DISPLAY=") + hostkit::Quote(wayland);
    if (wayland[0] != '/' && Env("XDG_RUNTIME_DIR").empty())
      named += " (XDG_RUNTIME_DIR is not set)";
  }
  std::string why = named.empty() ? "DISPLAY and WAYLAND_DISPLAY are not set"
                                  : "no window could be opened on " + named;
  if (!driver.empty())
    why += " (with SDL_VIDEODRIVER=" + hostkit::Quote(driver) + ")";
  return why;
}

// A newcomer who gets the refusal without any picture is told why, in one
// line on standard error; the show's own lines stay on standard output.
void SayWhyNoPicture(std::string_view what, const std::string& why) {
  const std::string line = "farewell: " + std::string(what) + ": " + why +
                           "; run it on a desktop or in a terminal, or record the show with "
                           "farewell-record --gif=farewell.gif\n";
  std::fputs(line.c_str(), stderr);
}

constexpr const char* kNoTerminal = "there is no controlling terminal";

constexpr const char* kPictureVariable = "FAREWELL_TERMINAL_PICTURE";

}  // namespace

int Run(const Options& options) {
  // The options win over the environment; a setting that names nothing is
  // refused whichever display is used.
  const char* picture =
      !options.picture.empty() ? options.picture.c_str() : std::getenv(kPictureVariable);
  if (options.picture.empty()) {
    if (const auto error = terminal::PictureSettingError(picture)) {
      const std::string line = "farewell: " + *error + "\n";
      std::fputs(line.c_str(), stderr);
      return 2;
    }
  }
  const window::Settings window_settings{options.fullscreen};
  const std::string_view choice =
      !options.display.empty() ? std::string_view(options.display) : Env("FAREWELL_DISPLAY");
  std::string load_error;
  if (choice == "window") {
    if (auto status = RunWindow(window_settings, load_error))
      return *status;
    SayWhyNoPicture("no window", WhyNoWindow(load_error));
    return RunWithoutDisplay();
  }
  if (choice == "terminal") {
    if (auto status = terminal::Run(picture))
      return *status;
    SayWhyNoPicture("no terminal", kNoTerminal);
    return RunWithoutDisplay();
  }
  if (choice == "none")
    return RunWithoutDisplay();
  if (!choice.empty()) {
    const std::string line = "farewell: FAREWELL_DISPLAY=" + hostkit::Quote(choice) +
                             " names no display: use window, terminal or none\n";
    std::fputs(line.c_str(), stderr);
    return 2;
  }
  if (auto status = RunWindow(window_settings, load_error))
    return *status;
  // A display is named but the window host is broken: the show goes on in
  // the terminal, and one line says why there is no window.
  if (!load_error.empty()) {
    const std::string line = "farewell: no window: " + hostkit::Printable(load_error) + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (auto status = terminal::Run(picture))
    return *status;
  SayWhyNoPicture("no picture",
                  load_error.empty() ? WhyNoWindow("") + ", and " + kNoTerminal : kNoTerminal);
  return RunWithoutDisplay();
}

}  // namespace app
