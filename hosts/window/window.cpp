#include "hosts/window/window.h"

#include <SDL2/SDL.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/common/display_servers.h"
#include "hosts/common/pacer.h"
#include "hosts/common/quote.h"
#include "hosts/common/screen_watch.h"
#include "hosts/window/keys.h"
#include "hosts/window/layout.h"
#include "hosts/window/screenshot.h"
#include "platform/machine.h"
#include "platform/palettes.h"
#include "platform/screen.h"
#include "show/show.h"

// Last: Xlib's macros would clash with the names above.
#include <SDL2/SDL_syswm.h>
#include <poll.h>
#include <wayland-client.h>

namespace window {
namespace {

constexpr int kDefaultWidth = 960;
constexpr int kDefaultHeight = 720;

// SIGINT (Ctrl+C in the terminal the window was started from) is a console
// break; the handler only counts, the machine's callbacks pass it on.
volatile sig_atomic_t interrupts_received = 0;

void CountInterrupt(int /*sig*/) {
  interrupts_received = interrupts_received + 1;
}

// The signal dispositions the window changes, put back on the way out.
// SIGPIPE and SIGXFSZ are ignored: a write to standard output that a reader
// has left or that passes the file-size limit fails (EPIPE, EFBIG), and the
// show reports it itself.
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, &old_pipe_);
    ::sigaction(SIGXFSZ, &action, &old_file_size_);
  }
  ~SignalGuard() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
    ::sigaction(SIGXFSZ, &old_file_size_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_pipe_ {};
  struct sigaction old_file_size_ {};
};

// What the program ends with when the window's display is lost during the
// show: its server ends, closes the window's connection (as xkill does), or
// fails a request (another program destroyed the window).
constexpr int kDisplayLostStatus = 3;

// The program's exit status once it has ended, while the window still
// shows its last screen and is taken down (-1 before).
int ended_with = -1;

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

// Xlib's handlers would print lines of Xlib's own and end the process with
// status 1, the refusal's.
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

// Both handlers, while the window runs, put back when it is gone. Set
// before SDL reaches the server: SDL's own handler of failed requests
// hands them on to the one it found.
class DisplayLossGuard {
 public:
  DisplayLossGuard()
      : connection_(XSetIOErrorHandler(OnConnectionBroken)),
        request_(XSetErrorHandler(OnRequestFailed)) {}
  ~DisplayLossGuard() {
    XSetErrorHandler(request_);
    XSetIOErrorHandler(connection_);
  }
  DisplayLossGuard(const DisplayLossGuard&) = delete;
  DisplayLossGuard& operator=(const DisplayLossGuard&) = delete;

 private:
  XIOErrorHandler connection_;
  XErrorHandler request_;
};

// SDL's drivers that show nothing anywhere: no display at all.
bool ShowsNothing(const char* driver) {
  for (const char* blind : {"dummy", "evdev", "offscreen"}) {
    if (driver != nullptr && SDL_strcasecmp(driver, blind) == 0)
      return true;
  }
  return false;
}

// Whether the Wayland compositor WAYLAND_DISPLAY names is there and offers
// a seat. SDL 2.26 dereferences the missing seat of a compositor that has
// none (weston's headless backend) inside SDL_Init and the process dies of
// SIGSEGV: such a compositor is no display for the window.
bool WaylandCompositorHasSeat() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr)
    return false;
  bool seat = false;
  static const wl_registry_listener kListener = {
      [](void* data, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface,
         uint32_t /*version*/) {
        if (std::strcmp(interface, wl_seat_interface.name) == 0)
          *static_cast<bool*>(data) = true;
      },
      [](void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {},
  };
  wl_registry* registry = wl_display_get_registry(display);
  if (registry != nullptr) {
    wl_registry_add_listener(registry, &kListener, &seat);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
  }
  wl_display_disconnect(display);
  return seat;
}

// The PC's keyboard takes key presses, not text, so the X input method SDL
// opens on X11 needs no compose table: reading the locale's (half a
// megabyte for UTF-8) would cost more processor time than a whole hold.
// XCOMPOSEFILE=/dev/null skips it there; under Wayland xkbcommon would
// instead complain on standard error that /dev/null is no compose file, so
// for every other driver the variable stays as the user set it.
class ComposeTable {
 public:
  ComposeTable() {
    if (const char* value = std::getenv("XCOMPOSEFILE"))
      user_ = value;
  }
  void SkipFor(bool x11) {
    if (x11)
      ::setenv("XCOMPOSEFILE", "/dev/null", 1);
    else if (user_)
      ::setenv("XCOMPOSEFILE", user_->c_str(), 1);
    else
      ::unsetenv("XCOMPOSEFILE");
  }

 private:
  std::optional<std::string> user_;
};

// Everything the window borrows from SDL, given back in reverse order.
struct Sdl {
  SDL_Window* window = nullptr;
  bool initialised = false;

  Sdl() = default;
  Sdl(const Sdl&) = delete;
  Sdl& operator=(const Sdl&) = delete;
  ~Sdl() {
    if (window != nullptr)
      SDL_DestroyWindow(window);
    if (initialised)
      SDL_Quit();
  }
};

class WindowHost final : public pc::Host {
 public:
  explicit WindowHost(Sdl& sdl) : sdl_(sdl) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl_.window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
      x_display_ = info.info.x11.display;
  }

  // The window's first present (its pixels set up, the bars drawn) is
  // done before pacing starts, so that its cost is not taken for lag. It
  // is black: a monitor shows nothing of the machine before its first
  // frame, and by then the program has set its own mode.
  void Start(pc::Machine& machine) {
    frame_.width = pc::kScreenWidth;
    frame_.height = pc::kScreenHeight;
    frame_.pixels.assign(static_cast<size_t>(frame_.width * frame_.height), 0);
    Present(Area{}, true);
    pacer_.Start(machine);
  }

  // Each retrace: the monitor takes up a new frame, on time.
  void OnRetrace(pc::Machine& machine) override {
    Pace(machine);
    pacer_.Frame(machine, Show(machine));
  }

  void OnModeSet(pc::Machine& machine) override { Pace(machine); }

  void OnWake(pc::Machine& machine) override { Pace(machine); }

  // The screen as the program left it.
  void Finish(const pc::Machine& machine) { Show(machine); }

  // After the program, the window keeps the screen it left (the DOS screen
  // with the farewell and the prompt) for kLingerNs, or until a key, a
  // click or closing the window, as programs with an exit screen do. Not
  // after a console break: the user asked the show to stop. Ctrl+F5 saves
  // a screenshot of it, and modifier keys alone do not end it.
  void Linger(const pc::Machine& machine) {
    if (break_sent_ || interrupts_received != interrupts_seen_)
      return;
    const int64_t until = hostkit::Pacer::MonotonicNs() + kLingerNs;
    for (;;) {
      const int64_t left = until - hostkit::Pacer::MonotonicNs();
      if (left <= 0 || interrupts_received != interrupts_seen_)
        return;
      // Short waits, so that SIGINT is seen soon too.
      SDL_Event event;
      const int wait_ms = static_cast<int>(std::min<int64_t>(left / 1'000'000 + 1, 50));
      if (SDL_WaitEventTimeout(&event, wait_ms) != 1)
        continue;
      switch (event.type) {
        case SDL_QUIT:
        case SDL_MOUSEBUTTONDOWN:
          return;
        case SDL_KEYDOWN:
          if (event.key.repeat != 0 || (event.key.keysym.scancode >= SDL_SCANCODE_LCTRL &&
                                        event.key.keysym.scancode <= SDL_SCANCODE_RGUI))
            break;  // a key held down since the show, or Ctrl on its way to Ctrl+F5
          if ((event.key.keysym.mod & KMOD_CTRL) != 0 &&
              event.key.keysym.scancode == SDL_SCANCODE_F5) {
            TakeScreenshot();  // the end screen too, and it stays
            break;
          }
          return;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
              event.window.event == SDL_WINDOWEVENT_EXPOSED ||
              event.window.event == SDL_WINDOWEVENT_RESTORED) {
            dirty_ = true;
            Show(machine);
          }
          break;
        default:
          break;
      }
    }
  }

 private:
  void Pace(pc::Machine& machine) {
    quiet_wait_ = false;
    pacer_.Pace(
        machine, [this](pc::Nanoseconds ns) { Wait(ns); },
        [this, &machine] { return HandleEvents(machine); });
  }

  // Waits for up to `ns`, returning at once when an event comes (it stays
  // queued for HandleEvents). SDL waits in whole milliseconds; what is left
  // below one is slept.
  void Wait(pc::Nanoseconds ns) {
    if (x_display_ != nullptr) {
      WaitOnX(ns);
      return;
    }
    const pc::Nanoseconds due = pc::Nanoseconds{hostkit::Pacer::MonotonicNs()} + ns;
    for (;;) {
      const pc::Nanoseconds left = due - hostkit::Pacer::MonotonicNs();
      if (left <= 0)
        return;
      if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
        return;
      if (left < 1'000'000) {
        hostkit::Pacer::SleepNs(left);
        return;
      }
      if (SDL_WaitEventTimeout(nullptr, static_cast<int>(left / 1'000'000)) == 1)
        return;
      if (interrupts_received != interrupts_seen_)
        return;
    }
  }

  // On X: one wait on the server's connection for both the time and the
  // input, so that a wait costs a single call to the kernel.
  void WaitOnX(pc::Nanoseconds ns) {
    if (ns <= 0 || XEventsQueued(x_display_, QueuedAlready) > 0 ||
        SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
      return;
    pollfd connection{ConnectionNumber(x_display_), POLLIN, 0};
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    quiet_wait_ = ::ppoll(&connection, 1, &timeout, nullptr) == 0;
  }

  // Hands the events that came to the machine; true when any of them
  // reached it.
  bool HandleEvents(pc::Machine& machine) {
    bool handed = false;
    while (interrupts_received != interrupts_seen_) {
      interrupts_seen_ = interrupts_received;
      SendBreak(machine);
      handed = true;
    }
    // After a wait on the server that ran out with nothing to read, SDL
    // has nothing to hand over either: most retraces of a fade.
    if (!quiet_wait_) {
      SDL_Event event;
      while (SDL_PollEvent(&event) == 1)
        handed = Handle(machine, event) || handed;
    }
    quiet_wait_ = false;
    SendDueReleases(machine);
    return handed || !releases_.empty();
  }

  // Releases held back (see Key), once their time has come.
  void SendDueReleases(pc::Machine& machine) {
    size_t kept = 0;
    for (const auto& release : releases_) {
      if (release.first > machine.now())
        releases_[kept++] = release;
      else
        machine.SendKey(release.second);
    }
    releases_.resize(kept);
  }

  // True when the event reached the machine or needs the window drawn.
  bool Handle(pc::Machine& machine, const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        // Closing the window is a console break.
        SendBreak(machine);
        return true;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED) {
          dirty_ = true;
          return true;
        }
        return false;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        Key(machine, event.key);
        return true;
      default:
        return false;
    }
  }

  void Key(pc::Machine& machine, const SDL_KeyboardEvent& key) {
    const bool pressed = key.type == SDL_KEYDOWN;
    const SDL_Scancode code = key.keysym.scancode;
    const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    if (alt && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) {
      // Alt+Enter belongs to the window, not to the PC.
      if (pressed && key.repeat == 0)
        ToggleFullscreen();
      return;
    }
    if (ctrl && code == SDL_SCANCODE_F5) {
      // Ctrl+F5, the screenshot, belongs to the window too, press and
      // release (whenever Ctrl is let go).
      if (pressed && key.repeat == 0)
        TakeScreenshot();
      screenshot_key_down_ = pressed;
      return;
    }
    if (!pressed && code == SDL_SCANCODE_F5 && screenshot_key_down_) {
      screenshot_key_down_ = false;
      return;
    }
    if (ctrl && code == SDL_SCANCODE_PAUSE) {
      // Ctrl+Break: the keyboard's own sequence on the press (nothing on
      // the release), then the break.
      if (!pressed)
        return;
      for (const uint8_t c : std::initializer_list<uint8_t>{0xE0, 0x46, 0xE0, 0xC6})
        machine.SendKey(c);
      SendBreak(machine);
      return;
    }
    // A key let go at the very moment it went down (both reached the
    // window together, as a quick tap often does) stays down a short
    // while, as any real key press does: otherwise the PC would see only
    // its release.
    const size_t key_index = static_cast<size_t>(code);
    if (pressed && key_index < pressed_at_.size()) {
      pressed_at_[key_index] = machine.now();
    } else if (!pressed && key_index < pressed_at_.size() &&
               pressed_at_[key_index] == machine.now()) {
      for (uint8_t c : ScanCodes(code, pressed))
        releases_.emplace_back(machine.now() + kShortestHoldNs, c);
      return;
    }
    for (uint8_t c : ScanCodes(code, pressed))
      machine.SendKey(c);
    if (pressed && ctrl && code == SDL_SCANCODE_C)
      SendBreak(machine);
  }

  void SendBreak(pc::Machine& machine) {
    break_sent_ = true;
    machine.SendBreak();
  }

  // The picture the window shows, its 4:3 rectangle without the bars, as
  // a PNG in the pictures folder; one line on standard error says where.
  void TakeScreenshot() {
    std::string error;
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_.window);
    // The screen last presented, as Present lays it out.
    const int shown_width = indexed_shown_ ? indexed_.width() : frame_.width;
    const int shown_height = indexed_shown_ ? indexed_.height() : frame_.height;
    const Layout layout = surface != nullptr
                              ? ComputeLayout(surface->w, surface->h, shown_width, shown_height)
                              : Layout{};
    std::vector<uint8_t> rgb;
    if (layout.width > 0 && layout.height > 0 &&
        (!SDL_MUSTLOCK(surface) || SDL_LockSurface(surface) == 0)) {
      rgb.resize(static_cast<size_t>(layout.width) * static_cast<size_t>(layout.height) * 3);
      const uint8_t* origin = static_cast<const uint8_t*>(surface->pixels) +
                              static_cast<size_t>(layout.y) * static_cast<size_t>(surface->pitch) +
                              static_cast<size_t>(layout.x) * surface->format->BytesPerPixel;
      if (SDL_ConvertPixels(layout.width, layout.height, surface->format->format, origin,
                            surface->pitch, SDL_PIXELFORMAT_RGB24, rgb.data(),
                            layout.width * 3) != 0)
        rgb.clear();
      if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    }
    const std::string dir = PicturesDir([](const char* name) { return std::getenv(name); });
    const std::string path =
        SaveScreenshot(dir, std::time(nullptr), layout.width, layout.height, rgb, &error);
    std::string line = path.empty() ? "farewell: could not save a screenshot: " + error
                                    : "farewell: screenshot saved as " + path;
    line = hostkit::Printable(line) + "\n";
    std::fputs(line.c_str(), stderr);
  }

  void ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(sdl_.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(sdl_.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    dirty_ = true;
  }

  // Presents the screen when what the monitor shows may differ from the
  // frame last presented, or the window needs drawing again. True when it
  // may have.
  bool Show(const pc::Machine& machine) {
    const bool all = dirty_;
    if (all)
      watch_.Forget();
    if (!watch_.Changed(machine))
      return false;
    dirty_ = false;
    if (machine.mode() == pc::kModeGraphics) {
      // Mode 13h: straight from video memory through the DAC, only the
      // pixels whose colour changed drawn again.
      if (all || !indexed_shown_)
        indexed_.Forget();
      const Area changed = indexed_.Take(machine.video().data(), Colours(machine), pc::kScreenWidth,
                                         pc::kScreenHeight);
      indexed_shown_ = true;
      frame_.width = 0;  // frame_ no longer holds what the window shows
      if (!changed.empty())
        Present(changed, all);
      return true;
    }
    indexed_shown_ = false;
    std::swap(frame_, previous_);
    Draw(machine);
    // The part that changed since the last frame presented.
    Area changed;
    if (!all && frame_.width == previous_.width && frame_.height == previous_.height) {
      changed = Changes();
      if (changed.empty())
        return true;  // nothing visible changed
    }
    Present(changed, all);
    return true;
  }

  // The smallest rectangle of frame_ that holds every pixel that differs
  // from previous_ (empty when none does).
  Area Changes() const {
    const size_t width = static_cast<size_t>(frame_.width);
    return BoundingBox(frame_.width, frame_.height, [&](int y, int x) {
      const size_t i = static_cast<size_t>(y) * width + static_cast<size_t>(x);
      return frame_.pixels[i] != previous_.pixels[i];
    });
  }

  // The text screen into frame_, as the recorder draws it.
  void Draw(const pc::Machine& machine) {
    pc::RenderScreen(machine, text_);
    frame_.width = text_.width;
    frame_.height = text_.height;
    frame_.pixels.resize(static_cast<size_t>(frame_.width * frame_.height));
    for (size_t i = 0; i < frame_.pixels.size(); ++i) {
      const uint8_t* p = &text_.pixels[i * 3];
      frame_.pixels[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  }

  // The DAC's colours as the window's pixels.
  static std::array<uint32_t, 256> Colours(const pc::Machine& machine) {
    std::array<uint32_t, 256> colours;
    const auto& dac = machine.dac();
    for (size_t i = 0; i < colours.size(); ++i) {
      colours[i] = (uint32_t{pc::Level6To8(dac[i][0])} << 16) |
                   (uint32_t{pc::Level6To8(dac[i][1])} << 8) | pc::Level6To8(dac[i][2]);
    }
    return colours;
  }

  // Both steps of the scaling are done here, straight into the window's
  // own pixels: no renderer is involved, which keeps presenting cheap on a
  // display without a graphics processor too.
  void Present(Area changed, bool all) {
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_.window);
    const int in_width = indexed_shown_ ? indexed_.width() : frame_.width;
    const int in_height = indexed_shown_ ? indexed_.height() : frame_.height;
    const Layout layout =
        surface != nullptr ? ComputeLayout(surface->w, surface->h, in_width, in_height) : Layout{};
    if (layout.width <= 0 || layout.height <= 0 ||
        (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)) {
      dirty_ = true;  // all of it once the window can take it
      return;
    }
    const size_t width = static_cast<size_t>(layout.width);
    const bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
                        surface->format->Gmask == 0x00FF00 && surface->format->Bmask == 0x0000FF;
    // The bars, once for each surface and layout; then the screen between
    // them.
    if (surface != bars_surface_ || surface->w != bars_width_ || surface->h != bars_height_ ||
        layout.x != bars_layout_.x || layout.y != bars_layout_.y ||
        layout.width != bars_layout_.width || layout.height != bars_layout_.height) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      all = true;
      bars_surface_ = surface;
      bars_width_ = surface->w;
      bars_height_ = surface->h;
      bars_layout_ = layout;
    }
    if (all)
      changed = Area{};
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    Area written;
    if (direct) {
      uint32_t* origin = reinterpret_cast<uint32_t*>(
          pixels + static_cast<size_t>(layout.y) * static_cast<size_t>(surface->pitch) +
          static_cast<size_t>(layout.x) * 4);
      written = Scale(layout, origin, static_cast<size_t>(surface->pitch) / 4, changed);
    } else {
      scaled_.resize(width * static_cast<size_t>(layout.height));
      written = Scale(layout, scaled_.data(), width, changed);
      uint8_t* origin =
          pixels +
          static_cast<size_t>(layout.y + written.top) * static_cast<size_t>(surface->pitch) +
          static_cast<size_t>(layout.x + written.left) * surface->format->BytesPerPixel;
      if (!written.empty()) {
        SDL_ConvertPixels(
            written.right - written.left, written.bottom - written.top, SDL_PIXELFORMAT_RGB888,
            &scaled_[width * static_cast<size_t>(written.top) + static_cast<size_t>(written.left)],
            layout.width * 4, surface->format->format, origin, surface->pitch);
      }
    }
    if (SDL_MUSTLOCK(surface))
      SDL_UnlockSurface(surface);
    if (all) {
      SDL_UpdateWindowSurface(sdl_.window);
    } else if (!written.empty()) {
      const SDL_Rect rect{layout.x + written.left, layout.y + written.top,
                          written.right - written.left, written.bottom - written.top};
      SDL_UpdateWindowSurfaceRects(sdl_.window, &rect, 1);
    }
  }

  Area Scale(const Layout& layout, uint32_t* out, size_t pitch, Area changed) {
    if (indexed_shown_)
      return scaler_.Scale(indexed_, layout, out, pitch, changed);
    return scaler_.Scale(frame_.pixels.data(), frame_.width, frame_.height, layout, out, pitch,
                         changed);
  }

  Sdl& sdl_;
  ::Display* x_display_ = nullptr;  // the X server's connection, on X
  hostkit::Pacer pacer_;
  Frame frame_;     // the text screen last presented
  Frame previous_;  // the one before
  // Mode 13h as last presented, and whether the window shows it.
  IndexedRows indexed_;
  bool indexed_shown_ = false;
  pc::RgbImage text_;  // text mode, as drawn
  const SDL_Surface* bars_surface_ = nullptr;
  int bars_width_ = 0;
  int bars_height_ = 0;
  Layout bars_layout_;
  hostkit::ScreenWatch watch_;
  bool dirty_ = true;
  Scaler scaler_;
  std::vector<uint32_t> scaled_;
  sig_atomic_t interrupts_seen_ = 0;
  bool quiet_wait_ = false;           // the last wait on X ran out with nothing to read
  bool screenshot_key_down_ = false;  // F5 went down with Ctrl: its release is ours too
  // The virtual time each key last went down, and the releases held back.
  std::array<pc::Nanoseconds, SDL_NUM_SCANCODES> pressed_at_ = MakeNeverPressed();
  std::vector<std::pair<pc::Nanoseconds, uint8_t>> releases_;

  static std::array<pc::Nanoseconds, SDL_NUM_SCANCODES> MakeNeverPressed() {
    std::array<pc::Nanoseconds, SDL_NUM_SCANCODES> times;
    times.fill(-1);
    return times;
  }
  // How long a key let go as it went down stays down.
  static constexpr pc::Nanoseconds kShortestHoldNs = 20'000'000;
  // How long the screen the program left stays, at the most.
  static constexpr int64_t kLingerNs = 3'000'000'000;
  bool break_sent_ = false;  // a console break went to the machine
};

}  // namespace

std::optional<int> Run() {
  // SDL would turn SIGINT into a quit event; the window handles it itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ended_with = -1;
  DisplayLossGuard display_loss;  // given back once SDL is done
  Sdl sdl;
  ComposeTable compose;
  // A driver the user names in SDL_VIDEODRIVER is taken as it is, unless it
  // shows nothing (ShowsNothing).
  for (const char* driver : hostkit::DisplayServerDrivers()) {
    if (driver != nullptr)
      SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    const char* chosen = driver != nullptr ? driver : std::getenv("SDL_VIDEODRIVER");
    if (chosen != nullptr && SDL_strcasecmp(chosen, "wayland") == 0 && !WaylandCompositorHasSeat())
      continue;
    compose.SkipFor(chosen != nullptr && SDL_strcasecmp(chosen, "x11") == 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
      continue;
    if (!ShowsNothing(SDL_GetCurrentVideoDriver())) {
      sdl.initialised = true;
      break;
    }
    SDL_Quit();
  }
  if (!sdl.initialised)
    return std::nullopt;
  // On X the window's pixels go to the server as they are (shared memory)
  // rather than through OpenGL, which without a graphics processor costs
  // far more; elsewhere SDL chooses.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver != nullptr && std::string_view(driver) == "x11") {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  sdl.window =
      SDL_CreateWindow("farewell", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kDefaultWidth,
                       kDefaultHeight, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (sdl.window == nullptr)
    return std::nullopt;
  if (SDL_GetWindowSurface(sdl.window) == nullptr)
    return std::nullopt;

  SignalGuard signals;
  interrupts_received = 0;
  pc::FdSink out(STDOUT_FILENO);
  pc::MachineConfig config;  // display code 08h: a VGA with a colour monitor
  WindowHost host(sdl);
  pc::Machine machine(config, out, nullptr, &host);
  host.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  ended_with = result.status;
  host.Finish(machine);
  host.Linger(machine);
  return result.status;
}

}  // namespace window
