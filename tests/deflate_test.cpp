// The kitty frames' own deflate stream, read back by zlib's inflate: every
// shape of enlarged picture gives back its pixels byte for byte, with a
// good Adler-32, and the repeats the enlargement made cost next to nothing.
#include "hosts/terminal/deflate.h"

#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

struct Picture {
  std::vector<int> widths;
  std::vector<int> source_rows;
  std::vector<uint32_t> colours;  // source row by block

  terminal::ScaledRows Rows() const { return {widths, source_rows, colours.data()}; }

  // The pixels as the stream must give them back: three bytes each.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes;
    for (const int source : source_rows) {
      for (size_t b = 0; b < widths.size(); ++b) {
        const uint32_t c = colours[static_cast<size_t>(source) * widths.size() + b];
        for (int i = 0; i < widths[b]; ++i) {
          bytes.push_back(static_cast<uint8_t>(c >> 16));
          bytes.push_back(static_cast<uint8_t>(c >> 8));
          bytes.push_back(static_cast<uint8_t>(c));
        }
      }
    }
    return bytes;
  }
};

// A picture of `source_count` source rows of `blocks` blocks, each block
// `min_width` to `max_width` pixels across, each source row shown
// `min_repeat` to `max_repeat` times, in colours drawn from `palette`.
Picture Random(std::mt19937& random, size_t blocks, int min_width, int max_width,
               size_t source_count, int min_repeat, int max_repeat,
               const std::vector<uint32_t>& palette) {
  Picture p;
  std::uniform_int_distribution<int> width(min_width, max_width);
  std::uniform_int_distribution<int> repeat(min_repeat, max_repeat);
  std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
  std::bernoulli_distribution same_as_above(0.5);
  for (size_t b = 0; b < blocks; ++b)
    p.widths.push_back(width(random));
  for (size_t r = 0; r < source_count; ++r) {
    for (size_t b = 0; b < blocks; ++b) {
      // Half the blocks keep the colour above, as a picture's rows do.
      p.colours.push_back(r > 0 && same_as_above(random) ? p.colours[(r - 1) * blocks + b]
                                                         : palette[pick(random)]);
    }
    for (int n = repeat(random); n > 0; --n)
      p.source_rows.push_back(static_cast<int>(r));
  }
  return p;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t expected_size,
                             int& status) {
  std::vector<uint8_t> bytes(expected_size + 16);
  uLongf size = static_cast<uLongf>(bytes.size());
  status = uncompress(bytes.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
  bytes.resize(size);
  return bytes;
}

TEST(RowDeflater, ZlibReadsBackEveryShapeOfPicture) {
  std::mt19937 random(1993);
  const std::vector<uint32_t> greys = {0x000000, 0x080808, 0x7F7F7F, 0xFFFFFF};
  const std::vector<uint32_t> colours = {0x000000, 0xFF0000, 0x00AA55,
                                         0x123456, 0xFFFFFF, 0x0000FF};
  std::vector<uint32_t> many;
  for (uint32_t i = 0; i < 256; ++i)
    many.push_back(i * 0x010307 & 0xFFFFFF);
  struct Case {
    std::string name;
    Picture picture;
  };
  std::vector<Case> cases = {
      {"one pixel", {{1}, {0}, {0xABCDEF}}},
      {"one grey pixel", {{1}, {0}, {0x404040}}},
      {"one wide grey block", {{7}, {0}, {0x404040}}},
      {"no rows", {{3, 4}, {}, {}}},
      {"one colour, 1000x750", {{1000}, std::vector<int>(750, 0), {0x202020}}},
      {"rows repeated, greys", Random(random, 320, 3, 3, 200, 3, 4, greys)},
      {"rows repeated, colours", Random(random, 320, 2, 4, 200, 1, 3, colours)},
      {"every block its own width", Random(random, 97, 1, 9, 61, 1, 5, many)},
      {"blocks of one pixel, no repeats", Random(random, 500, 1, 1, 80, 1, 1, many)},
      {"a row too long to copy from above", Random(random, 3, 3700, 3700, 6, 1, 3, colours)},
      {"a row just long enough to copy from above", Random(random, 4, 2730, 2730, 6, 1, 3, greys)},
      {"runs far longer than a match", Random(random, 2, 900, 1400, 20, 1, 2, greys)},
      {"many blocks of symbols", Random(random, 320, 1, 2, 200, 1, 1, many)},
  };
  // Runs of every length around a match's longest, 258 bytes, whose rest
  // would be too short for a match of its own: a grey's run is its first
  // byte and then a copy, a colour's its first pixel and then a copy.
  for (int width = 80; width <= 180; ++width) {
    for (const uint32_t colour : {0x404040u, 0x123456u}) {
      cases.push_back({"a run of " + std::to_string(width) + " pixels of " + std::to_string(colour),
                       {{width}, {0}, {colour}}});
    }
  }
  terminal::RowDeflater deflater;  // one deflater for all, as a picture keeps its own
  std::vector<uint8_t> stream;
  for (const Case& c : cases) {
    const std::vector<uint8_t> expected = c.picture.Bytes();
    deflater.Compress(c.picture.Rows(), stream);
    int status = Z_OK;
    const std::vector<uint8_t> back = Inflate(stream, expected.size(), status);
    EXPECT_EQ(status, Z_OK) << c.name;  // Z_DATA_ERROR for a bad code or Adler-32
    EXPECT_EQ(back.size(), expected.size()) << c.name;
    EXPECT_TRUE(back == expected) << c.name;
  }
}

TEST(RowDeflater, RepeatsCostNextToNothing) {
  // The portrait's shape: 320 blocks of 3 pixels, 200 source rows of 3 or
  // 4 pixel rows; a fade frame is one colour.
  std::mt19937 random(13);
  std::vector<uint32_t> greys;
  for (uint32_t i = 0; i < 64; ++i)
    greys.push_back(i * 4 * 0x010101);
  const Picture portrait = Random(random, 320, 3, 3, 200, 3, 4, greys);
  Picture black = portrait;
  std::fill(black.colours.begin(), black.colours.end(), 0u);
  terminal::RowDeflater deflater;
  std::vector<uint8_t> stream;
  deflater.Compress(black.Rows(), stream);
  const size_t raw = black.Bytes().size();
  // About 2.2 MB of pixels: a few matches of 258 bytes, well under a byte each.
  EXPECT_LT(stream.size(), raw / 500) << stream.size() << " of " << raw;
  deflater.Compress(portrait.Rows(), stream);
  // At most a pixel's worth of symbols per source block, though the pixels
  // are three times as many and their rows 3.5 times.
  EXPECT_LT(stream.size(), size_t{320} * 200 * 3) << stream.size() << " of " << raw;
}

}  // namespace
