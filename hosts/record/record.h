// record.h -- farewell-record: the show on the emulated PC in virtual time,
// as fast as the machine allows, with its screen and events written out.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace record {

struct Options {
  pc::MachineConfig config;
  std::vector<std::pair<pc::Nanoseconds, std::string>> pngs;  // screen at time -> file
  std::string trace_path;
  std::string gif_path;  // the whole run as an animated GIF
  bool help = false;
};

// Reads the command line (without the program name). False with `error`
// set to one line on a bad option or value.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string* error);

// The whole tool: parse, run, write the files. Returns the exit status:
// the show's, or 2 for bad use.
int Run(int argc, char** argv);

inline constexpr int kUsageStatus = 2;

}  // namespace record
