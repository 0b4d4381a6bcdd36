// program_dir.h -- where the running program lies, to find the modules
// installed beside it.
#pragma once

#include <string>

namespace hostkit {

// The directory the program runs from, with its slash (empty when the
// system does not tell).
std::string ProgramDirectory();

}  // namespace hostkit
