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
#include <utility>
#include <vector>

namespace record::h264 {

// A frame that shows the one before in other colours, where each colour
// component of the new picture is a function of the old one that H.264's
// weighted prediction gives exactly: (v * weight + half) >> denominator,
// plus offset, clipped (half: 2^(denominator - 1), none at 0). The first
// plane (luma, or green in RGB) has a denominator of its own; the other two
// share one.
struct Weights {
  int luma_denominator = 0;
  int chroma_denominator = 0;
  int weight[3] = {1, 1, 1};
  int offset[3] = {0, 0, 0};
};

// The weights that take every `before[i]` of plane `plane` to `after[i]`
// (8-bit samples), for all three planes at once; nullopt where none do (a
// value that goes two ways, or a map no weight and offset make).
struct PlaneMap {
  std::vector<std::pair<uint8_t, uint8_t>> pairs;  // (before, after)
};
std::optional<Weights> FitWeights(const PlaneMap (&planes)[3]);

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
  bool eight_bit = true;  // samples of 8 bits, luma and chroma
  // The picture parameter set as it stands (its payload), to make one with
  // weighted prediction from (WeightedPictureSet).
  std::vector<uint8_t> picture_set;
};

// A picture parameter set like the stream's but numbered one on and with
// weighted prediction, as a unit with its start code: for the recoloured
// frames' slices, beside the encoder's own.
std::vector<uint8_t> WeightedPictureSet(const StreamFacts& facts);

// The sequence parameter sets in `annex_b` that say Baseline (profile
// 66) made to say Main (77), which has weighted prediction: for a stream
// to which WeightedPictureSet's set is added, so that a decoder that keeps
// to the profile does not refuse the recoloured frames. Nothing else in
// the set changes: the two profiles' sets have the same fields. Baseline's
// own constraint flag goes; the others stay.
void DeclareMainProfile(std::vector<uint8_t>& annex_b);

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

  // The next frame shows the last one recoloured by `weights`: one slice,
  // every macroblock skipped, predicted with the weights, whose picture
  // parameter set is WeightedPictureSet's. Only after a frame of the
  // encoder's.
  void Recolour(const Weights& weights, std::vector<uint8_t>& out);

  // The next frame shows the last one with the macroblocks `macroblocks`
  // (their addresses, in raster order, increasing) replaced: each as
  // I_PCM, its samples as they are, SamplesPerMacroblock() of them in
  // `samples` (luma, 16 x 16 in raster order, then each chroma plane's);
  // the rest skipped. Lossless, whatever the stream's quantiser; for a
  // few small changes, such as a cursor's blink, far cheaper than the
  // encoder's whole picture. Only in 8-bit streams, after a frame of the
  // encoder's.
  void Patch(std::span<const int> macroblocks, std::span<const uint8_t> samples,
             std::vector<uint8_t>& out);
  int SamplesPerMacroblock() const;

 private:
  // A slice of skipped macroblocks, recoloured where `weights` is given,
  // but for `macroblocks`, as I_PCM.
  void Slice(const Weights* weights, std::span<const int> macroblocks,
             std::span<const uint8_t> samples, std::vector<uint8_t>& out);

  StreamFacts facts_;
  int frame_num_ = 0;           // the last frame's
  int reference_priority_ = 2;  // nal_ref_idc, as the encoder's last P frame had it
};

// The units of an Annex B byte stream: each start code's following bytes,
// up to the next start code (the zeros before a start code not counted).
std::vector<std::span<const uint8_t>> Units(std::span<const uint8_t> stream);

// The parameter sets in `annex_b` as MP4 and Matroska keep them: an
// AVCDecoderConfigurationRecord (ISO/IEC 14496-15), for frames whose
// units each follow a length of four bytes. nullopt where `annex_b` lacks
// a sequence or picture parameter set.
std::optional<std::vector<uint8_t>> DecoderConfiguration(std::span<const uint8_t> annex_b);

// The payload of a unit with its emulation prevention bytes taken out, and
// put back: both ways for tests.
std::vector<uint8_t> Unescape(std::span<const uint8_t> unit);
void AppendEscaped(std::span<const uint8_t> payload, std::vector<uint8_t>& out);

}  // namespace record::h264
