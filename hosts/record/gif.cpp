#include "hosts/record/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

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

int WriteToStream(GifFileType* file, const GifByteType* data, int length) {
  auto* stream = static_cast<std::FILE*>(file->UserData);
  return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), stream));
}

uint32_t PixelAt(const pc::RgbImage& image, int x, int y) {
  const uint8_t* p = &image.pixels[static_cast<size_t>((y * image.width + x) * 3)];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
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
  has_pending_ = Capture(machine, 0, pending_);
  return true;
}

void GifRecording::OnRetrace(const pc::Machine& machine) {
  if (gif_->file == nullptr || !watch_.Changed(machine))
    return;
  // Frames come a retrace apart at the least, more than a centisecond.
  const long long now_cs = Centiseconds(machine.now());
  Frame next;
  if (Capture(machine, now_cs, next)) {
    WritePending(now_cs - pending_.start_cs);
    pending_ = std::move(next);
    has_pending_ = true;
  }
}

bool GifRecording::Finish(const pc::Machine& machine, pc::Nanoseconds end) {
  if (gif_->file == nullptr)
    return false;
  const long long end_cs = Centiseconds(end);
  Frame next;
  if (watch_.Changed(machine) && Capture(machine, end_cs, next)) {
    WritePending(end_cs - pending_.start_cs);
    pending_ = std::move(next);
    has_pending_ = true;
    WritePending(0);
  } else {
    WritePending(end_cs - pending_.start_cs);
  }
  int error = 0;
  if (EGifCloseFile(gif_->file, &error) == GIF_ERROR)
    failed_ = true;
  gif_->file = nullptr;
  return !failed_;
}

bool GifRecording::Capture(const pc::Machine& machine, long long start_cs, Frame& frame) {
  pc::RenderScreen(machine, screen_);
  const int width = screen_.width;
  const int height = screen_.height;
  // The rectangle that changed since the last frame, in the machine's
  // pixels; all of it when the size changed.
  int x0 = 0;
  int y0 = 0;
  int x1 = width;
  int y1 = height;
  if (shown_.width == width && shown_.height == height) {
    x0 = width;
    y0 = height;
    x1 = 0;
    y1 = 0;
    const size_t row_bytes = static_cast<size_t>(width * 3);
    for (int y = 0; y < height; ++y) {
      const uint8_t* a = &screen_.pixels[static_cast<size_t>(y) * row_bytes];
      const uint8_t* b = &shown_.pixels[static_cast<size_t>(y) * row_bytes];
      if (std::memcmp(a, b, row_bytes) == 0)
        continue;
      y0 = std::min(y0, y);
      y1 = y + 1;
      int first = 0;
      while (std::memcmp(a + first * 3, b + first * 3, 3) == 0)
        ++first;
      int last = width - 1;
      while (std::memcmp(a + last * 3, b + last * 3, 3) == 0)
        --last;
      x0 = std::min(x0, first);
      x1 = std::max(x1, last + 1);
    }
    if (y1 == 0)
      return false;  // nothing visible changed
  }
  std::swap(shown_, screen_);

  const int sx = kWidth / width;
  const int sy = kHeight / height;
  frame.left = x0 * sx;
  frame.top = y0 * sy;
  frame.width = (x1 - x0) * sx;
  frame.height = (y1 - y0) * sy;
  frame.start_cs = start_cs;
  frame.palette.clear();
  frame.pixels.resize(static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height));
  std::unordered_map<uint32_t, uint8_t> index;
  uint32_t last_colour = 0;
  uint8_t last_index = 0;
  bool have_last = false;
  for (int y = y0; y < y1; ++y) {
    uint8_t* out =
        &frame.pixels[static_cast<size_t>((y - y0) * sy) * static_cast<size_t>(frame.width)];
    for (int x = x0; x < x1; ++x) {
      const uint32_t colour = PixelAt(shown_, x, y);
      if (!have_last || colour != last_colour) {
        auto [it, added] = index.try_emplace(colour, static_cast<uint8_t>(index.size()));
        if (added && index.size() > 256) {
          it->second = 0;  // cannot happen: the VGA shows 256 colours at most
        } else if (added) {
          frame.palette.push_back(static_cast<uint8_t>(colour >> 16));
          frame.palette.push_back(static_cast<uint8_t>(colour >> 8));
          frame.palette.push_back(static_cast<uint8_t>(colour));
        }
        last_colour = colour;
        last_index = it->second;
        have_last = true;
      }
      for (int k = 0; k < sx; ++k)
        *out++ = last_index;
    }
    const size_t row = static_cast<size_t>(frame.width);
    uint8_t* first_row = out - row;
    for (int k = 1; k < sy; ++k)
      std::memcpy(first_row + row * static_cast<size_t>(k), first_row, row);
  }
  return true;
}

void GifRecording::WritePending(long long delay_cs) {
  if (!has_pending_)
    return;
  delay_cs = std::max(0LL, delay_cs);
  has_pending_ = false;
  Frame& frame = pending_;
  GifFileType* file = gif_->file;

  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = static_cast<int>(std::min(delay_cs, 65535LL));
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);

  const int colours = static_cast<int>(frame.palette.size() / 3);
  int table_size = 2;
  while (table_size < colours)
    table_size *= 2;
  std::vector<GifColorType> table(static_cast<size_t>(table_size), GifColorType{0, 0, 0});
  for (int i = 0; i < colours; ++i) {
    const size_t at = static_cast<size_t>(i * 3);
    table[static_cast<size_t>(i)] = {frame.palette[at], frame.palette[at + 1],
                                     frame.palette[at + 2]};
  }
  ColorMapObject* map = GifMakeMapObject(table_size, table.data());
  bool ok = map != nullptr &&
            EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension) != GIF_ERROR &&
            EGifPutImageDesc(file, frame.left, frame.top, frame.width, frame.height, false, map) !=
                GIF_ERROR;
  for (int y = 0; ok && y < frame.height; ++y) {
    ok = EGifPutLine(file, &frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width)],
                     frame.width) != GIF_ERROR;
  }
  if (map != nullptr)
    GifFreeMapObject(map);
  if (!ok)
    failed_ = true;
}

}  // namespace record
