// video_planes.h -- a picture of DAC entries as a video frame's planes.
#pragma once

#include <cstdint>

namespace record {

// The 640x480 picture `entries` at 1280x960 in yuv420p: each luma sample
// 2x2, each chroma sample as it is, so that the chroma's halving takes one
// colour at a time and no colour bleeds across the credits' one-pixel
// strokes. `planes` holds each entry's Y, Cb and Cr.
void FillDoubledYuv(const uint8_t* entries, const uint8_t (&planes)[3][256], uint8_t* const out[3],
                    const int stride[3]);

}  // namespace record
