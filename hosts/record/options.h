// options.h -- farewell-record's command line, read as GNU tools read
// theirs (getopt_long): --name=VALUE or --name VALUE, -- ends the options,
// no abbreviations, no operands.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace record {

struct Options {
  pc::MachineConfig config;
  std::vector<std::pair<pc::Nanoseconds, std::string>> pngs;  // screen at time -> file
  // The same at 4:3, 640x480, as the GIF draws it.
  std::vector<std::pair<pc::Nanoseconds, std::string>> pngs_4x3;
  std::string trace_path;
  std::string gif_path;   // the whole run as an animated GIF
  bool gif_loop = false;  // the GIF loops for ever
  // The run as the terminal host draws it, as an asciicast, at this size.
  std::string cast_path;
  int cast_columns = 80;
  int cast_rows = 25;
  bool cast_size_given = false;
  // The whole run as videos, each file's format by its extension.
  std::vector<std::string> video_paths;
  bool help = false;     // --help or -h: the usage, nothing run
  bool version = false;  // --version: the version, nothing run
};

// Reads the command line (without the program name). False with `error`
// set to one line naming the problem (user input in it quoted and escaped,
// without the program's name) on a bad option or value. --help and
// --version end the reading where they stand: what follows them is not
// looked at.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string* error);

// The names of the long options, without their dashes.
std::vector<std::string> LongOptionNames();

// What --help prints: the usage and one line for each option.
extern const char* const kHelpText;

// What --version prints: the program's name and version, and its licence.
std::string VersionText();

// The line after a message about bad use.
inline constexpr const char* kTryHelp = "Try 'farewell-record --help' for more information.";

}  // namespace record
