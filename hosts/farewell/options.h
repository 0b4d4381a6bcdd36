// options.h -- farewell's command line, read as GNU tools read theirs
// (hostkit::ReadOptions): --name=VALUE or --name VALUE, -- ends the
// options, no abbreviations, no operands. The emulated program itself
// takes no arguments: these are the host's.
#pragma once

#include <string>
#include <vector>

namespace app {

struct Options {
  // --window or --terminal: FAREWELL_DISPLAY's value, which it wins over
  // (empty: as the environment says).
  std::string display;
  // --picture: FAREWELL_TERMINAL_PICTURE's value, which it wins over
  // (empty: as the environment says).
  std::string picture;
  bool fullscreen = false;  // --fullscreen: the window opens fullscreen
  bool help = false;        // --help or -h: the usage, nothing run
  bool version = false;     // --version: the version, nothing run
};

// Reads the command line (without the program name). False with `error`
// set to one line naming the problem (user input in it quoted and escaped,
// without the program's name). --help and --version end the reading where
// they stand.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string* error);

// The names of the long options, without their dashes.
std::vector<std::string> LongOptionNames();

// What --help prints: the usage and one line for each option.
extern const char* const kHelpText;

// What --version prints: the program's name and version, and its licence.
std::string VersionText();

// The line after a message about bad use.
inline constexpr const char* kTryHelp = "Try 'farewell --help' for more information.";

}  // namespace app
