/*
 * Turns captured terminal output back into pixels. Both protocols are handled by searching for an
 * escape introducer and its terminator, then decoding what lies between. A sixel body is decoded
 * in one pass, with a pen position and colour registers that start afresh for each image. Kitty
 * output takes two steps: ParseKitty splits the stream into commands, and KittyFrames joins their
 * payloads, decodes the base64 and inflates the result where the keys say so. In both, the unset
 * count tells black pixels from ones that never arrived.
 */
#include "tests/graphics_decode.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace testing_support {

// Overlapping matches count too, since each search resumes one byte after the last hit: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

namespace {

// The numbers of "n;n;n" from `at`, up to the first byte that is neither.
std::vector<int> Numbers(const std::string& s, size_t& at) {
  // Starting with one zero means callers can read element 0 even when no digit follows. An omitted
  // number reads as 0, so "1;;3" gives 1, 0, 3.
  std::vector<int> numbers(1, 0);
  while (at < s.size() && ((s[at] >= '0' && s[at] <= '9') || s[at] == ';')) {
    if (s[at] == ';')
      numbers.push_back(0);
    else
      numbers.back() = numbers.back() * 10 + (s[at] - '0');
    ++at;
  }
  return numbers;
}

DecodedImage DecodeOneSixel(const std::string& body) {
  DecodedImage image;
  std::array<std::array<uint8_t, 3>, 256> registers{};
  // One flag per pixel, because a pixel drawn in black has the same bytes as one never drawn.
  std::vector<bool> set;
  size_t at = 0;
  int x = 0;
  int band = 0;
  int colour = 0;
  // Draws one column of six pixels per count, lowest bit at the top, and moves x on even where
  // nothing is drawn. Pixels outside the raster size are dropped, so sixels ahead of the raster
  // attributes leave no mark.
  auto put = [&](int bits, int count) {
    for (int i = 0; i < count; ++i, ++x) {
      for (int r = 0; r < 6; ++r) {
        const int y = band * 6 + r;
        if ((bits >> r & 1) == 0 || x >= image.width || y >= image.height)
          continue;
        const size_t p = static_cast<size_t>(y * image.width + x);
        std::copy_n(registers[static_cast<size_t>(colour)].begin(), 3, &image.rgb[p * 3]);
        set[p] = true;
      }
    }
  };
  while (at < body.size()) {
    const char c = body[at];
    if (c == '"') {
      ++at;
      const auto n = Numbers(body, at);
      // The third and fourth numbers are the width and height. Setting them clears whatever was
      // drawn before.
      if (n.size() >= 4) {
        image.width = n[2];
        image.height = n[3];
        image.rgb.assign(static_cast<size_t>(image.width * image.height * 3), 0);
        set.assign(static_cast<size_t>(image.width * image.height), false);
      }
    } else if (c == '#') {
      ++at;
      const auto n = Numbers(body, at);
      colour = n[0] & 255;
      // A bare "#5" only selects register 5; with "2" and three more numbers it defines the
      // register as well. Adding 50 rounds to nearest: 50 percent gives 12800 / 100 = 128, and 100
      // percent gives 255.
      if (n.size() >= 5 && n[1] == 2) {
        for (size_t k = 0; k < 3; ++k)
          registers[static_cast<size_t>(colour)][k] =
              static_cast<uint8_t>((n[2 + k] * 255 + 50) / 100);
      }
    } else if (c == '!') {
      ++at;
      const auto n = Numbers(body, at);
      // For "!5~" the count is 5 and '~' - '?' is 63, so all six rows are filled over five
      // columns.
      if (at < body.size())
        put(body[at++] - '?', n[0]);
    } else if (c == '$') {
      // The band stays the same, so another colour can be laid over the columns already passed.
      x = 0;
      ++at;
    } else if (c == '-') {
      x = 0;
      ++band;
      ++at;
    } else if (c >= '?' && c <= '~') {
      put(c - '?', 1);
      ++at;
    } else {
      ++at;
    }
  }
  image.unset = static_cast<int>(std::count(set.begin(), set.end(), false));
  return image;
}

}  // namespace

std::vector<DecodedImage> DecodeSixel(const std::string& stream) {
  std::vector<DecodedImage> images;
  for (size_t at = stream.find("\x1BP"); at != std::string::npos;
       at = stream.find("\x1BP", at + 2)) {
    const size_t q = stream.find('q', at);
    const size_t end = stream.find("\x1B\\", at);
    // A 'q' beyond the terminator belongs to later data, so this sequence is not a sixel image and
    // is passed over.
    if (q == std::string::npos || end == std::string::npos || q > end)
      continue;
    images.push_back(DecodeOneSixel(stream.substr(q + 1, end - q - 1)));
  }
  return images;
}

std::vector<KittyCommand> ParseKitty(const std::string& stream) {
  std::vector<KittyCommand> commands;
  for (size_t at = stream.find("\x1B_G"); at != std::string::npos;
       at = stream.find("\x1B_G", at + 3)) {
    const size_t end = stream.find("\x1B\\", at);
    if (end == std::string::npos)
      break;
    const std::string body = stream.substr(at + 3, end - at - 3);
    KittyCommand command;
    const size_t semicolon = body.find(';');
    const std::string keys = body.substr(0, semicolon);
    if (semicolon != std::string::npos)
      command.payload = body.substr(semicolon + 1);
    size_t from = 0;
    // The bound includes keys.size() so that the piece after the last comma is read; from then
    // becomes size + 1 and the loop ends. Pieces without '=' are ignored.
    while (from <= keys.size()) {
      size_t comma = keys.find(',', from);
      if (comma == std::string::npos)
        comma = keys.size();
      const std::string pair = keys.substr(from, comma - from);
      const size_t equals = pair.find('=');
      if (equals != std::string::npos)
        command.keys[pair.substr(0, equals)] = pair.substr(equals + 1);
      from = comma + 1;
    }
    commands.push_back(command);
  }
  return commands;
}

std::string DecodeBase64(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;  // padding
    // After each byte is taken fewer than 8 bits are pending, and older ones drift off the top
    // unused. For "TW", 19 and 22 make 1238 with 12 bits held; shifting right by 4 gives 77, 'M'.
    bits = bits << 6 | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>(bits >> count & 0xFF));
    }
  }
  return out;
}

std::vector<DecodedImage> KittyFrames(const std::vector<KittyCommand>& commands) {
  std::vector<DecodedImage> frames;
  bool open = false;
  std::map<std::string, std::string> keys;
  std::string data;
  for (const KittyCommand& command : commands) {
    // Only the first chunk's keys describe the image, so they are kept while later chunks add just
    // payload and their own "m". A transmission still open when the commands run out yields no
    // frame.
    if (!open) {
      const auto action = command.keys.find("a");
      if (action == command.keys.end() || (action->second != "T" && action->second != "t"))
        continue;
      keys = command.keys;
      data.clear();
      open = true;
    }
    data += command.payload;
    const auto more = command.keys.find("m");
    if (more != command.keys.end() && more->second == "1")
      continue;
    open = false;
    DecodedImage image;
    // Both sizes must be present as numbers: a missing key reads as an empty string, on which
    // std::stoi throws.
    image.width = std::stoi(keys["s"]);
    image.height = std::stoi(keys["v"]);
    std::string raw = DecodeBase64(data);
    image.rgb.assign(static_cast<size_t>(image.width * image.height * 3), 0);
    if (keys["o"] == "z") {
      // uncompress takes the buffer's capacity in size and leaves the bytes written there, so data
      // that inflates to less than a full image is also marked wholly unset.
      uLongf size = static_cast<uLongf>(image.rgb.size());
      if (uncompress(image.rgb.data(), &size, reinterpret_cast<const Bytef*>(raw.data()),
                     static_cast<uLong>(raw.size())) != Z_OK ||
          size != image.rgb.size())
        image.unset = image.width * image.height;
    } else if (raw.size() == image.rgb.size()) {
      std::copy(raw.begin(), raw.end(), image.rgb.begin());
    } else {
      image.unset = image.width * image.height;
    }
    frames.push_back(image);
  }
  return frames;
}

}  // namespace testing_support
