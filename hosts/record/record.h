// record.h -- farewell-record: the show on the emulated PC in virtual time,
// as fast as the machine allows, with its screen and events written out.
#pragma once

#include "hosts/record/options.h"

namespace record {

// The whole tool: parse, run, write the files. Returns the exit status:
// the show's, 2 for bad use or a file that cannot be written, 3 when the
// run reached the machine's time limit.
int Run(int argc, char** argv);

inline constexpr int kUsageStatus = 2;
inline constexpr int kTimeLimitStatus = 3;

}  // namespace record
