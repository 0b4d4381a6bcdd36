// colour_table.h -- the colours a picture of the screen shows, as a table
// of distinct colours and an index into it for each DAC entry.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/machine.h"
#include "platform/palettes.h"

namespace hostkit {

struct Rgb8 {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// Made straight from the DAC's inputs and the DAC: the entries a picture
// uses get the index of their colour in a table of the distinct colours,
// so that entries showing one colour share an index (a fade that turns 50
// entries one grey is then one flat field, which compresses to little).
// The colours are told apart by sorting at most 256 of them: no hash map,
// no round trip through RGB pixels.
class ColourTable {
 public:
  // Starts a picture shown through `dac`: no entry used yet.
  void Begin(const std::array<pc::Rgb6, 256>& dac) {
    dac_ = &dac;
    used_.fill(false);
  }
  // Marks the entries that `count` pixels show as used.
  void Use(const uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i)
      used_[pixels[i]] = true;
  }
  // Gives each used entry the index of its colour; the table then holds
  // the distinct colours, at most 256.
  void Finish() {
    keys_.clear();
    for (size_t entry = 0; entry < used_.size(); ++entry) {
      if (!used_[entry])
        continue;
      const pc::Rgb6& c = (*dac_)[entry];
      keys_.push_back((uint32_t{c[0]} << 20) | (uint32_t{c[1]} << 14) | (uint32_t{c[2]} << 8) |
                      static_cast<uint32_t>(entry));
    }
    std::sort(keys_.begin(), keys_.end());
    colours_.clear();
    uint32_t last_colour = UINT32_MAX;
    for (const uint32_t key : keys_) {
      const uint32_t colour = key >> 8;
      if (colour != last_colour) {
        colours_.push_back({pc::Level6To8(static_cast<uint8_t>(colour >> 12)),
                            pc::Level6To8(static_cast<uint8_t>((colour >> 6) & 63)),
                            pc::Level6To8(static_cast<uint8_t>(colour & 63))});
        last_colour = colour;
      }
      index_[key & 0xFF] = static_cast<uint8_t>(colours_.size() - 1);
    }
  }
  // The index of the colour that a used entry shows.
  uint8_t index(uint8_t entry) const { return index_[entry]; }
  const std::array<uint8_t, 256>& indices() const { return index_; }
  const std::vector<Rgb8>& colours() const { return colours_; }

 private:
  const std::array<pc::Rgb6, 256>* dac_ = nullptr;
  std::array<bool, 256> used_{};
  std::array<uint8_t, 256> index_{};
  std::vector<uint32_t> keys_;  // colour << 8 | entry, of the used entries
  std::vector<Rgb8> colours_;
};

}  // namespace hostkit
