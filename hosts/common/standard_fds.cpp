#include "hosts/common/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace hostkit {

void OpenMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
      continue;
    // The lowest free number is taken, and those below are open by now, so
    // the descriptor opened is `fd` itself. It is left open across exec, as
    // a standard descriptor is.
    int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (opened < 0)
      opened = ::open("/", O_PATH | O_DIRECTORY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace hostkit
