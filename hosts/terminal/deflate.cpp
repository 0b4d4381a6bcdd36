#include "hosts/terminal/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <queue>
#include <utility>

namespace terminal {
namespace {

// Deflate's tables: each length code's first length and extra bits
// (symbols 257-285), each distance code's (0-29).
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr size_t kMaxMatch = 258;
constexpr size_t kMaxDistance = 32768;
constexpr uint32_t kMatchFlag = 1u << 31;
// Symbols a block gathers before it is written: enough that the codes'
// description is a small part of it, few enough to stay small in memory.
constexpr size_t kBlockSymbols = size_t{1} << 15;

// The length code (0-28, symbol 257 + code) of each length 3-258.
constexpr std::array<uint8_t, 259> LengthCodes() {
  std::array<uint8_t, 259> codes{};
  for (size_t code = 0; code < kLengthBase.size(); ++code) {
    const size_t end = code + 1 < kLengthBase.size() ? kLengthBase[code + 1] : 259;
    for (size_t length = kLengthBase[code]; length < end; ++length)
      codes[length] = static_cast<uint8_t>(code);
  }
  codes[258] = 28;  // 258 has a code of its own
  return codes;
}
constexpr std::array<uint8_t, 259> kLengthCode = LengthCodes();

// The distance code of distance d: kDistanceCodeSmall[d] up to 256, else
// kDistanceCodeLarge[(d - 1) >> 7], as zlib splits it.
constexpr std::array<uint8_t, 257> SmallDistanceCodes() {
  std::array<uint8_t, 257> codes{};
  for (size_t code = 0; code < kDistanceBase.size(); ++code) {
    for (size_t d = kDistanceBase[code];
         d < kDistanceBase[code] + (size_t{1} << kDistanceExtra[code]) && d <= 256; ++d)
      codes[d] = static_cast<uint8_t>(code);
  }
  return codes;
}
constexpr std::array<uint8_t, 256> LargeDistanceCodes() {
  std::array<uint8_t, 256> codes{};
  for (size_t code = 0; code < kDistanceBase.size(); ++code) {
    const size_t first = kDistanceBase[code];
    const size_t last = first + (size_t{1} << kDistanceExtra[code]) - 1;
    if (last <= 256)
      continue;
    for (size_t d = std::max<size_t>(first, 257); d <= last; ++d)
      codes[(d - 1) >> 7] = static_cast<uint8_t>(code);
  }
  return codes;
}
constexpr std::array<uint8_t, 257> kDistanceCodeSmall = SmallDistanceCodes();
constexpr std::array<uint8_t, 256> kDistanceCodeLarge = LargeDistanceCodes();

uint8_t DistanceCode(size_t distance) {
  return distance <= 256 ? kDistanceCodeSmall[distance] : kDistanceCodeLarge[(distance - 1) >> 7];
}

bool Grey(uint32_t colour) {
  return (colour >> 16) == (colour & 0xFF) && ((colour >> 8) & 0xFF) == (colour & 0xFF);
}

// Huffman code lengths of at most `limit` bits for symbols of `counts`
// (a symbol of count 0 gets none). Where the lengths would pass the
// limit, the counts are halved until they do not: the codes of a frame
// are far from that limit, so nothing finer is worth it. At least two
// symbols get a code, so that the code is complete, as zlib's inflate
// asks of every code but one of a single symbol.
void CodeLengths(const uint32_t* counts, size_t n, int limit, uint8_t* lengths) {
  std::vector<uint64_t> weights(counts, counts + n);
  size_t used = static_cast<size_t>(
      std::count_if(weights.begin(), weights.end(), [](uint64_t w) { return w != 0; }));
  for (size_t i = 0; used < 2 && i < n; ++i) {
    if (weights[i] == 0) {
      weights[i] = 1;
      ++used;
    }
  }
  std::vector<int> parent(2 * n);
  for (;;) {
    using Node = std::pair<uint64_t, size_t>;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
    for (size_t i = 0; i < n; ++i) {
      if (weights[i] != 0)
        queue.emplace(weights[i], i);
    }
    size_t next = n;
    while (queue.size() > 1) {
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      parent[a.second] = static_cast<int>(next);
      parent[b.second] = static_cast<int>(next);
      queue.emplace(a.first + b.first, next++);
    }
    const size_t root = next - 1;
    // Internal nodes are made in order, each after its children: their
    // depths come from the root down.
    std::vector<int> depth(next, 0);
    for (size_t node = root; node-- > n;)
      depth[node] = depth[static_cast<size_t>(parent[node])] + 1;
    int longest = 0;
    for (size_t i = 0; i < n; ++i) {
      lengths[i] = 0;
      if (weights[i] != 0) {
        const int d = depth[static_cast<size_t>(parent[i])] + 1;
        lengths[i] = static_cast<uint8_t>(d);
        longest = std::max(longest, d);
      }
    }
    if (longest <= limit)
      return;
    for (uint64_t& w : weights) {
      if (w != 0)
        w = (w + 1) / 2;
    }
  }
}

uint32_t Reversed(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = r << 1 | (code & 1);
    code >>= 1;
  }
  return r;
}

// Canonical codes for `lengths`, bit-reversed, as deflate writes them.
void CanonicalCodes(const uint8_t* lengths, size_t n, uint16_t* codes) {
  uint32_t count[16] = {};
  for (size_t i = 0; i < n; ++i)
    ++count[lengths[i]];
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (size_t i = 0; i < n; ++i) {
    if (lengths[i] != 0)
      codes[i] = static_cast<uint16_t>(Reversed(next[lengths[i]]++, lengths[i]));
  }
}

// The code lengths of a dynamic block, run-length coded with the symbols
// 0-18 of the code-length code: (symbol, extra value).
void RunLengths(const uint8_t* lengths, size_t n, std::vector<std::pair<uint8_t, uint8_t>>& out) {
  for (size_t i = 0; i < n;) {
    const uint8_t value = lengths[i];
    size_t run = 1;
    while (i + run < n && lengths[i + run] == value)
      ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const size_t r = std::min<size_t>(run, 138);
        out.emplace_back(18, static_cast<uint8_t>(r - 11));
        run -= r;
      }
      if (run >= 3) {
        out.emplace_back(17, static_cast<uint8_t>(run - 3));
        run = 0;
      }
    } else {
      out.emplace_back(value, 0);
      --run;
      while (run >= 3) {
        const size_t r = std::min<size_t>(run, 6);
        out.emplace_back(16, static_cast<uint8_t>(r - 3));
        run -= r;
      }
    }
    for (; run > 0; --run)
      out.emplace_back(value, 0);
  }
}

constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::array<uint8_t, 19> kCodeLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 2, 3, 7};

// The Adler-32 of a row, block by block: a block of w pixels of one colour
// adds w (r + g + b) to the sum of its bytes, and to the sum of sums
// 3w times the sum before it, (r + g + b) (3w^2 - 3w(w - 1)/2) and less
// w (g + 2b). Why not zlib's adler32: it must read the row's 3 bytes a
// pixel, which would have to be made first, for what the blocks give at
// once.
// Neighbouring blocks of one colour are one block as wide as they are
// together, so the sums are taken run by run; `uniform` tells whether the
// row was one run.
// `starts` holds each block's first pixel across and, last, the row's
// width, so a run's width is one subtraction.
uLong RowAdler(const uint32_t* row, const std::vector<uint64_t>& starts, bool& uniform) {
  constexpr uint64_t kBase = 65521;
  uint64_t a = 1;
  uint64_t b = 0;
  uint64_t unreduced = 0;  // bytes since the sums were last reduced
  uniform = true;
  const size_t blocks = starts.size() - 1;
  for (size_t i = 0; i < blocks;) {
    const uint32_t colour = row[i];
    const size_t first = i;
    while (++i < blocks && row[i] == colour) {
    }
    const uint64_t w = starts[i] - starts[first];
    uniform = uniform && i == blocks;
    const uint64_t red = colour >> 16 & 0xFF;
    const uint64_t green = colour >> 8 & 0xFF;
    const uint64_t blue = colour & 0xFF;
    const uint64_t sum = red + green + blue;
    b += 3 * w * a + sum * (3 * w * w - 3 * w * (w - 1) / 2) - w * (green + 2 * blue);
    a += w * sum;
    // Far from overflowing 64 bits while fewer than 2^20 bytes are summed
    // (the same sums as block by block, in fewer steps).
    unreduced += 3 * w;
    if (unreduced >= (uint64_t{1} << 20) || i == blocks) {
      a %= kBase;
      b %= kBase;
      unreduced = 0;
    }
  }
  return static_cast<uLong>(b << 16 | a);
}

}  // namespace

void RowDeflater::Put(uint32_t value, int count) {
  bits_ |= uint64_t{value} << bit_count_;
  bit_count_ += count;
  if (bit_count_ >= 32) {
    for (int i = 0; i < 4; ++i)
      out_->push_back(static_cast<uint8_t>(bits_ >> (8 * i)));
    bits_ >>= 32;
    bit_count_ -= 32;
  }
}

void RowDeflater::AlignToByte() {
  while (bit_count_ > 0) {
    out_->push_back(static_cast<uint8_t>(bits_));
    bits_ >>= 8;
    bit_count_ = std::max(bit_count_ - 8, 0);
  }
  bits_ = 0;
}

void RowDeflater::Literal(uint8_t byte) {
  symbols_.push_back(byte);
  ++literal_counts_[byte];
  if (symbols_.size() >= kBlockSymbols)
    WriteBlock(false);
}

void RowDeflater::Match(size_t length, size_t distance) {
  symbols_.push_back(kMatchFlag | static_cast<uint32_t>(length - 3) << 15 |
                     static_cast<uint32_t>(distance - 1));
  ++literal_counts_[257 + kLengthCode[length]];
  ++distance_counts_[DistanceCode(distance)];
  if (symbols_.size() >= kBlockSymbols)
    WriteBlock(false);
}

// Codes the pending copy as matches of at most 258 bytes, none shorter
// than 3 (a copy is never shorter).
void RowDeflater::Flush() {
  size_t left = pending_;
  while (left > 0) {
    size_t n = std::min(left, kMaxMatch);
    if (left > kMaxMatch && left - kMaxMatch < 3)
      n = left - 3;
    Match(n, distance_);
    left -= n;
  }
  pending_ = 0;
  copy_ = Copy::kNone;
}

void RowDeflater::WriteBlock(bool last) {
  literal_counts_[256] = 1;  // the end of the block
  // Room for the two symbols the fixed codes have and never use: the
  // canonical codes of the longer lengths count them.
  uint8_t literal_lengths[288] = {};
  uint8_t distance_lengths[30];
  CodeLengths(literal_counts_, 286, 15, literal_lengths);
  CodeLengths(distance_counts_, 30, 15, distance_lengths);
  size_t literals = 286;
  while (literals > 257 && literal_lengths[literals - 1] == 0)
    --literals;
  size_t distances = 30;
  while (distances > 1 && distance_lengths[distances - 1] == 0)
    --distances;
  std::vector<std::pair<uint8_t, uint8_t>> runs;
  RunLengths(literal_lengths, literals, runs);
  RunLengths(distance_lengths, distances, runs);
  uint32_t run_counts[19] = {};
  for (const auto& [symbol, extra] : runs)
    ++run_counts[symbol];
  uint8_t run_lengths[19];
  CodeLengths(run_counts, 19, 7, run_lengths);
  size_t header = 19;
  while (header > 4 && run_lengths[kCodeLengthOrder[header - 1]] == 0)
    --header;

  // The smaller of the dynamic codes with their description and the fixed
  // codes (the extra bits are alike in both).
  uint64_t dynamic_bits = 14 + 3 * header;
  for (size_t i = 0; i < 19; ++i)
    dynamic_bits += uint64_t{run_counts[i]} * (run_lengths[i] + kCodeLengthExtra[i]);
  uint64_t fixed_bits = 0;
  for (size_t i = 0; i < 286; ++i) {
    dynamic_bits += uint64_t{literal_counts_[i]} * literal_lengths[i];
    const int fixed = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    fixed_bits += uint64_t{literal_counts_[i]} * static_cast<uint64_t>(fixed);
  }
  for (size_t i = 0; i < 30; ++i) {
    dynamic_bits += uint64_t{distance_counts_[i]} * distance_lengths[i];
    fixed_bits += uint64_t{distance_counts_[i]} * 5;
  }
  const bool dynamic = dynamic_bits < fixed_bits;
  if (!dynamic) {
    for (size_t i = 0; i < 288; ++i)
      literal_lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::fill(std::begin(distance_lengths), std::end(distance_lengths), uint8_t{5});
  }
  uint16_t literal_codes[288] = {};
  uint16_t distance_codes[30] = {};
  CanonicalCodes(literal_lengths, 288, literal_codes);
  CanonicalCodes(distance_lengths, 30, distance_codes);

  Put(last ? 1 : 0, 1);
  Put(dynamic ? 2 : 1, 2);
  if (dynamic) {
    uint16_t run_codes[19] = {};
    CanonicalCodes(run_lengths, 19, run_codes);
    Put(static_cast<uint32_t>(literals - 257), 5);
    Put(static_cast<uint32_t>(distances - 1), 5);
    Put(static_cast<uint32_t>(header - 4), 4);
    for (size_t i = 0; i < header; ++i)
      Put(run_lengths[kCodeLengthOrder[i]], 3);
    for (const auto& [symbol, extra] : runs) {
      Put(run_codes[symbol], run_lengths[symbol]);
      if (kCodeLengthExtra[symbol] != 0)
        Put(extra, kCodeLengthExtra[symbol]);
    }
  }
  for (const uint32_t symbol : symbols_) {
    if ((symbol & kMatchFlag) == 0) {
      Put(literal_codes[symbol], literal_lengths[symbol]);
      continue;
    }
    const size_t length = (symbol >> 15 & 0xFF) + 3;
    const size_t distance = (symbol & 0x7FFF) + 1;
    const size_t lcode = kLengthCode[length];
    Put(literal_codes[257 + lcode], literal_lengths[257 + lcode]);
    if (kLengthExtra[lcode] != 0)
      Put(static_cast<uint32_t>(length - kLengthBase[lcode]), kLengthExtra[lcode]);
    const size_t dcode = DistanceCode(distance);
    Put(distance_codes[dcode], distance_lengths[dcode]);
    if (kDistanceExtra[dcode] != 0)
      Put(static_cast<uint32_t>(distance - kDistanceBase[dcode]), kDistanceExtra[dcode]);
  }
  Put(literal_codes[256], literal_lengths[256]);

  symbols_.clear();
  std::fill(std::begin(literal_counts_), std::end(literal_counts_), 0u);
  std::fill(std::begin(distance_counts_), std::end(distance_counts_), 0u);
}

void RowDeflater::Compress(const ScaledRows& picture, std::vector<uint8_t>& out) {
  out.clear();
  out_ = &out;
  bits_ = 0;
  bit_count_ = 0;
  symbols_.clear();
  std::fill(std::begin(literal_counts_), std::end(literal_counts_), 0u);
  std::fill(std::begin(distance_counts_), std::end(distance_counts_), 0u);
  copy_ = Copy::kNone;
  pending_ = 0;

  // CMF: deflate, a 32 KB window; FLG: the fastest level, check bits.
  out.push_back(0x78);
  out.push_back(0x01);

  const size_t blocks = picture.widths.size();
  size_t stride = 0;
  starts_.assign(1, 0);
  for (const int w : picture.widths) {
    stride += 3 * static_cast<size_t>(w);
    starts_.push_back(starts_.back() + static_cast<uint64_t>(w));
  }
  // A row above further back than the window cannot be copied.
  const bool can_copy_above = stride <= kMaxDistance;

  uLong adler = adler32(0, nullptr, 0);
  uLong row_adler = adler;
  bool uniform = false;  // the row is all one colour
  bool any = false;      // a pixel before this one, whose colour is `left`
  uint32_t left = 0;
  int last_source = -1;
  for (size_t y = 0; y < picture.source_rows.size() && stride > 0; ++y) {
    const int source = picture.source_rows[y];
    const uint32_t* row = picture.colours + static_cast<size_t>(source) * blocks;
    const bool repeated = y > 0 && source == last_source;
    const uint32_t* above = y > 0 && can_copy_above
                                ? picture.colours + static_cast<size_t>(last_source) * blocks
                                : nullptr;
    if (!repeated) {
      row_adler = RowAdler(row, starts_, uniform);
    }
    adler = adler32_combine(adler, row_adler, static_cast<z_off_t>(stride));
    last_source = source;

    // A row all of the colour of a run goes on with it.
    if (uniform && copy_ == Copy::kRun && row[0] == run_colour_) {
      pending_ += stride;
      continue;
    }
    size_t done = 0;  // bytes of the row coded so far
    for (size_t b = 0; b < blocks; ++b) {
      // The rest of a row that repeats the one above, in one copy.
      if (repeated && copy_ == Copy::kAbove) {
        pending_ += stride - done;
        left = row[blocks - 1];
        break;
      }
      const uint32_t colour = row[b];
      const size_t n = 3 * static_cast<size_t>(picture.widths[b]);
      done += n;
      if ((copy_ == Copy::kRun && colour == run_colour_) ||
          (copy_ == Copy::kAbove && colour == above[b])) {
        pending_ += n;
      } else if (above != nullptr && colour == above[b]) {
        Flush();
        copy_ = Copy::kAbove;
        distance_ = stride;
        pending_ = n;
      } else {
        Flush();
        const bool grey = Grey(colour);
        size_t literals = 0;
        if (!any || colour != left) {
          // A new colour: its first pixel (a grey's first byte) as it is.
          literals = grey && n >= 6 ? 1 : 3;
          Literal(static_cast<uint8_t>(colour >> 16));
          if (literals == 3) {
            Literal(static_cast<uint8_t>(colour >> 8));
            Literal(static_cast<uint8_t>(colour));
          }
        }
        copy_ = Copy::kRun;
        run_colour_ = colour;
        distance_ = grey ? 1 : 3;
        pending_ = n - literals;
      }
      left = colour;
      any = true;
    }
  }
  Flush();
  WriteBlock(true);
  AlignToByte();
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(adler >> shift));
  out_ = nullptr;
}

}  // namespace terminal
