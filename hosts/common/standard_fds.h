// standard_fds.h -- standard input, output and error always there.
#pragma once

namespace hostkit {

// Gives each of descriptors 0, 1 and 2 that is not open a descriptor that
// cannot be written: the null device opened for reading only (or, without
// one, the root directory as a bare path). A program started with its
// standard output closed then finds every write to it failing with EBADF,
// instead of handing that number to the first file it opens, whose bytes
// would go where the show's lines should.
//
// Each program calls it first thing in main(), before it opens anything.
void OpenMissingStandardDescriptors();

}  // namespace hostkit
