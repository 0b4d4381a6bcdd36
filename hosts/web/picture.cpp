#include "hosts/web/picture.h"

#include <algorithm>

#include "platform/palettes.h"
#include "platform/screen.h"

namespace web {
namespace {

constexpr uint32_t kOpaque = 0xFF000000;

uint32_t Pixel(uint8_t red, uint8_t green, uint8_t blue) {
  return kOpaque | (uint32_t{blue} << 16) | (uint32_t{green} << 8) | red;
}

}  // namespace

std::array<uint32_t, 256> Picture::Colours(const pc::Machine& machine) {
  std::array<uint32_t, 256> colours;
  const auto& dac = machine.dac();
  for (size_t i = 0; i < colours.size(); ++i)
    colours[i] =
        Pixel(pc::Level6To8(dac[i][0]), pc::Level6To8(dac[i][1]), pc::Level6To8(dac[i][2]));
  return colours;
}

void Picture::Add(hostkit::Area area) {
  if (area.empty())
    return;
  if (pending_.empty()) {
    pending_ = area;
    return;
  }
  pending_.left = std::min(pending_.left, area.left);
  pending_.top = std::min(pending_.top, area.top);
  pending_.right = std::max(pending_.right, area.right);
  pending_.bottom = std::max(pending_.bottom, area.bottom);
}

void Picture::Take(const pc::Machine& machine) {
  const bool graphics = machine.mode() == pc::kModeGraphics;
  if (graphics) {
    // Mode 13h: kept as the window keeps it, runs of one index a row, so
    // that a fade is found and scaled from the colours alone.
    const std::array<uint32_t, 256> colours = Colours(machine);
    const uint8_t* video = machine.video().data();
    if (!graphics_ || empty()) {
      indexed_.Forget();
      all_ = true;
    }
    Add(indexed_.Take(video, colours, pc::kScreenWidth, pc::kScreenHeight));
    frame_.width = pc::kScreenWidth;
    frame_.height = pc::kScreenHeight;
    colours_due_ = true;
  } else {
    pc::RgbImage text;
    pc::RenderScreen(machine, text);
    FromRgb(text, frame_);
    colours_due_ = false;
    all_ = true;
  }
  graphics_ = graphics;
}

void Picture::FromRgb(const pc::RgbImage& image, hostkit::Frame& frame) {
  frame.width = image.width;
  frame.height = image.height;
  frame.pixels.resize(static_cast<size_t>(image.width * image.height));
  for (size_t i = 0; i < frame.pixels.size(); ++i)
    frame.pixels[i] = Pixel(image.pixels[i * 3], image.pixels[i * 3 + 1], image.pixels[i * 3 + 2]);
}

void Picture::KeepEndScreen(const pc::Machine& machine) {
  end_kept_ = machine.mode() != pc::kModeGraphics;
  if (!end_kept_)
    return;
  // A frame that shows the cursor, and one half a blink later that does
  // not.
  const int64_t on =
      pc::FrameAt(machine.now()) / (2 * pc::kCursorBlinkFrames) * (2 * pc::kCursorBlinkFrames);
  pc::RgbImage image;
  pc::RenderScreen(machine, pc::FrameStartNs(on), image);
  FromRgb(image, end_screens_[0]);
  pc::RenderScreen(machine, pc::FrameStartNs(on + pc::kCursorBlinkFrames), image);
  FromRgb(image, end_screens_[1]);
  end_cursor_shown_ = pc::CursorShown(pc::FrameAt(machine.now()));
}

bool Picture::Blink(pc::Nanoseconds at) {
  const bool shown = pc::CursorShown(pc::FrameAt(at));
  if (!end_kept_ || graphics_ || shown == end_cursor_shown_)
    return false;
  end_cursor_shown_ = shown;
  frame_ = end_screens_[shown ? 0 : 1];
  all_ = true;
  return true;
}

hostkit::Area Picture::Lit() const {
  if (graphics_)
    return indexed_.Lit();
  return hostkit::BoundingBox(frame_.width, frame_.height, [this](int y, int x) {
    return (frame_.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame_.width) +
                          static_cast<size_t>(x)] &
            0xFFFFFF) != 0;
  });
}

const hostkit::Frame& Picture::frame() {
  if (colours_due_) {
    colours_due_ = false;
    frame_.pixels.resize(static_cast<size_t>(frame_.width) * static_cast<size_t>(frame_.height));
    for (int y = 0; y < frame_.height; ++y) {
      for (int x = 0; x < frame_.width; ++x)
        frame_.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame_.width) +
                      static_cast<size_t>(x)] = indexed_.colour(x, y);
    }
  }
  return frame_;
}

hostkit::Area Picture::Present(int width, int height) {
  if (width <= 0 || height <= 0 || empty())
    return {0, 0, 0, 0};
  hostkit::Area written{0, 0, 0, 0};
  // A canvas of a new size is black on the page (it was cleared when it
  // took the size): only what is not black is scaled and put on it, such
  // as the third of the portrait drawn at the first frame.
  bool on_black = false;
  if (width != canvas_width_ || height != canvas_height_ || frame_.width != laid_width_ ||
      frame_.height != laid_height_) {
    // A new size: black all over, then the picture between the bars.
    on_black = width != canvas_width_ || height != canvas_height_;
    canvas_width_ = width;
    canvas_height_ = height;
    laid_width_ = frame_.width;
    laid_height_ = frame_.height;
    canvas_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), kOpaque);
    layout_ = hostkit::ComputeLayout(width, height, frame_.width, frame_.height);
    all_ = true;
    if (!on_black)
      written = {0, 0, width, height};
  }
  hostkit::Area change = all_ ? hostkit::Area{} : pending_;
  if (on_black) {
    scaler_.Ready(frame_.width, frame_.height, layout_);
    change = Lit();
  }
  if (!all_ && change.empty())
    return written;
  all_ = false;
  pending_ = {0, 0, 0, 0};
  uint32_t* origin = canvas_.data() + static_cast<size_t>(layout_.y) * static_cast<size_t>(width) +
                     static_cast<size_t>(layout_.x);
  const size_t pitch = static_cast<size_t>(width);
  const hostkit::Area scaled = graphics_
                                   ? scaler_.Scale(indexed_, layout_, origin, pitch, change)
                                   : scaler_.Scale(frame_.pixels.data(), frame_.width,
                                                   frame_.height, layout_, origin, pitch, change);
  if (scaled.empty())
    return written;
  // The blends leave the alpha byte 0: the canvas is opaque.
  for (int y = scaled.top; y < scaled.bottom; ++y) {
    uint32_t* row = origin + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = scaled.left; x < scaled.right; ++x)
      row[x] |= kOpaque;
  }
  const hostkit::Area on_canvas{layout_.x + scaled.left, layout_.y + scaled.top,
                                layout_.x + scaled.right, layout_.y + scaled.bottom};
  if (written.empty())
    return on_canvas;
  return written;
}

}  // namespace web
