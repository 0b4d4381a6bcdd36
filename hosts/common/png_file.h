// png_file.h -- writing and reading the screen as PNG.
#pragma once

#include <cstdio>
#include <string>

#include "platform/screen.h"

namespace hostkit {

// Writes `image` as an 8-bit RGB PNG to `stream`. False on failure.
bool WritePng(std::FILE* stream, const pc::RgbImage& image);

// Reads an 8-bit RGB (or RGBA, alpha dropped) PNG; false with `error` set.
bool ReadPng(const std::string& path, pc::RgbImage& image, std::string* error);

}  // namespace hostkit
