#include "hosts/window/layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace window {

void Scaler::MakeTaps(int in_size, int factor, int out_size, std::vector<Tap>& taps) {
  // The enlargement has in_size * factor pixels; output pixel i's centre
  // falls at (i + 0.5) * big / out_size in it, between two of its pixel
  // centres. Worked in 1/256ths, as a texture unit would.
  const int64_t big = int64_t{in_size} * factor;
  taps.resize(static_cast<size_t>(out_size));
  for (int i = 0; i < out_size; ++i) {
    const int64_t pos = ((2 * i + 1) * big * 256) / (2 * int64_t{out_size}) - 128;
    int64_t lower = pos >= 0 ? pos / 256 : -1;
    const uint32_t weight = pos >= 0 ? static_cast<uint32_t>(pos % 256) : 0;
    lower = std::clamp<int64_t>(lower, 0, big - 1);
    const int64_t upper = std::min<int64_t>(lower + 1, big - 1);
    Tap& tap = taps[static_cast<size_t>(i)];
    tap.a = static_cast<int>(lower / factor);
    tap.b = static_cast<int>(upper / factor);
    tap.w = tap.a == tap.b ? 0 : weight;
  }
}

namespace {

// a * (256 - w) + b * w, rounded, in each of the three bytes at once.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t v = 256 - w;
  const uint32_t rb = (((a & 0xFF00FF) * v + (b & 0xFF00FF) * w + 0x800080) >> 8) & 0xFF00FF;
  const uint32_t g = (((a & 0x00FF00) * v + (b & 0x00FF00) * w + 0x008000) >> 8) & 0x00FF00;
  return rb | g;
}

// Blend() over a whole row: most of the time the fades take, when every
// pixel changes at each retrace. Four pixels at a time where the processor
// has SSE2 (every x86-64 does), each byte in a 16-bit lane: the same sums,
// as 255 * 256 + 128 < 65536.
void BlendRow(const uint32_t* a, const uint32_t* b, uint32_t w, uint32_t* out, size_t pixels) {
  size_t i = 0;
#if defined(__SSE2__)
  const bool aligned = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
  const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w));
  const __m128i half = _mm_set1_epi16(128);
  const auto blend = [&](__m128i x, __m128i y) {
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, wa), _mm_mullo_epi16(y, wb)), half), 8);
  };
  for (; i + 4 <= pixels; i += 4) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i low = blend(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    const __m128i high = blend(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
    const __m128i mixed = _mm_packus_epi16(low, high);
    if (aligned)
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), mixed);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), mixed);
  }
#endif
  for (; i < pixels; ++i)
    out[i] = Blend(a[i], b[i], w);
}

// A row of the result, copied. The window's pixels are bigger than the
// processor's caches and only the display server reads them again, so where
// they are aligned they are written around the caches (SSE2's streaming
// stores), which spares reading each line in before it is overwritten.
void CopyRow(const uint32_t* from, uint32_t* out, size_t pixels) {
  size_t i = 0;
#if defined(__SSE2__)
  if ((reinterpret_cast<uintptr_t>(out) & 15) == 0) {
    for (; i + 4 <= pixels; i += 4) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    }
  }
#endif
  std::memcpy(out + i, from + i, (pixels - i) * sizeof(uint32_t));
}

}  // namespace

Area ChangedPixels(const uint8_t* now, const std::array<uint32_t, 256>& colours, const uint8_t* was,
                   const std::array<uint32_t, 256>& was_colours, int width, int height) {
  return BoundingBox(width, height, [&](int y, int x) {
    const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
    return colours[now[i]] != was_colours[was[i]];
  });
}

std::pair<int, int> Scaler::Reach(const std::vector<Tap>& taps, int first, int end) {
  // The taps only move forward, so the output pixels that reach the span
  // are one run.
  const auto reaches = [&](const Tap& t) {
    return (t.a >= first && t.a < end) || (t.w != 0 && t.b >= first && t.b < end);
  };
  int begin = 0;
  const int size = static_cast<int>(taps.size());
  while (begin < size && !reaches(taps[static_cast<size_t>(begin)]))
    ++begin;
  int stop = begin;
  while (stop < size && reaches(taps[static_cast<size_t>(stop)]))
    ++stop;
  return {begin, stop};
}

Area Scaler::Scale(const uint32_t* in, int in_width, int in_height, const Layout& layout,
                   uint32_t* out, size_t out_pitch, Area changed) {
  if (in_width != in_width_ || in_height != in_height_ || layout.width != layout_.width ||
      layout.height != layout_.height || layout.factor != layout_.factor) {
    in_width_ = in_width;
    in_height_ = in_height;
    layout_ = layout;
    MakeTaps(in_width, layout.factor, layout.width, columns_);
    MakeTaps(in_height, layout.factor, layout.height, rows_);
    changed = Area{};
  }
  changed.left = std::max(changed.left, 0);
  changed.top = std::max(changed.top, 0);
  changed.right = std::min(changed.right, in_width);
  changed.bottom = std::min(changed.bottom, in_height);
  if (changed.empty())
    return Area{0, 0, 0, 0};
  const std::pair<int, int> columns = Reach(columns_, changed.left, changed.right);
  const std::pair<int, int> rows = Reach(rows_, changed.top, changed.bottom);
  const int left = columns.first;
  const int right = columns.second;
  const int top = rows.first;
  const int bottom = rows.second;
  if (left >= right || top >= bottom)
    return Area{0, 0, 0, 0};
  // Source rows scaled across, each made once, when the first output row
  // that needs it comes: an output row needs source rows a and a + 1 at
  // most, so two lines (by the row's parity) hold all that is needed, and
  // stay in the processor's nearest cache.
  const size_t span = static_cast<size_t>(right - left);
  for (auto& line : lines_)
    line.resize(span);
  int held[2] = {-1, -1};
  const auto across = [&](int y) -> const uint32_t* {
    std::vector<uint32_t>& line = lines_[y & 1];
    if (held[y & 1] != y) {
      held[y & 1] = y;
      const uint32_t* src = in + static_cast<size_t>(y) * static_cast<size_t>(in_width);
      uint32_t* dst = line.data();
      for (int x = left; x < right; ++x) {
        const Tap& t = columns_[static_cast<size_t>(x)];
        *dst++ = t.w == 0 ? src[t.a] : Blend(src[t.a], src[t.b], t.w);
      }
    }
    return line.data();
  };
  for (int y = top; y < bottom; ++y) {
    const Tap& t = rows_[static_cast<size_t>(y)];
    uint32_t* dst = out + out_pitch * static_cast<size_t>(y) + static_cast<size_t>(left);
    if (t.w == 0) {
      CopyRow(across(t.a), dst, span);
      continue;
    }
    const uint32_t* a = across(t.a);
    BlendRow(a, across(t.b), t.w, dst, span);
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streaming stores done before the caller reads or shows them
#endif
  return Area{left, top, right, bottom};
}

}  // namespace window
