// graphics_decode.h -- the sixel and kitty graphics a terminal is sent,
// decoded again, as a terminal would, for tests to compare with the
// screen they show.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // three bytes a pixel, rows top to bottom
  int unset = 0;             // pixels no sixel drew
};

// Every sixel image (DCS ... q ... ST) in `stream`: raster attributes,
// colour registers in percent, colour selections, sixels, repeats,
// carriage returns and new lines.
std::vector<DecodedImage> DecodeSixel(const std::string& stream);

// One kitty graphics command (ESC _ G keys ; payload ESC \).
struct KittyCommand {
  std::map<std::string, std::string> keys;
  std::string payload;  // base64, as sent
};
std::vector<KittyCommand> ParseKitty(const std::string& stream);
// The images the transmissions among `commands` carry (f=24, o=z or not),
// chunks put together.
std::vector<DecodedImage> KittyFrames(const std::vector<KittyCommand>& commands);

std::string DecodeBase64(const std::string& text);
size_t Count(const std::string& text, const std::string& what);

}  // namespace testing_support
