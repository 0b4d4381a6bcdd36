// window_host.cpp -- the SDL loop: pacing, the window's events, presenting.
#include "hosts/window/window_host.h"

#include <algorithm>
#include <utility>

#include "hosts/window/screenshot.h"
#include "platform/palettes.h"

// Last: Xlib's macros would clash with the names above.
#include <SDL2/SDL_syswm.h>
#include <poll.h>

namespace window {

using hostkit::Area;
using hostkit::BoundingBox;
using hostkit::ComputeLayout;
using hostkit::Layout;

// The window has to exist before the host is built, since its display is looked up here.
// x_display_ stays null except on X11, and that alone decides whether Wait goes to WaitOnX.
WindowHost::WindowHost(Sdl& sdl) : sdl_(sdl) {
  SDL_SysWMinfo info;
  // SDL reads the version out of the struct to know which layout the caller was built with, so it
  // must be filled in before the query.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sdl_.window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11)
    x_display_ = info.info.x11.display;
}

// The black text-sized frame gives Present a size to lay out. dirty_ is still true afterwards, so
// the first Show draws everything again.
void WindowHost::Start(pc::Machine& machine) {
  frame_.width = pc::kScreenWidth;
  frame_.height = pc::kScreenHeight;
  frame_.pixels.assign(static_cast<size_t>(frame_.width * frame_.height), 0);
  Present(Area{}, true);
  pacer_.Start(machine);
}

void WindowHost::Pace(pc::Machine& machine) {
  quiet_wait_ = false;
  pacer_.Pace(
      machine, [this](pc::Nanoseconds ns) { Wait(ns); },
      [this, &machine] { return HandleEvents(machine); });
}

void WindowHost::Wait(pc::Nanoseconds ns) {
  if (x_display_ != nullptr) {
    WaitOnX(ns);
    return;
  }
  // The deadline is fixed once and the rest worked out afresh on each turn, so early or rounded
  // waits do not add up. With 2.5 ms to go, SDL waits 2 ms and the remainder is slept.
  const pc::Nanoseconds due = pc::Nanoseconds{hostkit::MonotonicNs()} + ns;
  for (;;) {
    const pc::Nanoseconds left = due - hostkit::MonotonicNs();
    if (left <= 0)
      return;
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
      return;
    if (left < 1'000'000) {
      hostkit::SleepNs(left);
      return;
    }
    // With no event to fill in, SDL leaves the one that ended the wait in its queue.
    if (SDL_WaitEventTimeout(nullptr, static_cast<int>(left / 1'000'000)) == 1)
      return;
    // SIGINT puts nothing in SDL's queue, so the counter is compared too; otherwise a break would
    // sit out the remaining time.
    if (interrupts_received != interrupts_seen_)
      return;
  }
}

void WindowHost::WaitOnX(pc::Nanoseconds ns) {
  // Events that Xlib or SDL has already read no longer make the connection readable, so ppoll
  // would sleep although they are waiting.
  if (ns <= 0 || XEventsQueued(x_display_, QueuedAlready) > 0 ||
      SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
    return;
  pollfd connection{ConnectionNumber(x_display_), POLLIN, 0};
  const timespec timeout = hostkit::Timespec(ns);
  // Only a timeout returns 0. Input, or a signal cutting the wait short, leaves quiet_wait_ false,
  // and HandleEvents then polls SDL.
  quiet_wait_ = ::ppoll(&connection, 1, &timeout, nullptr) == 0;
}

bool WindowHost::HandleEvents(pc::Machine& machine) {
  bool handed = false;
  while (interrupts_received != interrupts_seen_) {
    // The count is taken before the break is sent, so a SIGINT arriving meanwhile makes the loop
    // run again. Signals that came together make one break: seen 1, received 3, one SendBreak.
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
  // One quiet wait excuses one poll only; the next call must look again unless another wait ran
  // out.
  quiet_wait_ = false;
  keys_.SendDueReleases(machine);
  return handed || keys_.waiting();
}

bool WindowHost::Handle(pc::Machine& machine, const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      // Closing the window is a console break.
      SendBreak(machine);
      return true;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
          event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_RESTORED) {
        // Nothing is drawn here: the mark makes the next Show present the whole picture.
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

void WindowHost::Key(pc::Machine& machine, const SDL_KeyboardEvent& key) {
  const KeyRoute route = keys_.Key(machine, key);
  if (route.fullscreen) {
    ToggleFullscreen(sdl_.window);
    dirty_ = true;
  }
  if (route.screenshot)
    TakeScreenshot();
  if (route.console_break)
    SendBreak(machine);
}

// Closing the window, SIGINT and the break key all come through here, so break_sent_ records each
// of them.
void WindowHost::SendBreak(pc::Machine& machine) {
  break_sent_ = true;
  machine.SendBreak();
}

void WindowHost::TakeScreenshot() {
  // The screen last presented, as Present lays it out.
  window::TakeScreenshot(sdl_.window, indexed_shown_ ? indexed_.width() : frame_.width,
                         indexed_shown_ ? indexed_.height() : frame_.height);
}

bool WindowHost::Show(const pc::Machine& machine, pc::Nanoseconds at) {
  // Kept in a copy, because dirty_ is cleared below while the drawing still has to know.
  const bool all = dirty_;
  if (all)
    watch_.Forget();
  if (!watch_.Changed(machine, at))
    return false;
  // Cleared before presenting, since Present sets it again when the window cannot take the
  // picture; clearing it afterwards would lose that retry.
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
  // The swap keeps the last frame for comparison without copying it; Draw then overwrites all of
  // frame_. After mode 13h the width of 0 lands in previous_, so the sizes differ and the whole
  // text screen is drawn.
  std::swap(frame_, previous_);
  Draw(machine, at);
  // The part that changed since the last frame presented.
  Area changed;
  if (!all && frame_.width == previous_.width && frame_.height == previous_.height) {
    changed = Changes();
    // An empty area must not go on to Present, where it stands for the whole picture.
    if (changed.empty())
      return true;  // nothing visible changed
  }
  Present(changed, all);
  return true;
}

// Both frames must have the same size, which Show checks first, as one index serves both.
Area WindowHost::Changes() const {
  const size_t width = static_cast<size_t>(frame_.width);
  return BoundingBox(frame_.width, frame_.height, [&](int y, int x) {
    const size_t i = static_cast<size_t>(y) * width + static_cast<size_t>(x);
    return frame_.pixels[i] != previous_.pixels[i];
  });
}

void WindowHost::Draw(const pc::Machine& machine, pc::Nanoseconds at) {
  pc::RenderScreen(machine, at, text_);
  frame_.width = text_.width;
  frame_.height = text_.height;
  frame_.pixels.resize(static_cast<size_t>(frame_.width * frame_.height));
  for (size_t i = 0; i < frame_.pixels.size(); ++i) {
    const uint8_t* p = &text_.pixels[i * 3];
    // Packed as 0x00RRGGBB: the bytes 255, 128, 0 become 0xFF8000.
    frame_.pixels[i] = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  }
}

// Gives one pixel for each DAC entry, packed as in Draw, so that mode 13h and text go through the
// same Present.
std::array<uint32_t, 256> WindowHost::Colours(const pc::Machine& machine) {
  std::array<uint32_t, 256> colours;
  const auto& dac = machine.dac();
  for (size_t i = 0; i < colours.size(); ++i) {
    colours[i] = (uint32_t{pc::Level6To8(dac[i][0])} << 16) |
                 (uint32_t{pc::Level6To8(dac[i][1])} << 8) | pc::Level6To8(dac[i][2]);
  }
  return colours;
}

void WindowHost::Present(Area changed, bool all) {
  // Asked for each time, because SDL's surface is no longer valid once the window has been
  // resized.
  SDL_Surface* surface = SDL_GetWindowSurface(sdl_.window);
  const int in_width = indexed_shown_ ? indexed_.width() : frame_.width;
  const int in_height = indexed_shown_ ? indexed_.height() : frame_.height;
  const Layout layout =
      surface != nullptr ? ComputeLayout(surface->w, surface->h, in_width, in_height) : Layout{};
  // The size test comes first, so a null surface, which got an empty Layout, never reaches
  // SDL_MUSTLOCK.
  if (layout.width <= 0 || layout.height <= 0 ||
      (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)) {
    dirty_ = true;  // all of it once the window can take it
    return;
  }
  const size_t width = static_cast<size_t>(layout.width);
  // Only a surface with this very pixel layout can take the scaler's words unchanged; others go
  // through scaled_ and a conversion.
  const bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
                      surface->format->Gmask == 0x00FF00 && surface->format->Bmask == 0x0000FF;
  // The bars, once for each surface and layout; then the screen between
  // them.
  if (surface != bars_surface_ || surface->w != bars_width_ || surface->h != bars_height_ ||
      layout.x != bars_layout_.x || layout.y != bars_layout_.y ||
      layout.width != bars_layout_.width || layout.height != bars_layout_.height) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    // The fill blackened the picture's place as well, so a partial redraw would leave the rest
    // black.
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
    // The surface's pitch is in bytes, the scaler's in pixels. For a 960x720 picture centred on
    // 1280x720 with a pitch of 5120, the origin is 160 * 4 = 640 bytes in and the scaler gets
    // 1280.
    uint32_t* origin = reinterpret_cast<uint32_t*>(
        pixels + static_cast<size_t>(layout.y) * static_cast<size_t>(surface->pitch) +
        static_cast<size_t>(layout.x) * 4);
    written = Scale(layout, origin, static_cast<size_t>(surface->pitch) / 4, changed);
  } else {
    scaled_.resize(width * static_cast<size_t>(layout.height));
    written = Scale(layout, scaled_.data(), width, changed);
    // `written` counts from the picture's corner, not the surface's, so the layout's offset is
    // added.
    uint8_t* origin =
        pixels + static_cast<size_t>(layout.y + written.top) * static_cast<size_t>(surface->pitch) +
        static_cast<size_t>(layout.x + written.left) * surface->format->BytesPerPixel;
    if (!written.empty()) {
      // SDL's RGB888 is a 32-bit word with its top byte unused, hence the source pitch of four
      // bytes a pixel.
      SDL_ConvertPixels(
          written.right - written.left, written.bottom - written.top, SDL_PIXELFORMAT_RGB888,
          &scaled_[width * static_cast<size_t>(written.top) + static_cast<size_t>(written.left)],
          layout.width * 4, surface->format->format, origin, surface->pitch);
    }
  }
  if (SDL_MUSTLOCK(surface))
    SDL_UnlockSurface(surface);
  if (all) {
    // The bars may be new as well, so the whole window is updated, not just the picture.
    SDL_UpdateWindowSurface(sdl_.window);
  } else if (!written.empty()) {
    // The right and bottom edges are exclusive: left 10 and right 30 make a width of 20.
    const SDL_Rect rect{layout.x + written.left, layout.y + written.top,
                        written.right - written.left, written.bottom - written.top};
    SDL_UpdateWindowSurfaceRects(sdl_.window, &rect, 1);
  }
}

// indexed_shown_ picks the source, so Show must set it before it calls Present.
Area WindowHost::Scale(const Layout& layout, uint32_t* out, size_t pitch, Area changed) {
  if (indexed_shown_)
    return scaler_.Scale(indexed_, layout, out, pitch, changed);
  return scaler_.Scale(frame_.pixels.data(), frame_.width, frame_.height, layout, out, pitch,
                       changed);
}

}  // namespace window
