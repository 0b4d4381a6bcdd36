#include "hosts/common/scale.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hostkit {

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

#if defined(__SSE2__)
// Blend() of four pixels at once, each byte in a 16-bit lane: the same sums,
// as 255 * 256 + 128 < 65536.
inline __m128i Blend4(__m128i x, __m128i y, __m128i wa, __m128i wb) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi16(128);
  const auto blend = [&](__m128i p, __m128i q) {
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p, wa), _mm_mullo_epi16(q, wb)), half), 8);
  };
  const __m128i low = blend(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
  const __m128i high = blend(_mm_unpackhi_epi8(x, zero), _mm_unpackhi_epi8(y, zero));
  return _mm_packus_epi16(low, high);
}

inline __m128i Weight(uint32_t w) {
  return _mm_set1_epi16(static_cast<short>(w));
}
#endif

// Blend() over a whole row of the window: most of the time the fades take
// at sizes whose width blends, when every pixel changes at each retrace.
// Four pixels at a time where the processor has SSE2 (every x86-64 does),
// written around the caches where aligned (see CopyRow).
void BlendRow(const uint32_t* a, const uint32_t* b, uint32_t w, uint32_t* out, size_t pixels) {
  size_t i = 0;
#if defined(__SSE2__)
  const bool aligned = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
  const __m128i wa = Weight(256 - w);
  const __m128i wb = Weight(w);
  for (; i + 4 <= pixels; i += 4) {
    const __m128i mixed = Blend4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), wa, wb);
    if (aligned)
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), mixed);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), mixed);
  }
#endif
  for (; i < pixels; ++i)
    out[i] = Blend(a[i], b[i], w);
}

// `pixels` pixels of `out`, all `colour`: four at a time where the
// processor has SSE2, the last four overlapping those before them.
inline void Fill(uint32_t* out, size_t pixels, uint32_t colour) {
#if defined(__SSE2__)
  if (pixels >= 4) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(colour));
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    if (i < pixels)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pixels - 4), v);
    return;
  }
#endif
  std::fill_n(out, pixels, colour);
}

// The colours of `pixels` source pixels, indices `a` through `colours`, or
// blended with those of `b` by weight `w` (0..256) when w is not 0.
void SourceColours(const uint8_t* a, const uint8_t* b, uint32_t w,
                   const std::array<uint32_t, 256>& colours, uint32_t* out, size_t pixels) {
  size_t i = 0;
  if (w == 0) {
    for (; i < pixels; ++i)
      out[i] = colours[a[i]];
    return;
  }
#if defined(__SSE2__)
  const __m128i wa = Weight(256 - w);
  const __m128i wb = Weight(w);
  const auto four = [&](const uint8_t* p) {
    return _mm_setr_epi32(static_cast<int>(colours[p[0]]), static_cast<int>(colours[p[1]]),
                          static_cast<int>(colours[p[2]]), static_cast<int>(colours[p[3]]));
  };
  for (; i + 4 <= pixels; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), Blend4(four(a + i), four(b + i), wa, wb));
#endif
  for (; i < pixels; ++i)
    out[i] = Blend(colours[a[i]], colours[b[i]], w);
}

// Each of the `pixels` colours of `in` `k` times over into `out`.
void Widen(const uint32_t* in, size_t pixels, int k, uint32_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  if (k == 3) {
    for (; i + 4 <= pixels; i += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      __m128i* to = reinterpret_cast<__m128i*>(out + 3 * i);
      _mm_storeu_si128(to, _mm_shuffle_epi32(c, _MM_SHUFFLE(1, 0, 0, 0)));
      _mm_storeu_si128(to + 1, _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 1, 1)));
      _mm_storeu_si128(to + 2, _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 3, 2)));
    }
  } else if (k == 2) {
    for (; i + 4 <= pixels; i += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      __m128i* to = reinterpret_cast<__m128i*>(out + 2 * i);
      _mm_storeu_si128(to, _mm_unpacklo_epi32(c, c));
      _mm_storeu_si128(to + 1, _mm_unpackhi_epi32(c, c));
    }
  }
#endif
  if (k == 1) {
    std::memcpy(out + i, in + i, (pixels - i) * sizeof(uint32_t));
    return;
  }
  for (; i < pixels; ++i)
    Fill(out + i * static_cast<size_t>(k), static_cast<size_t>(k), in[i]);
}

// A row of the result, copied into the window. Only the display server reads
// the window's pixels, on another processor after each frame, so a line
// written through the caches would first be fetched back from there. Where
// they are aligned they are written around the caches (SSE2's streaming
// stores), which spares that: a whole 960x720 frame for Xvfb took 0.5 ms
// written so, against 1.2 ms through the caches.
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

bool Scaler::Prepare(int in_width, int in_height, const Layout& layout) {
  if (in_width == in_width_ && in_height == in_height_ && layout.width == layout_.width &&
      layout.height == layout_.height && layout.factor == layout_.factor)
    return false;
  in_width_ = in_width;
  in_height_ = in_height;
  layout_ = layout;
  MakeTaps(in_width, layout.factor, layout.width, columns_);
  MakeTaps(in_height, layout.factor, layout.height, rows_);
  // A whole enlargement across: output pixel i is source pixel i / k alone.
  across_factor_ = in_width > 0 && layout.width % in_width == 0 ? layout.width / in_width : 0;
  for (size_t i = 0; i < columns_.size() && across_factor_ != 0; ++i) {
    const Tap& t = columns_[i];
    if (t.w != 0 || t.a != static_cast<int>(i) / across_factor_)
      across_factor_ = 0;
  }
  return true;
}

Area Scaler::Reached(Area changed, bool fresh) const {
  if (fresh)
    changed = Area{};
  changed.left = std::max(changed.left, 0);
  changed.top = std::max(changed.top, 0);
  changed.right = std::min(changed.right, in_width_);
  changed.bottom = std::min(changed.bottom, in_height_);
  if (changed.empty())
    return Area{0, 0, 0, 0};
  const std::pair<int, int> columns = Reach(columns_, changed.left, changed.right);
  const std::pair<int, int> rows = Reach(rows_, changed.top, changed.bottom);
  if (columns.first >= columns.second || rows.first >= rows.second)
    return Area{0, 0, 0, 0};
  return Area{columns.first, rows.first, columns.second, rows.second};
}

template <class Pixel>
void Scaler::ScaleArea(const Pixel& pixel, Area area, uint32_t* out, size_t out_pitch) {
  // Source rows scaled across, each made once, when the first output row
  // that needs it comes: an output row needs source rows a and a + 1 at
  // most, so two lines (by the row's parity) hold all that is needed, and
  // stay in the processor's nearest cache.
  const size_t span = static_cast<size_t>(area.right - area.left);
  for (auto& line : lines_)
    line.resize(span);
  int held[2] = {-1, -1};
  const auto across = [&](int y) -> const uint32_t* {
    std::vector<uint32_t>& line = lines_[y & 1];
    if (held[y & 1] != y) {
      held[y & 1] = y;
      uint32_t* dst = line.data();
      for (int x = area.left; x < area.right; ++x) {
        const Tap& t = columns_[static_cast<size_t>(x)];
        *dst++ = t.w == 0 ? pixel(t.a, y) : Blend(pixel(t.a, y), pixel(t.b, y), t.w);
      }
    }
    return line.data();
  };
  for (int y = area.top; y < area.bottom; ++y) {
    const Tap& t = rows_[static_cast<size_t>(y)];
    uint32_t* dst = out + out_pitch * static_cast<size_t>(y) + static_cast<size_t>(area.left);
    if (t.w == 0) {
      CopyRow(across(t.a), dst, span);
      continue;
    }
    const uint32_t* a = across(t.a);
    BlendRow(a, across(t.b), t.w, dst, span);
  }
}

Area Scaler::Scale(const uint32_t* in, int in_width, int in_height, const Layout& layout,
                   uint32_t* out, size_t out_pitch, Area changed) {
  const bool fresh = Prepare(in_width, in_height, layout);
  const Area area = Reached(changed, fresh);
  if (area.empty())
    return area;
  const size_t width = static_cast<size_t>(in_width);
  ScaleArea(
      [&](int x, int y) { return in[static_cast<size_t>(y) * width + static_cast<size_t>(x)]; },
      area, out, out_pitch);
#if defined(__SSE2__)
  _mm_sfence();  // the streaming stores done before the caller reads or shows them
#endif
  return area;
}

namespace {

// Collects the output pixels left..right - 1 of one row as spans of one
// colour into `line` (pixel left first), and fills each once it is known
// to end: neighbouring runs of the same colour (a fade gives many) become
// one fill.
class RowFiller {
 public:
  RowFiller(uint32_t* line, int left, int right) : line_(line), left_(left), right_(right) {}
  // Output pixels from..to - 1 are `colour`; spans come left to right.
  void Span(int from, int to, uint32_t colour) {
    from = std::max(from, left_);
    to = std::min(to, right_);
    if (from >= to)
      return;
    if (to_ == from && colour == colour_) {
      to_ = to;
      return;
    }
    Flush();
    from_ = from;
    to_ = to;
    colour_ = colour;
  }
  void Flush() {
    if (from_ < to_)
      Fill(line_ + (from_ - left_), static_cast<size_t>(to_ - from_), colour_);
    from_ = to_ = 0;
  }

 private:
  uint32_t* line_;
  int left_;
  int right_;
  int from_ = 0;
  int to_ = 0;
  uint32_t colour_ = 0;
};

}  // namespace

Area Scaler::Scale(const IndexedRows& rows, const Layout& layout, uint32_t* out, size_t out_pitch,
                   Area changed) {
  const bool fresh = Prepare(rows.width(), rows.height(), layout);
  const Area area = Reached(changed, fresh);
  if (area.empty())
    return area;
  if (across_factor_ == 0) {
    ScaleArea([&](int x, int y) { return rows.colour(x, y); }, area, out, out_pitch);
  } else {
    // Each output row is made in a line that stays in the processor's
    // nearest cache, then copied around the caches as Scale's rows are;
    // the rows that show the same source rows alike share one line.
    const int k = across_factor_;
    const auto& colours = rows.colours();
    const size_t span = static_cast<size_t>(area.right - area.left);
    std::vector<uint32_t>& line = lines_[0];
    line.resize(span);
    Tap made{-1, -1, 0};
    const uint32_t* made_line = line.data();  // the line made for `made`
    for (int y = area.top; y < area.bottom; ++y) {
      const Tap& t = rows_[static_cast<size_t>(y)];
      uint32_t* dst = out + out_pitch * static_cast<size_t>(y) + static_cast<size_t>(area.left);
      if (t.a == made.a && t.b == made.b && t.w == made.w) {
        CopyRow(made_line, dst, span);
        continue;
      }
      made = t;
      const auto& upper = rows.row(t.a);
      const auto& lower = rows.row(t.b);
      const size_t row_runs = upper.size() + (t.w == 0 ? 0 : lower.size());
      if (row_runs * kPixelsPerRun > static_cast<size_t>(rows.width())) {
        // Runs too short to fill one by one (the portrait's): the source
        // pixels' colours, then each widened k times. Across, each source
        // pixel is k output pixels of its own, so the area holds whole ones.
        const size_t pixels = span / static_cast<size_t>(k);
        source_.resize(pixels);
        wide_.resize(span);
        SourceColours(rows.indices(t.a) + area.left / k, rows.indices(t.b) + area.left / k, t.w,
                      colours, source_.data(), pixels);
        Widen(source_.data(), pixels, k, wide_.data());
        made_line = wide_.data();
        CopyRow(made_line, dst, span);
        continue;
      }
      RowFiller filler(line.data(), area.left, area.right);
      // The runs of the columns the area covers, from the first that ends
      // inside it.
      const auto from = [&](const std::vector<IndexedRows::Run>& runs) {
        return std::partition_point(runs.begin(), runs.end(), [&](const IndexedRows::Run& r) {
          return r.right * k <= area.left;
        });
      };
      if (t.w == 0) {
        for (auto r = from(upper); r != upper.end() && r->left * k < area.right; ++r)
          filler.Span(r->left * k, r->right * k, colours[r->index]);
      } else {
        // The two rows' runs merged: each stretch where both keep their
        // index is one blended colour.
        auto a = from(upper);
        auto b = from(lower);
        while (a != upper.end() && b != lower.end() &&
               std::max(a->left, b->left) * k < area.right) {
          const int end = std::min(a->right, b->right);
          filler.Span(std::max(a->left, b->left) * k, end * k,
                      Blend(colours[a->index], colours[b->index], t.w));
          if (a->right == end)
            ++a;
          if (b->right == end)
            ++b;
        }
      }
      filler.Flush();
      made_line = line.data();
      CopyRow(made_line, dst, span);
    }
  }
#if defined(__SSE2__)
  _mm_sfence();  // the streaming stores done before the caller reads or shows them
#endif
  return area;
}

void IndexedRows::TakeRow(int y, const uint8_t* row) {
  const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width_);
  std::memcpy(&video_[at], row, static_cast<size_t>(width_));
  std::vector<Run>& runs = runs_[static_cast<size_t>(y)];
  std::array<uint64_t, 4>& indices = indices_[static_cast<size_t>(y)];
  runs.clear();
  indices = {};
  for (int x = 0; x < width_;) {
    int end = x + 1;
    while (end < width_ && row[end] == row[x])
      ++end;
    runs.push_back(Run{x, end, row[x]});
    indices[row[x] >> 6] |= uint64_t{1} << (row[x] & 63);
    x = end;
  }
}

Area IndexedRows::Take(const uint8_t* video, const std::array<uint32_t, 256>& colours, int width,
                       int height) {
  const size_t row_bytes = static_cast<size_t>(width);
  if (!taken_ || width != width_ || height != height_) {
    taken_ = true;
    width_ = width;
    height_ = height;
    video_.resize(row_bytes * static_cast<size_t>(height));
    runs_.resize(static_cast<size_t>(height));
    indices_.resize(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
      TakeRow(y, video + static_cast<size_t>(y) * row_bytes);
    colours_ = colours;
    return Area{0, 0, width, height};
  }
  // The indices whose colour changed.
  std::array<uint64_t, 4> recoloured{};
  for (size_t i = 0; i < 256; ++i) {
    if (colours[i] != colours_[i])
      recoloured[i >> 6] |= uint64_t{1} << (i & 63);
  }
  const auto is_recoloured = [&](uint8_t index) {
    return ((recoloured[index >> 6] >> (index & 63)) & 1) != 0;
  };
  Area area{width, height, 0, 0};
  for (int y = 0; y < height; ++y) {
    const uint8_t* now = video + static_cast<size_t>(y) * row_bytes;
    const uint8_t* was = &video_[static_cast<size_t>(y) * row_bytes];
    int first = width;
    int last = -1;
    if (std::memcmp(now, was, row_bytes) == 0) {
      const auto& indices = indices_[static_cast<size_t>(y)];
      if (((indices[0] & recoloured[0]) | (indices[1] & recoloured[1]) |
           (indices[2] & recoloured[2]) | (indices[3] & recoloured[3])) == 0)
        continue;
      // The same indices in new colours: the first and the last run of a
      // recoloured index.
      const auto& runs = runs_[static_cast<size_t>(y)];
      for (const Run& r : runs) {
        if (is_recoloured(r.index)) {
          first = r.left;
          break;
        }
      }
      const auto found = std::find_if(runs.rbegin(), runs.rend(),
                                      [&](const Run& r) { return is_recoloured(r.index); });
      if (found != runs.rend())
        last = found->right - 1;
    } else {
      for (int x = 0; x < width; ++x) {
        if (colours[now[x]] != colours_[was[x]]) {
          first = std::min(first, x);
          last = x;
        }
      }
      TakeRow(y, now);
    }
    if (last < 0)
      continue;
    area.left = std::min(area.left, first);
    area.right = std::max(area.right, last + 1);
    area.top = std::min(area.top, y);
    area.bottom = y + 1;
  }
  colours_ = colours;
  if (area.empty())
    return Area{0, 0, 0, 0};
  return area;
}

Area IndexedRows::Lit() const {
  Area area{width_, height_, 0, 0};
  for (int y = 0; y < height_; ++y) {
    for (const Run& r : runs_[static_cast<size_t>(y)]) {
      if ((colours_[r.index] & 0xFFFFFF) == 0)
        continue;
      area.left = std::min(area.left, r.left);
      area.right = std::max(area.right, r.right);
      area.top = std::min(area.top, y);
      area.bottom = y + 1;
    }
  }
  if (area.empty())
    return Area{0, 0, 0, 0};
  return area;
}

}  // namespace hostkit
