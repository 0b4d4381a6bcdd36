// kitty.h -- the picture in real pixels through the kitty graphics
// protocol.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/terminal/deflate.h"
#include "hosts/terminal/picture.h"

namespace terminal {

// The one image the host shows, and its one placement.
inline constexpr uint32_t kKittyImageId = 0x13A000;  // mode 13h at segment A000h

// Each frame is one image of 24-bit pixels, each screen pixel a block of
// pixels, sent in the escape codes themselves (no files, so that it works
// over ssh), as a zlib stream (made by RowDeflater from the screen's
// pixels and the blocks) base64-coded in chunks, under the same image id
// and placement, which the terminal replaces in place: nothing scrolls,
// the cursor stays.
class KittyPicture final : public PixelPicture {
 public:
  KittyPicture();
  void Resize(int columns, int rows, int cell_width, int cell_height) override;
  std::string_view Remove() const override { return remove_; }

 private:
  void Encode(const IndexedScreen& screen, std::string& out) override;
  std::string_view Fresh() const override { return {}; }

  std::string remove_;
  std::vector<int> block_columns_;  // the screen column of each block across
  std::vector<int> block_widths_;   // its pixels across
  // Per screen row: its runs of one DAC entry across the blocks (the block
  // each ends before, and the entry), kept while the row's video memory
  // stays as it was when they were made, as through a fade. Row y's are
  // entry_run_counts_[y] of them from entry_runs_[y * blocks].
  struct Run {
    uint16_t end;
    uint8_t entry;
  };
  std::vector<Run> entry_runs_;
  std::vector<uint16_t> entry_run_counts_ = std::vector<uint16_t>(pc::kScreenHeight);
  std::vector<uint8_t> entry_video_ = std::vector<uint8_t>(pc::kScreenWidth * pc::kScreenHeight);
  std::vector<bool> entry_valid_ = std::vector<bool>(pc::kScreenHeight);
  // Each screen row's runs of one colour across the blocks, for the
  // deflater: row y's are colour_runs_[row_runs_[y]] up to [row_runs_[y + 1]].
  std::vector<ColourRun> colour_runs_;
  std::vector<uint32_t> row_runs_;
  uint64_t shown_entries_[4] = {};  // the entries the runs show, one bit each
  RowDeflater deflater_;
  std::vector<uint8_t> compressed_;
  // The frames sent since video memory last changed, each with the colours
  // of the entries it shows (kNotShown for the others): a frame that shows
  // those colours again, as a fade undone does, is sent as it was rather
  // than made again. At most kMaxSent of them and kMaxSentBytes in all,
  // the oldest dropped first.
  struct SentFrame {
    std::array<uint32_t, 256> colours;
    std::string bytes;
  };
  static constexpr size_t kMaxSent = 64;
  static constexpr size_t kMaxSentBytes = size_t{4} << 20;
  std::deque<SentFrame> sent_;
  size_t sent_bytes_ = 0;
};

// The standard base64 alphabet, with padding.
void AppendBase64(const uint8_t* data, size_t size, std::string& out);

}  // namespace terminal
