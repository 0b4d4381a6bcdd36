// deflate.h -- a zlib stream of an enlarged picture, made from what the
// enlargement repeats rather than by searching the pixels for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace terminal {

// A picture of 24-bit pixels enlarged by nearest neighbour: each of its
// rows shows one source row, and across, each source entry is a block of
// whole pixels. A source row is given as its runs of one colour across
// the blocks, so that what is one colour costs one step however wide.
struct ColourRun {
  uint32_t end;     // the block the run ends before
  uint32_t colour;  // 0xRRGGBB
};
struct ScaledRows {
  std::span<const int> widths;       // pixels of each block across, left to right (at least 1)
  std::span<const int> source_rows;  // for each row, top to bottom, the source row it shows
  // Source row r's runs, left to right, the last ending at widths.size():
  // runs[row_runs[r]] up to runs[row_runs[r + 1]]. Neighbouring runs may
  // share a colour (the stream is the same), but cost a step more.
  std::span<const uint32_t> row_runs;
  std::span<const ColourRun> runs;
};

// The runs of `blocks` colours, neighbours of one colour joined, appended
// to `runs`.
void AppendRuns(const uint32_t* colours, size_t blocks, std::vector<ColourRun>& runs);

// Turns such a picture into a zlib stream (RFC 1950, deflate of RFC 1951)
// of its pixels, three bytes each (red, green, blue), rows top to bottom,
// as zlib's own compress would, but at a small part of its cost.
//
// Why not zlib's deflate: it must search 3 bytes a pixel for repeats that
// the enlargement made and the caller knows. At its fastest level
// (compress2, Z_BEST_SPEED, zlib 1.2.13) it took a median of 2.8 ms a
// frame (2.6-4.5 ms for four frames in five, none under 2.5 ms) for a
// picture of 1000x750 pixels, over the 853 retraces of a show in mode
// 13h; this takes a small part of that (a median of under 0.1 ms), and
// its streams are less than half the size (bench/deflate.cpp, in `tools/dev
// bench`). Here a row that
// shows the same source row as the one above is a copy of it (one match at
// a distance of one row, far within deflate's 32 KB window for rows of up
// to 10922 pixels), a stretch of the colours above is a copy of the
// pixels above, a run of one colour is a literal pixel and a match at a
// distance of one pixel (one byte for a grey), and the Huffman codes are
// built for each block of symbols as deflate's dynamic codes. The rows
// are walked run by run (where both a row's runs and those above it stay
// one colour, one step), so a frame costs about as much as its source's
// runs; a copy longer than a match is one symbol with a count, its bits
// made once. The stream's Adler-32 is summed run by run, and a repeated
// row's is combined with zlib's adler32_combine rather than summed again.
class RowDeflater {
 public:
  // Replaces `out` with the zlib stream of `picture`.
  void Compress(const ScaledRows& picture, std::vector<uint8_t>& out);

 private:
  // What the pixels so far end in: a copy from `distance` bytes back of
  // `pending` bytes not yet coded.
  enum class Copy { kNone, kRun, kAbove };

  void Literal(uint8_t byte);
  // `count` matches of one length and distance, one after the other.
  void Match(size_t length, size_t distance, size_t count = 1);
  void Flush();
  void WriteBlock(bool last);

  // Symbols of the block being gathered: a literal byte (< 256), or
  // matches (kMatchFlag | (count - 1) << 23 | (length - 3) << 15 |
  // (distance - 1)); `block_symbols_` counts each match of a count.
  std::vector<uint32_t> symbols_;
  size_t block_symbols_ = 0;
  std::vector<uint64_t> starts_;  // each block's first pixel across, then the row's width
  uint32_t literal_counts_[286] = {};
  uint32_t distance_counts_[30] = {};

  Copy copy_ = Copy::kNone;
  size_t pending_ = 0;
  size_t distance_ = 0;
  uint32_t run_colour_ = 0;

  // The stream's bytes so far (`size_` of them; the buffer only grows),
  // and its bits not yet written, least significant first.
  std::vector<uint8_t> buffer_;
  size_t size_ = 0;
  uint64_t bits_ = 0;
  int bit_count_ = 0;
  void Reserve(size_t bytes);
  void Put(uint32_t value, int count);  // count at most 32
  void AlignToByte();
};

}  // namespace terminal
