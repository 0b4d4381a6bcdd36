#include "hosts/window/window.h"

namespace window {

// Not built yet: no window is ever available.
std::optional<int> Run() {
  return std::nullopt;
}

}  // namespace window
