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

  // The stream `deflater` makes of it, given each source row's runs of
  // one colour; `run_count` gets how many.
  std::vector<uint8_t> Deflate(terminal::RowDeflater& deflater, size_t* run_count = nullptr) const {
    std::vector<terminal::ColourRun> runs;
    std::vector<uint32_t> row_runs = {0};
    const size_t rows = widths.empty() ? 0 : colours.size() / widths.size();
    for (size_t r = 0; r < rows; ++r) {
      terminal::AppendRuns(colours.data() + r * widths.size(), widths.size(), runs);
      row_runs.push_back(static_cast<uint32_t>(runs.size()));
    }
    if (run_count != nullptr)
      *run_count = runs.size();
    std::vector<uint8_t> stream;
    deflater.Compress({widths, source_rows, row_runs, runs}, stream);
    return stream;
  }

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
  {
    // Literals nearly to a block's end, then a copy of thousands of
    // matches, coded as matches of a count, across the block's end.
    Picture p;
    p.widths.assign(10000, 1);
    for (size_t b = 0; b < 10000; ++b)
      p.colours.push_back(many[b % many.size()]);
    p.colours.insert(p.colours.end(), 10000, 0x123456);
    p.source_rows.push_back(0);
    p.source_rows.insert(p.source_rows.end(), 30, 1);
    cases.push_back({"a copy of many matches across the end of a block", p});
  }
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
    stream = c.picture.Deflate(deflater);
    int status = Z_OK;
    const std::vector<uint8_t> back = Inflate(stream, expected.size(), status);
    EXPECT_EQ(status, Z_OK) << c.name;  // Z_DATA_ERROR for a bad code or Adler-32
    EXPECT_EQ(back.size(), expected.size()) << c.name;
    EXPECT_TRUE(back == expected) << c.name;
  }
}

// Runs that could be joined (every block a run of its own) give the same
// stream as the joined ones.
TEST(RowDeflater, RunsSideBySideOfOneColourGiveTheSameStream) {
  std::mt19937 random(7);
  const std::vector<uint32_t> colours = {0x000000, 0x404040, 0x00AA55};
  for (int i = 0; i < 4; ++i) {
    const Picture p = Random(random, 200, 1, 5, 60, 1, 4, colours);
    terminal::RowDeflater deflater;
    size_t joined_runs = 0;
    const std::vector<uint8_t> joined = p.Deflate(deflater, &joined_runs);
    std::vector<terminal::ColourRun> runs;
    std::vector<uint32_t> row_runs = {0};
    for (size_t r = 0; r < p.colours.size() / p.widths.size(); ++r) {
      for (size_t b = 0; b < p.widths.size(); ++b)
        runs.push_back({static_cast<uint32_t>(b + 1), p.colours[r * p.widths.size() + b]});
      row_runs.push_back(static_cast<uint32_t>(runs.size()));
    }
    std::vector<uint8_t> apart;
    deflater.Compress({p.widths, p.source_rows, row_runs, runs}, apart);
    EXPECT_LT(joined_runs, runs.size()) << "some runs were joined";
    EXPECT_TRUE(apart == joined) << i;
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
  stream = black.Deflate(deflater);
  const size_t raw = black.Bytes().size();
  // About 2.2 MB of pixels: a few matches of 258 bytes, well under a byte each.
  EXPECT_LT(stream.size(), raw / 500) << stream.size() << " of " << raw;
  stream = portrait.Deflate(deflater);
  // At most a pixel's worth of symbols per source block, though the pixels
  // are three times as many and their rows 3.5 times.
  EXPECT_LT(stream.size(), size_t{320} * 200 * 3) << stream.size() << " of " << raw;
}

}  // namespace
