#include "hosts/terminal/deflate.h"

#include <algorithm>
#include <array>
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
constexpr size_t kMaxCount = 256;  // matches one symbol stands for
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
  constexpr size_t kMaxSymbols = 286;
  uint64_t weights[kMaxSymbols];
  std::copy(counts, counts + n, weights);
  size_t used =
      static_cast<size_t>(std::count_if(weights, weights + n, [](uint64_t w) { return w != 0; }));
  for (size_t i = 0; used < 2 && i < n; ++i) {
    if (weights[i] == 0) {
      weights[i] = 1;
      ++used;
    }
  }
  // Huffman's two queues: the symbols by (weight, symbol), and the nodes
  // made, whose weights never fall; the lighter front first, a symbol
  // before a node of its weight. Nodes are numbered after the symbols,
  // each after its children.
  struct Node {
    uint64_t weight;
    uint32_t id;
  };
  Node leaves[kMaxSymbols];
  Node nodes[kMaxSymbols];
  uint32_t parent[2 * kMaxSymbols] = {};
  int depth[2 * kMaxSymbols];
  for (;;) {
    size_t leaf_count = 0;
    for (size_t i = 0; i < n; ++i) {
      if (weights[i] != 0)
        leaves[leaf_count++] = {weights[i], static_cast<uint32_t>(i)};
    }
    std::sort(leaves, leaves + leaf_count, [](const Node& x, const Node& y) {
      return x.weight != y.weight ? x.weight < y.weight : x.id < y.id;
    });
    size_t leaf = 0;
    size_t node = 0;
    size_t made = 0;
    const auto take = [&]() {
      if (leaf < leaf_count && (node == made || leaves[leaf].weight <= nodes[node].weight))
        return leaves[leaf++];
      return nodes[node++];
    };
    for (size_t left = leaf_count; left > 1; --left) {
      const Node x = take();
      const Node y = take();
      const auto id = static_cast<uint32_t>(n + made);
      parent[x.id] = id;
      parent[y.id] = id;
      nodes[made++] = {x.weight + y.weight, id};
    }
    const size_t root = n + made - 1;
    // Depths from the root down: each node was made after its parent's
    // children, so before its parent.
    depth[root] = 0;
    for (size_t id = root; id-- > n;)
      depth[id] = depth[parent[id]] + 1;
    int longest = 0;
    for (size_t i = 0; i < n; ++i) {
      lengths[i] = 0;
      if (weights[i] != 0) {
        const int d = depth[parent[i]] + 1;
        lengths[i] = static_cast<uint8_t>(d);
        longest = std::max(longest, d);
      }
    }
    if (longest <= limit)
      return;
    for (size_t i = 0; i < n; ++i) {
      if (weights[i] != 0)
        weights[i] = (weights[i] + 1) / 2;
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

constexpr uint64_t kAdlerBase = 65521;

// What a row adds to the Adler-32 of the rows before it, run by run: to
// the sum of the bytes, `bytes`, the sum of the row's; to the sum of
// sums, the row's length times the sum before it, and `sums`. A run of w
// pixels of one colour adds w (r + g + b) to the sum of its bytes, and to
// the sum of sums 3w times the sum before it, (r + g + b)
// (3w^2 - 3w(w - 1)/2) and less w (g + 2b). Why not zlib's adler32: it
// must read the row's 3 bytes a pixel, which would have to be made first,
// for what the runs give at once (and zlib's adler32_combine, for the
// rows the enlargement repeats, costs more than these two sums).
// `uniform` tells whether the row is all one colour. `starts` holds each
// block's first pixel across and, last, the row's width, so a run's width
// is one subtraction.
struct RowSums {
  uint64_t bytes = 0;
  uint64_t sums = 0;
};
RowSums RowAdler(const ColourRun* runs, const ColourRun* end, const std::vector<uint64_t>& starts,
                 bool& uniform) {
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t unreduced = 0;  // bytes since the sums were last reduced
  uniform = true;
  uint64_t from = 0;
  for (const ColourRun* run = runs; run != end; ++run) {
    const uint32_t colour = run->colour;
    uniform = uniform && colour == runs->colour;
    const uint64_t w = starts[run->end] - starts[from];
    from = run->end;
    const uint64_t red = colour >> 16 & 0xFF;
    const uint64_t green = colour >> 8 & 0xFF;
    const uint64_t blue = colour & 0xFF;
    const uint64_t sum = red + green + blue;
    b += 3 * w * a + sum * (3 * w * w - 3 * w * (w - 1) / 2) - w * (green + 2 * blue);
    a += w * sum;
    // Far from overflowing 64 bits while fewer than 2^20 bytes are summed.
    unreduced += 3 * w;
    if (unreduced >= (uint64_t{1} << 20) || run + 1 == end) {
      a %= kAdlerBase;
      b %= kAdlerBase;
      unreduced = 0;
    }
  }
  return {a, b};
}

}  // namespace

void AppendRuns(const uint32_t* colours, size_t blocks, std::vector<ColourRun>& runs) {
  for (size_t b = 0; b < blocks; ++b) {
    if (b == 0 || colours[b] != runs.back().colour)
      runs.push_back({0, colours[b]});
    runs.back().end = static_cast<uint32_t>(b + 1);
  }
}

void RowDeflater::Reserve(size_t bytes) {
  if (buffer_.size() < size_ + bytes)
    buffer_.resize(std::max(size_ + bytes, 2 * buffer_.size()));
}

// The bytes' room is reserved before: a block's at its start, for its
// bits as counted.
void RowDeflater::Put(uint32_t value, int count) {
  bits_ |= uint64_t{value} << bit_count_;
  bit_count_ += count;
  if (bit_count_ >= 32) {
    uint8_t* to = buffer_.data() + size_;
    for (int i = 0; i < 4; ++i)
      to[i] = static_cast<uint8_t>(bits_ >> (8 * i));
    size_ += 4;
    bits_ >>= 32;
    bit_count_ -= 32;
  }
}

void RowDeflater::AlignToByte() {
  Reserve(8);
  while (bit_count_ > 0) {
    buffer_[size_++] = static_cast<uint8_t>(bits_);
    bits_ >>= 8;
    bit_count_ = std::max(bit_count_ - 8, 0);
  }
  bits_ = 0;
}

void RowDeflater::Literal(uint8_t byte) {
  symbols_.push_back(byte);
  ++literal_counts_[byte];
  if (++block_symbols_ >= kBlockSymbols)
    WriteBlock(false);
}

void RowDeflater::Match(size_t length, size_t distance, size_t count) {
  const uint32_t symbol =
      kMatchFlag | static_cast<uint32_t>(length - 3) << 15 | static_cast<uint32_t>(distance - 1);
  uint32_t& length_count = literal_counts_[257 + kLengthCode[length]];
  uint32_t& distance_count = distance_counts_[DistanceCode(distance)];
  while (count > 0) {
    // As many as the block has room for, at most the count's 256.
    const size_t n = std::min({count, kBlockSymbols - block_symbols_, kMaxCount});
    symbols_.push_back(symbol | static_cast<uint32_t>(n - 1) << 23);
    length_count += static_cast<uint32_t>(n);
    distance_count += static_cast<uint32_t>(n);
    count -= n;
    block_symbols_ += n;
    if (block_symbols_ >= kBlockSymbols)
      WriteBlock(false);
  }
}

// Codes the pending copy as matches of at most 258 bytes, none shorter
// than 3 (a copy is never shorter): the longest while more than 260 are
// left, then the rest in one or, if too long, two.
void RowDeflater::Flush() {
  size_t left = pending_;
  if (left > kMaxMatch + 2) {
    const size_t longest = (left - kMaxMatch - 3) / kMaxMatch + 1;
    Match(kMaxMatch, distance_, longest);
    left -= longest * kMaxMatch;
  }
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

  // Room for the block: its header, its codes' description and its
  // symbols, extra bits and all, with the last byte's slack.
  uint64_t extra_bits = 0;
  for (size_t code = 0; code < kLengthExtra.size(); ++code)
    extra_bits += uint64_t{literal_counts_[257 + code]} * kLengthExtra[code];
  for (size_t code = 0; code < kDistanceExtra.size(); ++code)
    extra_bits += uint64_t{distance_counts_[code]} * kDistanceExtra[code];
  Reserve(static_cast<size_t>((3 + (dynamic ? dynamic_bits : fixed_bits) + extra_bits) / 8) + 16);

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
    // The length's code and extra bits (at most 15 + 5), then the
    // distance's (at most 15 + 13).
    const size_t length = (symbol >> 15 & 0xFF) + 3;
    const size_t distance = (symbol & 0x7FFF) + 1;
    const size_t lcode = kLengthCode[length];
    const int length_bits = literal_lengths[257 + lcode] + kLengthExtra[lcode];
    const uint32_t length_value =
        literal_codes[257 + lcode] | static_cast<uint32_t>(length - kLengthBase[lcode])
                                         << literal_lengths[257 + lcode];
    const size_t dcode = DistanceCode(distance);
    const int distance_bits = distance_lengths[dcode] + kDistanceExtra[dcode];
    const uint32_t distance_value =
        distance_codes[dcode] | static_cast<uint32_t>(distance - kDistanceBase[dcode])
                                    << distance_lengths[dcode];
    const size_t count = (symbol >> 23 & 0xFF) + 1;
    if (length_bits + distance_bits <= 32) {
      const uint32_t value = length_value | distance_value << length_bits;
      const int bits = length_bits + distance_bits;
      for (size_t i = 0; i < count; ++i)
        Put(value, bits);
    } else {
      for (size_t i = 0; i < count; ++i) {
        Put(length_value, length_bits);
        Put(distance_value, distance_bits);
      }
    }
  }
  Put(literal_codes[256], literal_lengths[256]);

  symbols_.clear();
  block_symbols_ = 0;
  std::fill(std::begin(literal_counts_), std::end(literal_counts_), 0u);
  std::fill(std::begin(distance_counts_), std::end(distance_counts_), 0u);
}

void RowDeflater::Compress(const ScaledRows& picture, std::vector<uint8_t>& out) {
  size_ = 0;
  bits_ = 0;
  bit_count_ = 0;
  symbols_.clear();
  block_symbols_ = 0;
  std::fill(std::begin(literal_counts_), std::end(literal_counts_), 0u);
  std::fill(std::begin(distance_counts_), std::end(distance_counts_), 0u);
  copy_ = Copy::kNone;
  pending_ = 0;

  // CMF: deflate, a 32 KB window; FLG: the fastest level, check bits.
  Reserve(2);
  buffer_[size_++] = 0x78;
  buffer_[size_++] = 0x01;

  const size_t blocks = picture.widths.size();
  size_t stride = 0;
  starts_.assign(1, 0);
  for (const int w : picture.widths) {
    stride += 3 * static_cast<size_t>(w);
    starts_.push_back(starts_.back() + static_cast<uint64_t>(w));
  }
  // A row above further back than the window cannot be copied.
  const bool can_copy_above = stride <= kMaxDistance;
  const ColourRun* const runs = picture.runs.data();
  const uint32_t* const row_runs = picture.row_runs.data();

  // The Adler-32's two sums (RFC 1950), row by row.
  uint64_t adler_a = 1;
  uint64_t adler_b = 0;
  const uint64_t stride_mod = stride % kAdlerBase;
  RowSums row_sums;
  bool uniform = false;  // the row is all one colour
  bool any = false;      // a pixel before this one, whose colour is `left`
  uint32_t left = 0;
  int last_source = -1;
  for (size_t y = 0; y < picture.source_rows.size() && stride > 0; ++y) {
    const auto source = static_cast<size_t>(picture.source_rows[y]);
    const ColourRun* row = runs + row_runs[source];
    const ColourRun* const row_end = runs + row_runs[source + 1];
    const bool repeated = y > 0 && static_cast<int>(source) == last_source;
    const ColourRun* above = nullptr;
    if (y > 0 && can_copy_above)
      above = runs + row_runs[static_cast<size_t>(last_source)];
    if (!repeated)
      row_sums = RowAdler(row, row_end, starts_, uniform);
    adler_b = (adler_b + stride_mod * adler_a + row_sums.sums) % kAdlerBase;
    adler_a = (adler_a + row_sums.bytes) % kAdlerBase;
    last_source = static_cast<int>(source);

    // A row all of the colour of a run goes on with it.
    if (uniform && copy_ == Copy::kRun && row->colour == run_colour_) {
      pending_ += stride;
      continue;
    }
    // The row in stretches over which both its colour and the colour
    // above stay the same: after a stretch's first block, each block goes
    // on with what that one began, so a stretch is one step.
    size_t done = 0;  // bytes of the row coded so far
    for (uint32_t b = 0; b < blocks;) {
      // The rest of a row that repeats the one above, in one copy.
      if (repeated && copy_ == Copy::kAbove) {
        pending_ += stride - done;
        left = (row_end - 1)->colour;
        break;
      }
      while (row->end <= b)
        ++row;
      const uint32_t colour = row->colour;
      uint32_t end = row->end;
      bool same_above = false;
      if (above != nullptr) {
        while (above->end <= b)
          ++above;
        end = std::min(end, above->end);
        same_above = colour == above->colour;
      }
      const size_t n = 3 * static_cast<size_t>(starts_[end] - starts_[b]);
      done += n;
      if ((copy_ == Copy::kRun && colour == run_colour_) || (copy_ == Copy::kAbove && same_above)) {
        pending_ += n;
      } else if (same_above) {
        Flush();
        copy_ = Copy::kAbove;
        distance_ = stride;
        pending_ = n;
      } else {
        Flush();
        const bool grey = Grey(colour);
        size_t literals = 0;
        if (!any || colour != left) {
          // A new colour: its first pixel (a grey's first byte, where the
          // block is two pixels or more) as it is.
          const size_t first = 3 * static_cast<size_t>(starts_[b + 1] - starts_[b]);
          literals = grey && first >= 6 ? 1 : 3;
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
      b = end;
    }
  }
  Flush();
  WriteBlock(true);
  AlignToByte();
  Reserve(4);
  const uint64_t adler = adler_b << 16 | adler_a;
  for (int shift = 24; shift >= 0; shift -= 8)
    buffer_[size_++] = static_cast<uint8_t>(adler >> shift);
  out.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
}

}  // namespace terminal
