/*
 * Runs the recorder and exits with its result.
 */
#include "hosts/common/standard_fds.h"
#include "hosts/record/record.h"

int main(int argc, char** argv) {
  // Comes first, lest a file opened later become descriptor 0, 1 or 2.
  hostkit::OpenMissingStandardDescriptors();
  return record::Run(argc, argv);
}
