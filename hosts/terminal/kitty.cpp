#include "hosts/terminal/kitty.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/palettes.h"

namespace terminal {
namespace {

// Base64 characters a chunk carries, as the protocol asks: at most 4096.
constexpr size_t kChunkChars = 4096;
constexpr size_t kChunkBytes = kChunkChars / 4 * 3;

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

void KittyPicture::Encode(const IndexedScreen& screen, std::string& out) {
  const size_t width = static_cast<size_t>(fit_.width);
  const size_t stride = width * 3;
  rgb_.resize(stride * static_cast<size_t>(fit_.height));
  uint8_t colours[256][3];
  for (size_t i = 0; i < 256; ++i) {
    for (size_t k = 0; k < 3; ++k)
      colours[i][k] = pc::Level6To8((*screen.dac)[i][k]);
  }
  // Rows that show the same screen row are copies of the one before.
  int last = -1;
  for (size_t y = 0; y < y_map_.size(); ++y) {
    uint8_t* to = rgb_.data() + y * stride;
    if (y_map_[y] == last) {
      std::memcpy(to, to - stride, stride);
      continue;
    }
    last = y_map_[y];
    const uint8_t* row = screen.video + static_cast<size_t>(last) * pc::kScreenWidth;
    for (const int x : x_map_) {
      std::memcpy(to, colours[row[x]], 3);
      to += 3;
    }
  }
  // The fastest of zlib's levels: the blocks of pixels repeat, which any
  // level finds.
  uLongf size = compressBound(static_cast<uLong>(rgb_.size()));
  compressed_.resize(size);
  if (compress2(compressed_.data(), &size, rgb_.data(), static_cast<uLong>(rgb_.size()),
                Z_BEST_SPEED) != Z_OK)
    return;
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
}

}  // namespace terminal
