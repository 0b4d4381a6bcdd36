#include "hosts/record/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace record {

struct GifRecording::Gif {
  GifFileType* file = nullptr;
  ~Gif() {
    if (file != nullptr) {
      int error = 0;
      EGifCloseFile(file, &error);
    }
  }
};

namespace {

// Frames come at least this far apart: 2 cs, so that no delay, rounded
// on the same clock, is less.
constexpr pc::Nanoseconds kMinGapNs = GifRecording::kMinDelayCs * 10'000'000;

int WriteToStream(GifFileType* file, const GifByteType* data, int length) {
  auto* stream = static_cast<std::FILE*>(file->UserData);
  return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), stream));
}

std::array<uint32_t, 256> Colours(const std::array<pc::Rgb6, 256>& dac) {
  std::array<uint32_t, 256> colours;
  for (size_t i = 0; i < colours.size(); ++i)
    colours[i] = (uint32_t{dac[i][0]} << 12) | (uint32_t{dac[i][1]} << 6) | dac[i][2];
  return colours;
}

}  // namespace

GifRecording::GifRecording() : gif_(std::make_unique<Gif>()) {}
GifRecording::~GifRecording() = default;

bool GifRecording::Start(std::FILE* stream, const pc::Machine& machine) {
  int error = 0;
  gif_->file = EGifOpen(stream, WriteToStream, &error);
  if (gif_->file == nullptr)
    return false;
  EGifSetGifVersion(gif_->file, true);
  if (EGifPutScreenDesc(gif_->file, kWidth, kHeight, 8, 0, nullptr) == GIF_ERROR)
    return false;
  watch_.Changed(machine);
  Frame frame;
  if (Take(machine, 0, frame))
    Accept(std::move(frame));
  return true;
}

void GifRecording::OnRetrace(const pc::Machine& machine) {
  if (gif_->file == nullptr)
    return;
  if (watch_.Changed(machine))
    dirty_ = true;
  if (!dirty_ || (!unwritten_.empty() && machine.now() - unwritten_.back().at < kMinGapNs))
    return;  // nothing new, or too soon after the last frame
  dirty_ = false;
  Frame frame;
  if (Take(machine, machine.now(), frame))
    Accept(std::move(frame));
}

bool GifRecording::Finish(const pc::Machine& machine, pc::Nanoseconds end) {
  if (gif_->file == nullptr)
    return false;
  Frame last;
  if (Take(machine, end, last)) {
    if (!unwritten_.empty() && end - unwritten_.back().at < kMinGapNs) {
      // Too soon after the frame before: that one is merged into the last,
      // which then covers what both changed. The first frame of a run too
      // short for two keeps its start.
      const Frame& merged = unwritten_.back();
      const Area& a = merged.area;
      const Area b = last.area;
      const pc::Nanoseconds at = unwritten_.size() == 1 ? merged.at : end;
      Make(machine.dac(),
           {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)},
           at, last);
      unwritten_.pop_back();
    }
    Accept(std::move(last));
  }
  for (size_t i = 0; i + 1 < unwritten_.size(); ++i)
    Write(unwritten_[i], Centiseconds(unwritten_[i + 1].at) - Centiseconds(unwritten_[i].at));
  if (!unwritten_.empty()) {
    Write(unwritten_.back(), Centiseconds(end) - Centiseconds(unwritten_.back().at) + kFinalHoldCs);
  }
  unwritten_.clear();
  int error = 0;
  if (EGifCloseFile(gif_->file, &error) == GIF_ERROR)
    failed_ = true;
  gif_->file = nullptr;
  return !failed_;
}

void GifRecording::Accept(Frame frame) {
  unwritten_.push_back(std::move(frame));
  if (unwritten_.size() > 2) {
    Write(unwritten_[0], Centiseconds(unwritten_[1].at) - Centiseconds(unwritten_[0].at));
    unwritten_.erase(unwritten_.begin());
  }
}

bool GifRecording::Take(const pc::Machine& machine, pc::Nanoseconds at, Frame& frame) {
  pc::RenderDacIndices(machine, screen_);
  const std::array<uint32_t, 256> colours = Colours(machine.dac());
  const int width = screen_.width;
  const int height = screen_.height;
  // The rectangle of the screen whose colours changed since the last
  // frame, in the machine's pixels; all of it when the size changed.
  int x0 = 0;
  int y0 = 0;
  int x1 = width;
  int y1 = height;
  if (shown_.width == width && shown_.height == height) {
    std::array<bool, 256> entry_changed;
    bool any_entry_changed = false;
    for (size_t i = 0; i < 256; ++i) {
      entry_changed[i] = colours[i] != shown_colours_[i];
      any_entry_changed = any_entry_changed || entry_changed[i];
    }
    x0 = width;
    y0 = height;
    x1 = 0;
    y1 = 0;
    const size_t row_bytes = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
      const uint8_t* now = &screen_.pixels[static_cast<size_t>(y) * row_bytes];
      const uint8_t* was = &shown_.pixels[static_cast<size_t>(y) * row_bytes];
      if (!any_entry_changed && std::memcmp(now, was, row_bytes) == 0)
        continue;
      const auto differs = [&](int x) {
        return now[x] != was[x] ? colours[now[x]] != shown_colours_[was[x]] : entry_changed[now[x]];
      };
      int first = 0;
      while (first < width && !differs(first))
        ++first;
      if (first == width)
        continue;
      int last = width - 1;
      while (!differs(last))
        --last;
      y0 = std::min(y0, y);
      y1 = y + 1;
      x0 = std::min(x0, first);
      x1 = std::max(x1, last + 1);
    }
    if (y1 == 0)
      return false;  // nothing visible changed
  }
  std::swap(shown_, screen_);
  shown_colours_ = colours;
  const int sx = kWidth / width;
  Make(machine.dac(),
       {x0 * sx, pc::AspectFirstRow(y0, height), x1 * sx, pc::AspectFirstRow(y1, height)}, at,
       frame);
  return true;
}

void GifRecording::Make(const std::array<pc::Rgb6, 256>& dac, Area area, pc::Nanoseconds at,
                        Frame& frame) {
  const int width = shown_.width;
  const int height = shown_.height;
  const int sx = kWidth / width;
  // The screen's pixels under the area (which may have been drawn from
  // another size of screen: all of it then).
  const int x0 = area.left / sx;
  const int x1 = (area.right + sx - 1) / sx;
  const int y0 = pc::AspectSourceRow(area.top, height);
  const int y1 = pc::AspectSourceRow(area.bottom - 1, height) + 1;
  frame.area = {x0 * sx, pc::AspectFirstRow(y0, height), x1 * sx, pc::AspectFirstRow(y1, height)};
  frame.at = at;

  table_.Begin(dac);
  for (int y = y0; y < y1; ++y)
    table_.Use(&shown_.pixels[static_cast<size_t>(y * width + x0)], static_cast<size_t>(x1 - x0));
  table_.Finish();
  frame.colours = table_.colours();

  const std::array<uint8_t, 256>& index = table_.indices();
  const size_t out_width = static_cast<size_t>(frame.area.right - frame.area.left);
  frame.pixels.resize(out_width * static_cast<size_t>(frame.area.bottom - frame.area.top));
  uint8_t* out = frame.pixels.data();
  for (int y = y0; y < y1; ++y) {
    const uint8_t* in = &shown_.pixels[static_cast<size_t>(y * width)];
    uint8_t* row = out;
    for (int x = x0; x < x1; ++x) {
      for (int k = 0; k < sx; ++k)
        *out++ = index[in[x]];
    }
    // The taller rows of the 4:3 picture: the same line again.
    const int repeats = pc::AspectFirstRow(y + 1, height) - pc::AspectFirstRow(y, height);
    for (int k = 1; k < repeats; ++k) {
      std::memcpy(out, row, out_width);
      out += out_width;
    }
  }
}

void GifRecording::Write(Frame& frame, long long delay_cs) {
  GifFileType* file = gif_->file;
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = static_cast<int>(std::clamp(delay_cs, kMinDelayCs, 65535LL));
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);

  const int colours = static_cast<int>(frame.colours.size());
  int table_size = 2;
  while (table_size < colours)
    table_size *= 2;
  std::vector<GifColorType> table(static_cast<size_t>(table_size), GifColorType{0, 0, 0});
  for (int i = 0; i < colours; ++i) {
    const hostkit::Rgb8& c = frame.colours[static_cast<size_t>(i)];
    table[static_cast<size_t>(i)] = {c.red, c.green, c.blue};
  }
  const int width = frame.area.right - frame.area.left;
  const int height = frame.area.bottom - frame.area.top;
  ColorMapObject* map = GifMakeMapObject(table_size, table.data());
  bool ok = map != nullptr &&
            EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
            EGifPutImageDesc(file, frame.area.left, frame.area.top, width, height, false, map) !=
                GIF_ERROR;
  for (int y = 0; ok && y < height; ++y) {
    ok = EGifPutLine(file, &frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(width)],
                     width) != GIF_ERROR;
  }
  if (map != nullptr)
    GifFreeMapObject(map);
  if (!ok)
    failed_ = true;
}

}  // namespace record
