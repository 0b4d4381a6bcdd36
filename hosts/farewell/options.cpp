/*
 * Reads the program's command line into an Options and holds the texts for --help and --version.
 * One table of long options serves both the parser and the list of names, and a callback given to
 * the shared reader stores each option as it is met. The callback also refuses conflicting
 * displays and unknown picture names, so app::Run gets only values it can act on.
 */
#include "hosts/farewell/options.h"

#include <getopt.h>

#include "hosts/common/command_line.h"
#include "hosts/common/quote.h"

#ifndef FAREWELL_VERSION
#error "the build sets FAREWELL_VERSION from the project's version"
#endif

namespace app {

const char* const kHelpText =
    "Usage: farewell [OPTION]...\n"
    "Play the farewell screen of a PC with a VGA adapter in real time, on an\n"
    "emulated PC: in a window where a display server answers, else in the\n"
    "terminal it was started from. Standard output and exit status are the\n"
    "show's.\n"
    "\n"
    "      --window             play in a window, or refuse without one\n"
    "                           (as FAREWELL_DISPLAY=window)\n"
    "      --terminal           play in the terminal, or refuse without one\n"
    "                           (as FAREWELL_DISPLAY=terminal)\n"
    "      --fullscreen         open the window fullscreen\n"
    "      --picture=kitty|sixel|blocks\n"
    "                           the terminal's picture: kitty graphics, sixel\n"
    "                           graphics or half-block characters (as\n"
    "                           FAREWELL_TERMINAL_PICTURE)\n"
    "  -h, --help               print this help and exit\n"
    "      --version            print the version and exit\n"
    "\n"
    "An option wins over the environment variable named beside it.\n"
    "Keys: Esc during either hold goes straight to the farewell; Ctrl+C is a\n"
    "console break. In the window Alt+Enter toggles fullscreen and Ctrl+F5\n"
    "saves a screenshot.\n"
    "\n"
    "Exit status: the show's (0 after the farewell, 1 on refusal, 255 on a\n"
    "console break, the error number of a failed write); 2 for bad use; 3\n"
    "when the display was lost during the show.\n"
    "\n"
    "Full documentation: man 6 farewell\n";

std::string VersionText() {
  // The version is joined to its neighbours as adjacent literals, so FAREWELL_VERSION has to be
  // defined as a quoted string.
  return "farewell " FAREWELL_VERSION
         "\n"
         "Copyright (c) 2026 The farewell developers\n"
         "License MIT <https://opensource.org/licenses/MIT>: free to use, change and\n"
         "share, with no warranty.\n";
}

namespace {

// Options without a short form are numbered from 256, above any character code, so they cannot be
// taken for a letter; --help shares 'h' with -h.
enum OptionId : int {
  kHelp = 'h',
  kWindow = 256,
  kTerminal,
  kFullscreen,
  kPicture,
  kVersion,
};

// A null third field makes getopt_long return the id in the fourth, and the zeroed entry ends the
// table.
constexpr option kLongOptions[] = {
    {"window", no_argument, nullptr, kWindow},
    {"terminal", no_argument, nullptr, kTerminal},
    {"fullscreen", no_argument, nullptr, kFullscreen},
    {"picture", required_argument, nullptr, kPicture},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

std::vector<std::string> LongOptionNames() {
  return hostkit::LongOptionNames(kLongOptions);
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string* error) {
  using hostkit::OptionTaken;
  const auto take = [&options](int id, std::string_view value, std::string* why) {
    switch (id) {
      case kHelp:
        options.help = true;
        // Stopping here leaves later arguments unread, but a bad option placed before --help is
        // still an error.
        return OptionTaken::kStop;
      case kVersion:
        options.version = true;
        return OptionTaken::kStop;
      case kWindow:
      case kTerminal: {
        const std::string display = id == kWindow ? "window" : "terminal";
        // Repeating the same option is harmless: after --window, a second --window matches the
        // stored "window", while --terminal does not and is refused.
        if (!options.display.empty() && options.display != display) {
          *why = "options '--window' and '--terminal' ask for two displays: give one";
          return OptionTaken::kError;
        }
        options.display = display;
        return OptionTaken::kNext;
      }
      case kFullscreen:
        options.fullscreen = true;
        return OptionTaken::kNext;
      case kPicture:
        // Checked here because app::Run validates the picture only when it comes from the
        // environment. An empty value is refused too, since an empty picture means the option was
        // not given.
        if (value != "kitty" && value != "sixel" && value != "blocks") {
          *why =
              "bad value " + hostkit::Quote(value) + " for --picture (want kitty, sixel or blocks)";
          return OptionTaken::kError;
        }
        // The last one wins: --picture=kitty --picture=sixel leaves "sixel".
        options.picture = std::string(value);
        return OptionTaken::kNext;
      default:
        *why = "unknown option";
        return OptionTaken::kError;
    }
  };
  return hostkit::ReadOptions("farewell", args, kLongOptions, "h", take, error);
}

}  // namespace app
