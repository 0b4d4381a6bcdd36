// settings.h -- what the user asks of the window (farewell's options).
#pragma once

namespace window {

struct Settings {
  bool fullscreen = false;  // the window opens fullscreen (--fullscreen)
};

}  // namespace window
