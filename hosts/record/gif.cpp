#include "hosts/record/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/timing.h"

namespace record {

namespace {

// Where the file's bytes go: the stream, and while a frame's pixels are
// compressed, also the copy kept for frames with the same.
struct Output {
  std::FILE* stream = nullptr;
  std::vector<uint8_t>* copy = nullptr;
};

}  // namespace

struct GifRecording::Gif {
  GifFileType* file = nullptr;
  Output output;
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

// How many distinct compressed pictures are kept for reuse: a fade's
// frames come in runs of one picture, so a few cover them.
constexpr size_t kKeptCompressed = 8;

int WriteToStream(GifFileType* file, const GifByteType* data, int length) {
  auto* output = static_cast<Output*>(file->UserData);
  const auto size = static_cast<size_t>(length);
  if (output->copy != nullptr)
    output->copy->insert(output->copy->end(), data, data + size);
  return static_cast<int>(std::fwrite(data, 1, size, output->stream));
}

std::array<uint32_t, 256> Colours(const std::array<pc::Rgb6, 256>& dac) {
  std::array<uint32_t, 256> colours;
  for (size_t i = 0; i < colours.size(); ++i)
    colours[i] = (uint32_t{dac[i][0]} << 12) | (uint32_t{dac[i][1]} << 6) | dac[i][2];
  return colours;
}

// The first retrace after `at`, when the monitor would first show the
// screen as it then stands.
pc::Nanoseconds NextRetrace(pc::Nanoseconds at) {
  int64_t k = at / pc::timing::kFramePeriodNs;
  while (pc::timing::RetraceStartNs(k) <= at)
    ++k;
  return pc::timing::RetraceStartNs(k);
}

}  // namespace

GifRecording::GifRecording() : gif_(std::make_unique<Gif>()) {}
GifRecording::~GifRecording() = default;

bool GifRecording::Start(std::FILE* stream, const pc::Machine& machine, bool loop) {
  int error = 0;
  gif_->output.stream = stream;
  gif_->file = EGifOpen(&gif_->output, WriteToStream, &error);
  if (gif_->file == nullptr)
    return false;
  EGifSetGifVersion(gif_->file, true);
  if (EGifPutScreenDesc(gif_->file, kWidth, kHeight, 8, 0, nullptr) == GIF_ERROR)
    return false;
  if (loop) {
    // The application extension browsers read as "loop": NETSCAPE2.0, its
    // sub-block 1 with a count of 0, for ever.
    static constexpr GifByteType kName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static constexpr GifByteType kLoopForever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_->file, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_->file, sizeof kName, kName) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_->file, sizeof kLoopForever, kLoopForever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_->file) == GIF_ERROR)
      return false;
  }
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
      const Frame& before = unwritten_.back();
      if (!dirty_ && NextRetrace(before.at) <= end) {
        // The frame before was on show at two retraces or more: it keeps
        // its 2 cs, and the last frame begins after them.
        last.at = before.at + kMinGapNs;
      } else {
        // Shown at a single retrace: it is merged into the last frame,
        // which then covers what both changed (all of the screen where
        // its size changed). The first frame of a run too short for two
        // keeps its start.
        Area area = last.source;
        if (before.screen_width == last.screen_width &&
            before.screen_height == last.screen_height) {
          const Area& a = before.source;
          area = {std::min(a.left, area.left), std::min(a.top, area.top),
                  std::max(a.right, area.right), std::max(a.bottom, area.bottom)};
        } else {
          area = {0, 0, last.screen_width, last.screen_height};
        }
        const pc::Nanoseconds at = frames_made_ == 1 ? before.at : end;
        Make(machine.dac(), area, at, last);
        unwritten_.pop_back();
        --frames_made_;
      }
    }
    Accept(std::move(last));
  }
  // The hold: the screen the program left, as the monitor goes on showing
  // it, the cursor's blink included (a frame at each turn, on the rule of
  // the 2 cs).
  const pc::Nanoseconds hold_end = end + kFinalHoldCs * 10'000'000;
  // The machine stands still by then: the screen is one of two, the
  // cursor shown or not, each drawn once.
  std::array<pc::DacIndexImage, 2> phases;
  std::array<bool, 2> drawn{};
  for (int64_t k = pc::NextCursorBlink(pc::FrameAt(end)); pc::FrameStartNs(k) < hold_end;
       k = pc::NextCursorBlink(k)) {
    pc::Nanoseconds at = pc::FrameStartNs(k);
    if (!unwritten_.empty())
      at = std::max(at, unwritten_.back().at + kMinGapNs);
    if (at >= hold_end)
      continue;
    const size_t phase = pc::CursorShown(pc::FrameAt(at)) ? 1 : 0;
    if (!drawn[phase])
      pc::RenderDacIndices(machine, at, phases[phase]);
    drawn[phase] = true;
    screen_ = phases[phase];
    Frame blink;
    if (TakeDrawn(machine.dac(), at, blink))
      Accept(std::move(blink));
  }
  if (!unwritten_.empty()) {
    const Frame& held = unwritten_.back();
    Write(held, std::max(Centiseconds(hold_end) - Centiseconds(held.at), 0LL));
  }
  unwritten_.clear();
  int error = 0;
  if (EGifCloseFile(gif_->file, &error) == GIF_ERROR)
    failed_ = true;
  gif_->file = nullptr;
  return !failed_;
}

bool GifRecording::Take(const pc::Machine& machine, pc::Nanoseconds at, Frame& frame) {
  pc::RenderDacIndices(machine, at, screen_);
  return TakeDrawn(machine.dac(), at, frame);
}

bool GifRecording::TakeDrawn(const std::array<pc::Rgb6, 256>& dac, pc::Nanoseconds at,
                             Frame& frame) {
  const std::array<uint32_t, 256> colours = Colours(dac);
  const std::optional<Area> area = ChangedArea(screen_, colours, shown_, shown_colours_);
  if (!area)
    return false;  // nothing visible changed
  std::swap(shown_, screen_);
  shown_colours_ = colours;
  Make(dac, *area, at, frame);
  return true;
}

std::optional<GifRecording::Area> GifRecording::ChangedArea(
    const pc::DacIndexImage& now, const std::array<uint32_t, 256>& now_colours,
    const pc::DacIndexImage& was, const std::array<uint32_t, 256>& was_colours) {
  const int width = now.width;
  const int height = now.height;
  if (was.width != width || was.height != height)
    return Area{0, 0, width, height};
  std::array<bool, 256> entry_changed;
  // The entries whose colour changed, where they are few: a row whose
  // entries are as they were is then searched for them alone.
  std::array<uint8_t, 8> few;
  size_t changed = 0;
  for (size_t i = 0; i < 256; ++i) {
    entry_changed[i] = now_colours[i] != was_colours[i];
    if (entry_changed[i]) {
      if (changed < few.size())
        few[changed] = static_cast<uint8_t>(i);
      ++changed;
    }
  }
  Area area{width, height, 0, 0};
  const auto row_bytes = static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = &now.pixels[static_cast<size_t>(y) * row_bytes];
    const uint8_t* before = &was.pixels[static_cast<size_t>(y) * row_bytes];
    const bool same_entries = std::memcmp(in, before, row_bytes) == 0;
    if (same_entries && changed == 0)
      continue;
    int first = width;
    int last = -1;
    if (same_entries && changed <= few.size()) {
      for (size_t k = 0; k < changed; ++k) {
        const void* found = std::memchr(in, few[k], row_bytes);
        if (found == nullptr)
          continue;
        first = std::min(first, static_cast<int>(static_cast<const uint8_t*>(found) - in));
        int x = width - 1;
        while (in[x] != few[k])
          --x;
        last = std::max(last, x);
      }
      if (last < 0)
        continue;
    } else {
      const auto differs = [&](int x) {
        return in[x] != before[x] ? now_colours[in[x]] != was_colours[before[x]]
                                  : entry_changed[in[x]];
      };
      first = 0;
      while (first < width && !differs(first))
        ++first;
      if (first == width)
        continue;
      last = width - 1;
      while (!differs(last))
        --last;
    }
    area.top = std::min(area.top, y);
    area.bottom = y + 1;
    area.left = std::min(area.left, first);
    area.right = std::max(area.right, last + 1);
  }
  if (area.bottom == 0)
    return std::nullopt;  // nothing visible changed
  return area;
}

void GifRecording::Accept(Frame frame) {
  ++frames_made_;
  unwritten_.push_back(std::move(frame));
  // A frame's delay is settled when the next one comes.
  if (unwritten_.size() == 2) {
    Write(unwritten_[0], Centiseconds(unwritten_[1].at) - Centiseconds(unwritten_[0].at));
    unwritten_.erase(unwritten_.begin());
  }
}

void GifRecording::Make(const std::array<pc::Rgb6, 256>& dac, Area area, pc::Nanoseconds at,
                        Frame& frame) {
  const int width = shown_.width;
  const int height = shown_.height;
  frame.screen_width = width;
  frame.screen_height = height;
  frame.source = area;
  frame.area = {pc::AspectFirstColumn(area.left, width), pc::AspectFirstRow(area.top, height),
                pc::AspectFirstColumn(area.right, width), pc::AspectFirstRow(area.bottom, height)};
  frame.at = at;

  const size_t row = static_cast<size_t>(area.right - area.left);
  table_.Begin(dac);
  for (int y = area.top; y < area.bottom; ++y)
    table_.Use(&shown_.pixels[static_cast<size_t>(y * width + area.left)], row);
  table_.Finish();
  frame.colours = table_.colours();

  const std::array<uint8_t, 256>& index = table_.indices();
  frame.indices.resize(row * static_cast<size_t>(area.bottom - area.top));
  uint8_t* out = frame.indices.data();
  for (int y = area.top; y < area.bottom; ++y) {
    const uint8_t* in = &shown_.pixels[static_cast<size_t>(y * width + area.left)];
    for (size_t x = 0; x < row; ++x)
      *out++ = index[in[x]];
  }
}

void GifRecording::Enlarge(const Frame& frame) {
  const size_t row = static_cast<size_t>(frame.source.right - frame.source.left);
  const size_t out_width = static_cast<size_t>(frame.area.right - frame.area.left);
  enlarged_.resize(out_width * static_cast<size_t>(frame.area.bottom - frame.area.top));
  // The source column each column of the area shows, within the frame's
  // own columns.
  columns_.resize(out_width);
  for (size_t x = 0; x < out_width; ++x) {
    columns_[x] = static_cast<size_t>(
        pc::AspectSourceColumn(frame.area.left + static_cast<int>(x), frame.screen_width) -
        frame.source.left);
  }
  const uint8_t* in = frame.indices.data();
  uint8_t* out = enlarged_.data();
  for (int y = frame.source.top; y < frame.source.bottom; ++y, in += row) {
    uint8_t* first = out;
    for (const size_t x : columns_)
      *out++ = in[x];
    // The taller rows of the 4:3 picture: the same line again.
    const int repeats =
        pc::AspectFirstRow(y + 1, frame.screen_height) - pc::AspectFirstRow(y, frame.screen_height);
    for (int k = 1; k < repeats; ++k) {
      std::memcpy(out, first, out_width);
      out += out_width;
    }
  }
}

void GifRecording::Write(const Frame& frame, long long delay_cs) {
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
  if (map != nullptr)
    GifFreeMapObject(map);

  // The same rectangle and indices compressed before (the code size, set by
  // the table's size, the same too): giflib's own compressed bytes again,
  // sub-block by sub-block, through its call for copying compressed data.
  const auto same = [&](const Compressed& c) {
    return c.area == frame.source && c.screen_width == frame.screen_width &&
           c.screen_height == frame.screen_height && c.table_size == table_size &&
           c.indices == frame.indices;
  };
  const auto found = std::find_if(compressed_.begin(), compressed_.end(), same);
  if (ok && found != compressed_.end()) {
    const std::vector<uint8_t>& data = found->data;
    size_t at = 0;
    while (ok && at < data.size() && data[at] != 0) {
      ok = EGifPutCodeNext(file, &data[at]) != GIF_ERROR;
      at += size_t{data[at]} + 1;
    }
    ok = ok && EGifPutCodeNext(file, nullptr) != GIF_ERROR;
    // The newest last, so that the oldest goes first.
    std::rotate(found, found + 1, compressed_.end());
  } else if (ok) {
    if (compressed_.size() == kKeptCompressed)
      compressed_.erase(compressed_.begin());
    Compressed& kept = compressed_.emplace_back();
    kept.area = frame.source;
    kept.screen_width = frame.screen_width;
    kept.screen_height = frame.screen_height;
    kept.table_size = table_size;
    kept.indices = frame.indices;
    Enlarge(frame);
    gif_->output.copy = &kept.data;
    for (int y = 0; ok && y < height; ++y) {
      ok = EGifPutLine(file, &enlarged_[static_cast<size_t>(y) * static_cast<size_t>(width)],
                       width) != GIF_ERROR;
    }
    gif_->output.copy = nullptr;
    if (!ok)
      compressed_.pop_back();
  }
  if (!ok)
    failed_ = true;
}

}  // namespace record
