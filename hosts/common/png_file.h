// png_file.h -- writing and reading the screen as PNG.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "hosts/common/colour_table.h"
#include "platform/screen.h"

namespace hostkit {

// Writes `width` x `height` indices into `colours` (1 to 256 of them) as a
// palette PNG, with as few bits a pixel as the colours need. False on
// failure.
bool WritePalettePng(std::FILE* stream, int width, int height, const uint8_t* indices,
                     const std::vector<Rgb8>& colours);

// Writes `width` x `height` pixels of three bytes each (red, green, blue),
// rows top to bottom with no gap, as an 8-bit RGB PNG at zlib's fastest
// level. False on failure; errno then tells why, where the stream does.
bool WriteRgbPng(std::FILE* stream, int width, int height, const uint8_t* rgb);

// How a picture of the screen is shaped: the machine's own pixels (320x200
// in mode 13h, 720x400 in text mode), or as a 4:3 monitor shows them
// (640x480, pc::ScaleToAspect).
enum class Shape { kNative, kFourThree };

// The screen as a palette PNG, made straight from the DAC's inputs and
// the DAC, in the frame the monitor shows at virtual time `at` (which
// settles the cursor's blink). False on failure.
bool WriteScreenPng(std::FILE* stream, const pc::Machine& machine, Shape shape, pc::Nanoseconds at);

// Reads an 8-bit RGB (or RGBA, alpha dropped) PNG; false with `error` set.
bool ReadPng(const std::string& path, pc::RgbImage& image, std::string* error);

}  // namespace hostkit
