#include "hosts/terminal/terminal.h"

namespace terminal {

// Not built yet: no terminal is ever available.
std::optional<int> Run() {
  return std::nullopt;
}

}  // namespace terminal
