/*
 * Turns a picture of palette entries into three planes in one pass from the top, copying from
 * output rows already written wherever a source row repeats.
 */
#include "hosts/record/video_planes.h"

#include <cstddef>
#include <cstring>

#include "hosts/record/video_encoder.h"

namespace record {

void FillDoubledYuv(const uint8_t* entries, const uint8_t (&planes)[3][256], uint8_t* const out[3],
                    const int stride[3]) {
  const size_t width = kVideoSourceWidth;
  for (int y = 0; y < kVideoSourceHeight; ++y) {
    const uint8_t* in = entries + static_cast<size_t>(y) * width;
    uint8_t* luma = out[0] + static_cast<ptrdiff_t>(2 * y) * stride[0];
    uint8_t* blue = out[1] + static_cast<ptrdiff_t>(y) * stride[1];
    uint8_t* red = out[2] + static_cast<ptrdiff_t>(y) * stride[2];
    // Most rows repeat the one above: the 4:3 picture takes each of 200
    // or 400 lines two or three times.
    if (y > 0 && std::memcmp(in, in - width, width) == 0) {
      // Each source row fills two luma rows but one chroma row, so luma looks back two strides: at
      // y = 5, row 10 comes from row 8.
      std::memcpy(luma, luma - 2 * static_cast<ptrdiff_t>(stride[0]), 2 * width);
      std::memcpy(blue, blue - stride[1], width);
      std::memcpy(red, red - stride[2], width);
    } else {
      for (size_t x = 0; x < width; ++x) {
        const uint8_t entry = in[x];
        luma[2 * x] = luma[2 * x + 1] = planes[0][entry];
        blue[x] = planes[1][entry];
        red[x] = planes[2][entry];
      }
    }
    // Both branches fill only the upper luma row; this makes the lower, row 11 at y = 5.
    std::memcpy(luma + stride[0], luma, 2 * width);
  }
}

}  // namespace record
