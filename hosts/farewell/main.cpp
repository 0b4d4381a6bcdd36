/*
 * Turns the command line into a usage error (status 2), the help or version text, or a run of the
 * show whose result becomes the exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/common/command_line.h"
#include "hosts/common/quote.h"
#include "hosts/common/standard_fds.h"
#include "hosts/farewell/app.h"
#include "hosts/farewell/options.h"

// The options are the host's: the emulated program, like the original,
// takes no arguments.
int main(int argc, char** argv) {
  hostkit::OpenMissingStandardDescriptors();
  app::Options options;
  std::string error;
  if (!app::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, &error)) {
    const std::string lines =
        "farewell: " + hostkit::Printable(error) + "\n" + app::kTryHelp + "\n";
    std::fputs(lines.c_str(), stderr);
    return 2;
  }
  // Reading stops at whichever of --help and --version comes first, so the order of these two
  // tests decides nothing.
  if (options.help)
    return hostkit::PrintInformation("farewell", app::kHelpText);
  if (options.version)
    return hostkit::PrintInformation("farewell", app::VersionText());
  return app::Run(options);
}
