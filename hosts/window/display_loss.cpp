// display_loss.cpp -- Xlib's error handlers while the window runs.
#include "hosts/window/display_loss.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <string>

namespace window {
namespace {

// The program's exit status once it has ended, while the window still
// shows its last screen and is taken down (-1 before).
int ended_with = -1;

// The handlers found, put back when the window is gone.
XIOErrorHandler found_connection = nullptr;
XErrorHandler found_request = nullptr;

// One line of the program's own on standard error, then the status that
// says what happened. The show's lines went out as they were written, and
// the window goes with the connection: nothing is left to put back. Once
// the program has ended, the window was all that was left of the show:
// its status stands.
[[noreturn]] void EndForLostDisplay(const std::string& what) {
  if (ended_with >= 0)
    ::_exit(ended_with);
  const std::string line = "farewell: " + what + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(kDisplayLostStatus);
}

[[noreturn]] int OnConnectionBroken(::Display* display) {
  std::string what = "lost the connection to the display server";
  if (const char* name = DisplayString(display); name != nullptr && *name != '\0')
    what += std::string(" ") + name;
  EndForLostDisplay(what);
}

[[noreturn]] int OnRequestFailed(::Display* display, XErrorEvent* event) {
  char text[256] = "";
  XGetErrorText(display, event->error_code, text, sizeof text);
  EndForLostDisplay(std::string("the display server failed a request: ") + text);
}

}  // namespace

void SetEndedWith(int status) {
  ended_with = status;
}

DisplayLossGuard::DisplayLossGuard() {
  found_connection = XSetIOErrorHandler(OnConnectionBroken);
  found_request = XSetErrorHandler(OnRequestFailed);
}

DisplayLossGuard::~DisplayLossGuard() {
  XSetErrorHandler(found_request);
  XSetIOErrorHandler(found_connection);
}

}  // namespace window
