#include "hosts/common/standard_fds.h"
#include "hosts/farewell/app.h"

// Like the original, the program never looks at its command line.
int main() {
  hostkit::OpenMissingStandardDescriptors();
  return app::Run();
}
