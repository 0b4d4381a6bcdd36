#include "hosts/window/window.h"

#include <SDL2/SDL.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/common/pacer.h"
#include "hosts/common/screen_watch.h"
#include "hosts/window/layout.h"
#include "platform/machine.h"
#include "platform/palettes.h"
#include "platform/screen.h"
#include "show/show.h"

// Last: Xlib's macros would clash with the names above.
#include <SDL2/SDL_syswm.h>
#include <poll.h>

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
class SignalGuard {
 public:
  SignalGuard() {
    struct sigaction action {};
    action.sa_handler = CountInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, &old_pipe_);
  }
  ~SignalGuard() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGPIPE, &old_pipe_, nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_pipe_ {};
};

// The video drivers that reach a display server, where one is named. SDL
// would otherwise fall back on drivers that show nothing on a desktop (the
// console's framebuffer, an offscreen one). A driver the user names in
// SDL_VIDEODRIVER is taken as it is.
std::vector<const char*> DisplayServerDrivers() {
  std::vector<const char*> drivers;
  const auto named = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (named("SDL_VIDEODRIVER")) {
    drivers.push_back(nullptr);  // SDL's own choice, which follows the variable
    return drivers;
  }
  if (named("DISPLAY"))
    drivers.push_back("x11");
  if (named("WAYLAND_DISPLAY"))
    drivers.push_back("wayland");
  return drivers;
}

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
  // done before pacing starts, so that its cost is not taken for lag.
  void Start(pc::Machine& machine) {
    Show(machine);
    pacer_.Start(machine);
  }

  // Each retrace: the monitor takes up a new frame.
  void OnRetrace(pc::Machine& machine) override {
    HandleEvents(machine);
    Show(machine);
  }

  // Each slice: wait for the wall clock, taking in events meanwhile; a run
  // that is behind takes them in without waiting.
  void OnWake(pc::Machine& machine) override {
    bool waited = false;
    pacer_.Pace(machine, [&](pc::Nanoseconds ns) {
      waited = true;
      Wait(machine, ns);
    });
    if (!waited)
      HandleEvents(machine);
  }

  // The screen as the program left it.
  void Finish(const pc::Machine& machine) { Show(machine); }

 private:
  // Waits for up to `ns`, returning at once when an event came (handed to
  // the machine already). SDL waits in whole milliseconds; what is left
  // below one is slept.
  void Wait(pc::Machine& machine, pc::Nanoseconds ns) {
    if (x_display_ != nullptr) {
      WaitOnX(machine, ns);
      return;
    }
    const pc::Nanoseconds due = pc::Nanoseconds{hostkit::Pacer::MonotonicNs()} + ns;
    for (;;) {
      const pc::Nanoseconds left = due - hostkit::Pacer::MonotonicNs();
      if (left <= 0)
        return;
      if (left < 1'000'000) {
        HandleEvents(machine);
        hostkit::Pacer::SleepNs(left);
        return;
      }
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, static_cast<int>(left / 1'000'000)) == 1) {
        Handle(machine, event);
        HandleEvents(machine);
        return;
      }
      if (interrupts_received != interrupts_seen_) {
        HandleEvents(machine);
        return;
      }
    }
  }

  // On X: one wait on the server's connection for both the time and the
  // input, so that a slice costs a single call to the kernel.
  void WaitOnX(pc::Machine& machine, pc::Nanoseconds ns) {
    if (XEventsQueued(x_display_, QueuedAlready) > 0 ||
        SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
      HandleEvents(machine);
      return;
    }
    pollfd connection{ConnectionNumber(x_display_), POLLIN, 0};
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    if (::ppoll(&connection, 1, &timeout, nullptr) != 0 || interrupts_received != interrupts_seen_)
      HandleEvents(machine);
  }

  void HandleEvents(pc::Machine& machine) {
    while (interrupts_received != interrupts_seen_) {
      interrupts_seen_ = interrupts_received;
      machine.SendBreak();
    }
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1)
      Handle(machine, event);
  }

  void Handle(pc::Machine& machine, const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        // Closing the window is a console break.
        machine.SendBreak();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
            event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_RESTORED) {
          dirty_ = true;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        Key(machine, event.key);
        break;
      default:
        break;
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
    if (ctrl && code == SDL_SCANCODE_PAUSE) {
      // Ctrl+Break: the keyboard's own sequence on the press (nothing on
      // the release), then the break.
      if (!pressed)
        return;
      for (const uint8_t c : std::initializer_list<uint8_t>{0xE0, 0x46, 0xE0, 0xC6})
        machine.SendKey(c);
      machine.SendBreak();
      return;
    }
    for (uint8_t c : ScanCodes(code, pressed))
      machine.SendKey(c);
    if (pressed && ctrl && code == SDL_SCANCODE_C)
      machine.SendBreak();
  }

  void ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(sdl_.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(sdl_.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    dirty_ = true;
  }

  // Presents the screen when what the monitor shows may differ from the
  // frame last presented, or the window needs drawing again.
  void Show(const pc::Machine& machine) {
    const bool all = dirty_;
    if (all)
      watch_.Forget();
    if (!watch_.Changed(machine))
      return;
    dirty_ = false;
    std::swap(frame_, previous_);
    Draw(machine);
    // The rows that changed since the last frame presented.
    int first = 0;
    int end = frame_.height;
    if (!all && frame_.width == previous_.width && frame_.height == previous_.height) {
      const size_t width = static_cast<size_t>(frame_.width);
      const auto same_row = [&](int y) {
        const size_t at = static_cast<size_t>(y) * width;
        return std::memcmp(&frame_.pixels[at], &previous_.pixels[at], width * 4) == 0;
      };
      while (first < end && same_row(first))
        ++first;
      while (end > first && same_row(end - 1))
        --end;
      if (first == end)
        return;  // nothing visible changed
    }
    Present(first, end, all);
  }

  // The screen into frame_: mode 13h straight from video memory through
  // the DAC, text mode as the recorder draws it.
  void Draw(const pc::Machine& machine) {
    if (machine.mode() == pc::kModeGraphics) {
      std::array<uint32_t, 256> colours;
      const auto& dac = machine.dac();
      for (size_t i = 0; i < colours.size(); ++i) {
        colours[i] = (uint32_t{pc::Level6To8(dac[i][0])} << 16) |
                     (uint32_t{pc::Level6To8(dac[i][1])} << 8) | pc::Level6To8(dac[i][2]);
      }
      frame_.width = pc::kScreenWidth;
      frame_.height = pc::kScreenHeight;
      frame_.pixels.resize(static_cast<size_t>(frame_.width * frame_.height));
      const auto& video = machine.video();
      for (size_t i = 0; i < frame_.pixels.size(); ++i)
        frame_.pixels[i] = colours[video[i]];
      return;
    }
    pc::RenderScreen(machine, text_);
    frame_.width = text_.width;
    frame_.height = text_.height;
    frame_.pixels.resize(static_cast<size_t>(frame_.width * frame_.height));
    for (size_t i = 0; i < frame_.pixels.size(); ++i) {
      const uint8_t* p = &text_.pixels[i * 3];
      frame_.pixels[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
    }
  }

  // Both steps of the scaling are done here, straight into the window's
  // own pixels: no renderer is involved, which keeps presenting cheap on a
  // display without a graphics processor too.
  void Present(int first, int end, bool all) {
    SDL_Surface* surface = SDL_GetWindowSurface(sdl_.window);
    const Layout layout = surface != nullptr
                              ? ComputeLayout(surface->w, surface->h, frame_.width, frame_.height)
                              : Layout{};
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
    if (all) {
      first = 0;
      end = frame_.height;
    }
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    std::pair<int, int> rows;
    if (direct) {
      uint32_t* origin = reinterpret_cast<uint32_t*>(
          pixels + static_cast<size_t>(layout.y) * static_cast<size_t>(surface->pitch) +
          static_cast<size_t>(layout.x) * 4);
      rows = scaler_.Scale(frame_.pixels.data(), frame_.width, frame_.height, layout, origin,
                           static_cast<size_t>(surface->pitch) / 4, first, end);
    } else {
      scaled_.resize(width * static_cast<size_t>(layout.height));
      rows = scaler_.Scale(frame_.pixels.data(), frame_.width, frame_.height, layout,
                           scaled_.data(), width, first, end);
      uint8_t* origin =
          pixels +
          static_cast<size_t>(layout.y + rows.first) * static_cast<size_t>(surface->pitch) +
          static_cast<size_t>(layout.x) * surface->format->BytesPerPixel;
      if (rows.second > rows.first) {
        SDL_ConvertPixels(layout.width, rows.second - rows.first, SDL_PIXELFORMAT_RGB888,
                          &scaled_[width * static_cast<size_t>(rows.first)], layout.width * 4,
                          surface->format->format, origin, surface->pitch);
      }
    }
    if (SDL_MUSTLOCK(surface))
      SDL_UnlockSurface(surface);
    if (all) {
      SDL_UpdateWindowSurface(sdl_.window);
    } else if (rows.second > rows.first) {
      const SDL_Rect changed{layout.x, layout.y + rows.first, layout.width,
                             rows.second - rows.first};
      SDL_UpdateWindowSurfaceRects(sdl_.window, &changed, 1);
    }
  }

  Sdl& sdl_;
  ::Display* x_display_ = nullptr;  // the X server's connection, on X
  hostkit::Pacer pacer_;
  Frame frame_;        // the screen last presented
  Frame previous_;     // the one before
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
};

}  // namespace

std::optional<int> Run() {
  // SDL would turn SIGINT into a quit event; the window handles it itself.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  Sdl sdl;
  for (const char* driver : DisplayServerDrivers()) {
    if (driver != nullptr)
      SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
      sdl.initialised = true;
      break;
    }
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
  host.Finish(machine);
  return result.status;
}

}  // namespace window
