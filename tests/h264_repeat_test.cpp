// The video's repeated frames in H.264 (hosts/record/h264_repeat.h): the
// escaping of a unit's payload, and the streams whose repeats it refuses
// to write. Whole streams, decoded, are in video_test.cpp.
#include "hosts/record/h264_repeat.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace {

using record::h264::AppendEscaped;
using record::h264::DeclareMainProfile;
using record::h264::DecoderConfiguration;
using record::h264::FitWeights;
using record::h264::PlaneMap;
using record::h264::ReadFacts;
using record::h264::Unescape;
using record::h264::WeightedPictureSet;
using record::h264::Weights;

std::vector<uint8_t> Escaped(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  AppendEscaped(payload, out);
  return out;
}

// No "00 00 00", "00 00 01" or "00 00 02" in a unit: a decoder would take
// it for a start code, or the unit's end.
bool HasNoStartCodePrefix(const std::vector<uint8_t>& unit) {
  for (size_t i = 0; i + 2 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] <= 2)
      return false;
  }
  return true;
}

TEST(H264Units, EscapingPutsAThreeAfterEachPairOfZerosBeforeASmallByte) {
  struct Case {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> unit;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x00}, {0x00, 0x00, 0x03, 0x00}},
      {{0x00, 0x00, 0x01, 0x80}, {0x00, 0x00, 0x03, 0x01, 0x80}},
      {{0x00, 0x00, 0x03}, {0x00, 0x00, 0x03, 0x03}},
      {{0x00, 0x00, 0x04}, {0x00, 0x00, 0x04}},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x80}},
      {{0x12, 0x00, 0x34, 0x00, 0x00, 0x02}, {0x12, 0x00, 0x34, 0x00, 0x00, 0x03, 0x02}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escaped(c.payload), c.unit);
    EXPECT_EQ(Unescape(c.unit), c.payload);
  }
}

TEST(H264Units, AnyPayloadComesBackFromItsUnit) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    // Mostly zeros and small bytes, where escaping happens.
    std::vector<uint8_t> payload(random() % 64);
    for (uint8_t& byte : payload)
      byte = static_cast<uint8_t>(random() % 3 == 0 ? random() % 256 : random() % 4);
    payload.push_back(0x80);  // the stop bit ends every payload
    const std::vector<uint8_t> unit = Escaped(payload);
    EXPECT_TRUE(HasNoStartCodePrefix(unit));
    EXPECT_EQ(Unescape(unit), payload);
  }
}

// Parameter sets written bit by bit.
class Bits {
 public:
  Bits& U(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i)
      bits_.push_back(((value >> i) & 1U) != 0);
    return *this;
  }
  Bits& Ue(uint32_t value) {
    int length = 0;
    while (((value + 1) >> length) > 1)
      ++length;
    return U(0, length).U(value + 1, length + 1);
  }
  // The unit, after a start code: header byte, payload with its stop bit.
  std::vector<uint8_t> Unit(uint8_t header) const {
    std::vector<bool> bits = bits_;
    bits.push_back(true);
    while (bits.size() % 8 != 0)
      bits.push_back(false);
    std::vector<uint8_t> payload;
    for (size_t i = 0; i < bits.size(); i += 8) {
      uint8_t byte = 0;
      for (size_t j = 0; j < 8; ++j)
        byte = static_cast<uint8_t>((byte << 1) | (bits[i + j] ? 1 : 0));
      payload.push_back(byte);
    }
    std::vector<uint8_t> unit = {0, 0, 0, 1, header};
    AppendEscaped(payload, unit);
    return unit;
  }

 private:
  std::vector<bool> bits_;
};

// A baseline sequence of 40x30 macroblocks, frame numbers of 4 bits, and
// the picture order count type given.
std::vector<uint8_t> Sequence(uint32_t order_count_type, uint32_t frames_only = 1) {
  Bits bits;
  bits.U(66, 8).U(0, 8).U(30, 8).Ue(0);  // profile, constraints, level, id
  bits.Ue(0);                            // log2_max_frame_num_minus4
  bits.Ue(order_count_type);
  if (order_count_type == 0)
    bits.Ue(2);  // log2_max_pic_order_cnt_lsb_minus4
  bits.Ue(1).U(0, 1).Ue(39).Ue(29).U(frames_only, 1);
  if (frames_only == 0)
    bits.U(0, 1);
  bits.U(1, 1).U(0, 1).U(0, 1);  // direct_8x8_inference, no cropping, no VUI
  return bits.Unit(0x67);
}

std::vector<uint8_t> Picture(uint32_t cabac, uint32_t slice_groups = 0, uint32_t weighted = 0) {
  Bits bits;
  bits.Ue(0).Ue(0).U(cabac, 1).U(0, 1).Ue(slice_groups);
  if (slice_groups > 0)
    bits.Ue(0).Ue(0).Ue(0);  // one run length per group (interleaved)
  bits.Ue(0).Ue(0).U(weighted, 1).U(0, 2).Ue(0).Ue(0).Ue(0).U(1, 1).U(0, 1).U(0, 1);
  return bits.Unit(0x68);
}

std::vector<uint8_t> Joined(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(H264Units, TheFactsOfAStreamWhoseRepeatsCanBeWritten) {
  const auto facts = ReadFacts(Joined(Sequence(2), Picture(0, 0, 1)));
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->log2_max_frame_num, 4);
  EXPECT_EQ(facts->picture_macroblocks, 1200);
  EXPECT_EQ(facts->picture_parameter_set, 0);
  EXPECT_EQ(facts->chroma_array_type, 1);
  EXPECT_TRUE(facts->weighted_prediction);
  EXPECT_TRUE(facts->deblocking_control);
  EXPECT_FALSE(facts->redundant_picture_count);
}

// Where the frames are ordered by counts of their own (B-frames), coded
// with CABAC, in fields or in slice groups, a repeat written here would be
// wrong: the encoder then writes the repeats.
TEST(H264Units, StreamsWhoseRepeatsCannotBeWrittenAreRefused) {
  EXPECT_FALSE(ReadFacts(Joined(Sequence(0), Picture(0))).has_value());
  EXPECT_FALSE(ReadFacts(Joined(Sequence(2), Picture(1))).has_value());
  EXPECT_FALSE(ReadFacts(Joined(Sequence(2, 0), Picture(0))).has_value());
  EXPECT_FALSE(ReadFacts(Joined(Sequence(2), Picture(0, 1))).has_value());
  EXPECT_FALSE(ReadFacts(Sequence(2)).has_value());
  EXPECT_FALSE(ReadFacts(Picture(0)).has_value());
  EXPECT_FALSE(ReadFacts({}).has_value());
  // Cut short: fields missing at the end.
  std::vector<uint8_t> cut = Sequence(2);
  cut.resize(7);
  EXPECT_FALSE(ReadFacts(Joined(cut, Picture(0))).has_value());
}

// A decoder's weighted prediction of one sample.
int Predict(int value, int denominator, int weight, int offset) {
  const int half = denominator > 0 ? 1 << (denominator - 1) : 0;
  return std::clamp(((value * weight + half) >> denominator) + offset, 0, 255);
}

// A fade's frame recoloured by weighted prediction: every colour the
// picture shows comes out exactly as asked, or no weights are given.
TEST(H264Units, WeightsTakeEveryColourExactlyWhereAnyDo) {
  struct Case {
    const char* what;
    PlaneMap planes[3];
    bool fits;
  };
  const Case cases[] = {
      {"a grey darkening a step",
       {{{{200, 196}, {0, 0}}}, {{{200, 196}, {0, 0}}}, {{{200, 196}, {0, 0}}}},
       true},
      {"a colour fading in from black",
       {{{{0, 0}, {4, 12}}}, {{{0, 0}}}, {{{0, 0}, {4, 8}}}},
       true},
      {"two greys and the black", {{{{0, 0}, {100, 50}, {200, 100}}}, {{}}, {{}}}, true},
      {"to one colour", {{{{20, 7}, {90, 7}, {255, 7}}}, {{}}, {{}}}, true},
      {"a value that goes two ways", {{{{0, 0}, {0, 10}}}, {{}}, {{}}}, false},
      {"three values no line joins", {{{{0, 0}, {1, 100}, {2, 101}}}, {{}}, {{}}}, false},
  };
  for (const Case& c : cases) {
    const std::optional<Weights> weights = FitWeights(c.planes);
    EXPECT_EQ(weights.has_value(), c.fits) << c.what;
    if (!weights.has_value())
      continue;
    for (int plane = 0; plane < 3; ++plane) {
      const int denominator = plane == 0 ? weights->luma_denominator : weights->chroma_denominator;
      EXPECT_GE(denominator, 0) << c.what;
      EXPECT_LE(denominator, 7) << c.what;
      EXPECT_GE(weights->weight[plane], -128) << c.what;
      EXPECT_LE(weights->weight[plane], 127) << c.what;
      EXPECT_GE(weights->offset[plane], -128) << c.what;
      EXPECT_LE(weights->offset[plane], 127) << c.what;
      for (const auto& [before, after] : c.planes[plane].pairs) {
        EXPECT_EQ(Predict(before, denominator, weights->weight[plane], weights->offset[plane]),
                  after)
            << c.what << ": plane " << plane << ", " << int{before};
      }
    }
  }
}

// The recoloured frames' own picture parameter set: the stream's, one
// number on, with weighted prediction, and the rest as it was.
TEST(H264Units, TheWeightedPictureSetIsTheStreamsNumberedOnWithWeights) {
  const auto facts = ReadFacts(Joined(Sequence(2), Picture(0)));
  ASSERT_TRUE(facts.has_value());
  EXPECT_FALSE(facts->weighted_prediction);
  const std::vector<uint8_t> weighted = WeightedPictureSet(*facts);
  const auto read = ReadFacts(Joined(Sequence(2), weighted));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->picture_parameter_set, 1);
  EXPECT_TRUE(read->weighted_prediction);
  EXPECT_EQ(read->deblocking_control, facts->deblocking_control);
  EXPECT_EQ(read->redundant_picture_count, facts->redundant_picture_count);
}

// A Baseline stream that gets weighted prediction says Main, its
// Baseline constraint gone; the rest of its sets as they were, and a High
// profile's set untouched.
TEST(H264Units, ABaselineStreamWithWeightsSaysMain) {
  Bits constrained;
  constrained.U(66, 8).U(0xC0, 8).U(30, 8).Ue(0).Ue(0).Ue(2).Ue(1).U(0, 1).Ue(39).Ue(29).U(1, 1);
  constrained.U(1, 1).U(0, 1).U(0, 1);
  const std::vector<uint8_t> picture = Picture(0);
  std::vector<uint8_t> stream = Joined(constrained.Unit(0x67), picture);
  const std::vector<uint8_t> before = stream;
  DeclareMainProfile(stream);
  ASSERT_EQ(stream.size(), before.size());
  EXPECT_EQ(stream[5], 77);
  EXPECT_EQ(stream[6], 0x40);  // constraint_set1: it keeps to Main
  EXPECT_TRUE(std::equal(stream.begin() + 7, stream.end(), before.begin() + 7));
  const auto facts = ReadFacts(stream);
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->picture_macroblocks, 1200);

  Bits high;
  high.U(100, 8).U(0, 8).U(30, 8).Ue(0).Ue(1).Ue(0).Ue(0).U(0, 1).U(0, 1);
  std::vector<uint8_t> high_stream = Joined(high.Unit(0x67), picture);
  const std::vector<uint8_t> high_before = high_stream;
  DeclareMainProfile(high_stream);
  EXPECT_EQ(high_stream, high_before);
}

// The parameter sets as MP4 and Matroska keep them: version 1, the
// profile, constraints and level of the first sequence set, lengths of
// four bytes, each set after its length; and for the high profiles, the
// chroma format and bit depths.
TEST(H264Units, TheDecoderConfigurationHoldsEverySetAfterItsLength) {
  const std::vector<uint8_t> sequence = Sequence(2);
  const std::vector<uint8_t> picture = Picture(0);
  const std::vector<uint8_t> weighted = Picture(0, 0, 1);
  const auto record = DecoderConfiguration(Joined(Joined(sequence, picture), weighted));
  ASSERT_TRUE(record.has_value());
  std::vector<uint8_t> want = {1, 66, 0, 30, 0xFF, 0xE1};
  const auto put = [&want](const std::vector<uint8_t>& unit) {
    const size_t size = unit.size() - 4;  // after its start code
    want.push_back(static_cast<uint8_t>(size >> 8));
    want.push_back(static_cast<uint8_t>(size));
    want.insert(want.end(), unit.begin() + 4, unit.end());
  };
  put(sequence);
  want.push_back(2);
  put(picture);
  put(weighted);
  EXPECT_EQ(*record, want);

  // High 4:4:4 Predictive, 8 bits: chroma format 3.
  Bits high;
  high.U(244, 8).U(0, 8).U(31, 8).Ue(0).Ue(3).U(0, 1).Ue(0).Ue(0).U(0, 1).U(0, 1);
  high.Ue(0).Ue(2).Ue(1).U(0, 1).Ue(39).Ue(29).U(1, 1).U(1, 1).U(0, 1).U(0, 1);
  const auto high_record = DecoderConfiguration(Joined(high.Unit(0x67), picture));
  ASSERT_TRUE(high_record.has_value());
  ASSERT_GE(high_record->size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(high_record->end() - 4, high_record->end()),
            (std::vector<uint8_t>{0xFF, 0xF8, 0xF8, 0}));
  EXPECT_EQ((*high_record)[1], 244);

  EXPECT_FALSE(DecoderConfiguration(sequence).has_value());
  EXPECT_FALSE(DecoderConfiguration(picture).has_value());
}

}  // namespace
