#include "hosts/farewell/app.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/common/quote.h"
#include "hosts/terminal/terminal.h"
#include "hosts/window/window.h"
#include "platform/machine.h"
#include "show/show.h"

namespace app {
namespace {

// Without any display the BIOS has no display-combination service: the
// show refuses, as on a machine without a VGA. Its line goes out even to a
// reader that has gone (EPIPE) or past the file-size limit (EFBIG): the
// show reports the failed write itself.
int RunWithoutDisplay() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  pc::FdSink out(STDOUT_FILENO);
  pc::MachineConfig config;
  config.display = {false, 0x00, 0x00};
  pc::Machine machine(config, out);
  return machine.Run(ShowMain).status;
}

}  // namespace

int Run() {
  // A setting that names nothing is refused whichever display is used.
  if (const auto error = terminal::PictureSettingError()) {
    const std::string line = "farewell: " + *error + "\n";
    std::fputs(line.c_str(), stderr);
    return 2;
  }
  const char* forced = std::getenv("FAREWELL_DISPLAY");
  const std::string_view choice = forced != nullptr ? forced : "";
  if (choice == "window") {
    if (auto status = window::Run())
      return *status;
    return RunWithoutDisplay();
  }
  if (choice == "terminal") {
    if (auto status = terminal::Run())
      return *status;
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
  if (auto status = window::Run())
    return *status;
  if (auto status = terminal::Run())
    return *status;
  return RunWithoutDisplay();
}

}  // namespace app
