// h264_repeat.h -- a frame that shows the one before again, in H.264,
// written by the recorder itself instead of by x264.
//
// Four frames in five of a video of the show repeat the frame before it,
// and x264 spends about 1.4 ms on each (its cost for a whole picture does
// not fall when nothing in it changed), four fifths of a lossless video's
// time. Written here, such a frame is a P slice whose every macroblock is
// skipped: a dozen bytes, which every decoder turns into the picture it
// holds, exactly.
//
// The repeated frames are reference frames, as x264's own are, so every
// later frame of x264's gets its frame number moved on by the repeats
// before it (Renumber). That is all that orders the pictures: the streams
// this follows count their pictures by frame number alone (picture order
// count type 2), which x264 chooses for a stream without B-frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace record::h264 {

// What writing a slice of the stream takes, from its sequence and picture
// parameter sets.
struct StreamFacts {
  int log2_max_frame_num = 4;
  int picture_macroblocks = 0;  // in a frame
  int picture_parameter_set = 0;
  int chroma_array_type = 1;
  bool weighted_prediction = false;
  bool deblocking_control = false;
  bool redundant_picture_count = false;
};

// The facts from the parameter sets in `annex_b` (start codes before each
// unit, as x264 writes them); nullopt where a stream is one whose repeats
// this cannot write: CABAC, picture order counts of their own (B-frames),
// fields, slice groups, separate colour planes, or no parameter sets.
std::optional<StreamFacts> ReadFacts(std::span<const uint8_t> annex_b);

// The frames of one stream in decoding order: the encoder's, renumbered,
// and the repeats between them.
class Repeater {
 public:
  explicit Repeater(const StreamFacts& facts) : facts_(facts) {}

  // The encoder's next frame (its units in `annex_b`) with the frame
  // number that it has after the repeats, into `out`. False where the
  // frame is not one this can renumber: a picture that is not a
  // reference, or a slice that does not parse.
  bool Renumber(std::span<const uint8_t> annex_b, std::vector<uint8_t>& out);

  // The next frame shows the last one again: one slice, every macroblock
  // skipped, into `out`. Only after a frame of the encoder's.
  void Repeat(std::vector<uint8_t>& out);

 private:
  StreamFacts facts_;
  int frame_num_ = 0;           // the last frame's
  int reference_priority_ = 2;  // nal_ref_idc, as the encoder's last P frame had it
};

// The payload of a unit with its emulation prevention bytes taken out, and
// put back: both ways for tests.
std::vector<uint8_t> Unescape(std::span<const uint8_t> unit);
void AppendEscaped(std::span<const uint8_t> payload, std::vector<uint8_t>& out);

}  // namespace record::h264
