#include "hosts/terminal/kitty.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/palettes.h"

namespace terminal {
namespace {

// Base64 characters a chunk carries, as the protocol asks: at most 4096.
constexpr size_t kChunkChars = 4096;
constexpr size_t kChunkBytes = kChunkChars / 4 * 3;
// The colour of an entry no block shows, in a frame's key: no 0xRRGGBB.
constexpr uint32_t kNotShown = 0xFF000000;

void AppendNumber(std::string& out, uint32_t value) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Deletes the image with its placements, and frees its data.
std::string RemoveCommand() {
  std::string command = "\x1B_Ga=d,d=I,i=";
  AppendNumber(command, kKittyImageId);
  command += ",q=2\x1B\\";
  return command;
}

}  // namespace

KittyPicture::KittyPicture() : PixelPicture(/*keep_last_row=*/true), remove_(RemoveCommand()) {}

// zlib has no base64; this is the four characters of each three bytes.
void AppendBase64(const uint8_t* data, size_t size, std::string& out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t start = out.size();
  out.resize(start + (size + 2) / 3 * 4);
  char* to = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
    *to++ = kAlphabet[v >> 18];
    *to++ = kAlphabet[v >> 12 & 63];
    *to++ = kAlphabet[v >> 6 & 63];
    *to++ = kAlphabet[v & 63];
  }
  if (i < size) {
    const uint32_t v = uint32_t{data[i]} << 16 | (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0);
    *to++ = kAlphabet[v >> 18];
    *to++ = kAlphabet[v >> 12 & 63];
    *to++ = i + 1 < size ? kAlphabet[v >> 6 & 63] : '=';
    *to++ = '=';
  }
}

void KittyPicture::Resize(int columns, int rows, int cell_width, int cell_height) {
  PixelPicture::Resize(columns, rows, cell_width, cell_height);
  std::fill(entry_valid_.begin(), entry_valid_.end(), false);
  // Each screen column the picture shows, and how many pixels across.
  block_columns_.clear();
  block_widths_.clear();
  for (size_t x = 0; x < x_map_.size(); ++x) {
    if (x > 0 && x_map_[x] == x_map_[x - 1]) {
      ++block_widths_.back();
    } else {
      block_columns_.push_back(x_map_[x]);
      block_widths_.push_back(1);
    }
  }
  entry_runs_.resize(block_columns_.size() * pc::kScreenHeight);
  sent_.clear();
  sent_bytes_ = 0;
}

void KittyPicture::Encode(const IndexedScreen& screen, std::string& out) {
  uint32_t colours[256];
  for (size_t i = 0; i < 256; ++i) {
    const pc::Rgb6& c = (*screen.dac)[i];
    colours[i] = uint32_t{pc::Level6To8(c[0])} << 16 | uint32_t{pc::Level6To8(c[1])} << 8 |
                 pc::Level6To8(c[2]);
  }
  // Each screen row's runs of one entry, made again where its video
  // memory changed (looked for only where video memory changed at all).
  const size_t blocks = block_columns_.size();
  bool rows_changed = false;
  for (size_t y = 0; video_changed_ && y < pc::kScreenHeight; ++y) {
    const uint8_t* row = screen.video + y * pc::kScreenWidth;
    uint8_t* seen = entry_video_.data() + y * pc::kScreenWidth;
    if (entry_valid_[y] && std::memcmp(row, seen, pc::kScreenWidth) == 0)
      continue;
    std::memcpy(seen, row, pc::kScreenWidth);
    entry_valid_[y] = true;
    rows_changed = true;
    Run* const runs = entry_runs_.data() + y * blocks;
    size_t count = 0;
    for (size_t b = 0; b < blocks; ++b) {
      const uint8_t entry = row[static_cast<size_t>(block_columns_[b])];
      if (count == 0 || runs[count - 1].entry != entry)
        runs[count++].entry = entry;
      runs[count - 1].end = static_cast<uint16_t>(b + 1);
    }
    entry_run_counts_[y] = static_cast<uint16_t>(count);
  }
  if (rows_changed) {
    std::fill(std::begin(shown_entries_), std::end(shown_entries_), 0);
    for (size_t y = 0; y < pc::kScreenHeight; ++y) {
      const Run* const runs = entry_runs_.data() + y * blocks;
      for (size_t i = 0; i < entry_run_counts_[y]; ++i)
        shown_entries_[runs[i].entry >> 6] |= uint64_t{1} << (runs[i].entry & 63);
    }
    sent_.clear();
    sent_bytes_ = 0;
  }
  // A frame of these colours sent before is sent again.
  std::array<uint32_t, 256> shown{};
  for (size_t i = 0; i < 256; ++i)
    shown[i] = (shown_entries_[i >> 6] >> (i & 63) & 1) != 0 ? colours[i] : kNotShown;
  for (const SentFrame& frame : sent_) {
    if (frame.colours == shown) {
      out += frame.bytes;
      return;
    }
  }
  // Each screen row's runs of one colour, from its runs of one entry
  // (neighbouring entries of one colour joined); the deflater makes the
  // pixels' stream from these and the rows the picture repeats.
  colour_runs_.clear();
  row_runs_.assign(1, 0);
  for (size_t y = 0; y < pc::kScreenHeight; ++y) {
    const Run* const runs = entry_runs_.data() + y * blocks;
    const size_t first = colour_runs_.size();
    for (size_t i = 0; i < entry_run_counts_[y]; ++i) {
      const uint32_t colour = colours[runs[i].entry];
      if (colour_runs_.size() > first && colour_runs_.back().colour == colour)
        colour_runs_.back().end = runs[i].end;
      else
        colour_runs_.push_back({runs[i].end, colour});
    }
    row_runs_.push_back(static_cast<uint32_t>(colour_runs_.size()));
  }
  deflater_.Compress({block_widths_, y_map_, row_runs_, colour_runs_}, compressed_);
  const size_t size = compressed_.size();
  const size_t start = out.size();
  out += "\x1B[?2026h\x1B[";
  AppendNumber(out, static_cast<uint32_t>(fit_.row + 1));
  out += ';';
  AppendNumber(out, static_cast<uint32_t>(fit_.column + 1));
  out += "H";
  for (size_t at = 0; at < size; at += kChunkBytes) {
    const size_t n = std::min<size_t>(kChunkBytes, size - at);
    const bool more = at + n < size;
    if (at == 0) {
      // Transmit and show, 24-bit pixels, zlib, quiet, the cursor kept.
      out += "\x1B_Ga=T,f=24,o=z,s=";
      AppendNumber(out, static_cast<uint32_t>(fit_.width));
      out += ",v=";
      AppendNumber(out, static_cast<uint32_t>(fit_.height));
      out += ",i=";
      AppendNumber(out, kKittyImageId);
      out += ",p=1,q=2,C=1,m=";
    } else {
      out += "\x1B_Gm=";
    }
    out += more ? "1;" : "0;";
    AppendBase64(compressed_.data() + at, n, out);
    out += "\x1B\\";
  }
  out += "\x1B[?2026l";

  const size_t sent = out.size() - start;
  if (sent > kMaxSentBytes)
    return;
  while (!sent_.empty() && (sent_.size() >= kMaxSent || sent_bytes_ + sent > kMaxSentBytes)) {
    sent_bytes_ -= sent_.front().bytes.size();
    sent_.pop_front();
  }
  sent_.push_back({shown, out.substr(start)});
  sent_bytes_ += sent;
}

}  // namespace terminal
