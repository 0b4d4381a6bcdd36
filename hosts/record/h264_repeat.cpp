#include "hosts/record/h264_repeat.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace record::h264 {
namespace {

constexpr int kSliceUnit = 1;  // nal_unit_type: a slice of a picture other than IDR
constexpr int kIdrUnit = 5;
constexpr int kSequenceUnit = 7;
constexpr int kPictureUnit = 8;

// Where the next "00 00 `last`" or later "00 00 x" with x <= `last`
// starts in [from, end), or end. Each place's third byte is looked at
// first: where it is above `last`, no such bytes start at the place or at
// the next two, and where the second is not zero, at the place or the
// next. memchr, called at each zero, cost more where zeros are many, as
// in the samples of black macroblocks written as they are.
size_t FindZeroPair(std::span<const uint8_t> bytes, size_t from, uint8_t last) {
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  size_t i = from;
  while (i + 2 < size) {
    if (data[i + 2] > last)
      i += 3;
    else if (data[i + 1] != 0)
      i += 2;
    else if (data[i] != 0)
      i += 1;
    else
      return i;
  }
  return size;
}

}  // namespace

std::vector<std::span<const uint8_t>> Units(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> units;
  size_t begin = std::span<const uint8_t>::extent;  // none yet
  size_t i = 0;
  for (;;) {
    i = FindZeroPair(stream, i, 1);
    if (i >= stream.size())
      break;
    if (stream[i + 2] != 1) {  // 00 00 00: perhaps a four-byte start code's first zero
      ++i;
      continue;
    }
    if (begin != std::span<const uint8_t>::extent) {
      size_t end = i;
      while (end > begin && stream[end - 1] == 0)
        --end;
      units.push_back(stream.subspan(begin, end - begin));
    }
    i += 3;
    begin = i;
  }
  if (begin != std::span<const uint8_t>::extent && begin < stream.size())
    units.push_back(stream.subspan(begin));
  return units;
}

namespace {

// Exp-Golomb and fixed-width fields, most significant bit first.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint32_t Bits(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (position_ >= bytes_.size() * 8) {
        failed_ = true;
        return 0;
      }
      const uint8_t byte = bytes_[position_ / 8];
      value = (value << 1) | ((byte >> (7 - position_ % 8)) & 1U);
      ++position_;
    }
    return value;
  }
  uint32_t Unsigned() {
    int zeros = 0;
    while (Bits(1) == 0 && !failed_) {
      if (++zeros > 31) {
        failed_ = true;
        return 0;
      }
    }
    return ((1U << zeros) - 1) + Bits(zeros);
  }
  int32_t Signed() {
    const uint32_t code = Unsigned();
    const auto magnitude = static_cast<int32_t>((code + 1) / 2);
    return (code & 1U) != 0 ? magnitude : -magnitude;
  }
  size_t position() const { return position_; }
  bool failed() const { return failed_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
  bool failed_ = false;
};

class BitWriter {
 public:
  void Bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (fill_ == 0)
        bytes_.push_back(0);
      if (((value >> i) & 1U) != 0)
        bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80U >> fill_));
      fill_ = (fill_ + 1) % 8;
    }
  }
  void Unsigned(uint32_t value) {
    const uint32_t code = value + 1;
    int length = 0;
    while ((code >> length) > 1)
      ++length;
    Bits(0, length);
    Bits(code, length + 1);
  }
  void Signed(int32_t value) {
    Unsigned(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value));
  }
  // Zeros to the byte's end.
  void Align() { fill_ = 0; }
  // Whole bytes, from a byte's start.
  void Bytes(std::span<const uint8_t> bytes) {
    Align();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  // The stop bit, then zeros to the byte's end.
  void Trailing() {
    Bits(1, 1);
    fill_ = 0;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int fill_ = 0;  // bits used of the last byte
};

// The profiles whose sequence parameter sets say their chroma format and
// bit depths.
bool HasChromaFormat(uint32_t profile) {
  static constexpr uint32_t kProfiles[] = {100, 110, 122, 244, 44,  83, 86,
                                           118, 128, 138, 139, 134, 135};
  return std::find(std::begin(kProfiles), std::end(kProfiles), profile) != std::end(kProfiles);
}

void SkipScalingList(BitReader& in, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0)
      next = (last + in.Signed() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// The sequence parameter set's fields that matter here; false for a
// stream this does not follow.
bool ReadSequence(std::span<const uint8_t> payload, StreamFacts& facts) {
  BitReader in(payload);
  const uint32_t profile = in.Bits(8);
  in.Bits(16);    // constraint flags, level
  in.Unsigned();  // seq_parameter_set_id
  uint32_t chroma_format = 1;
  if (HasChromaFormat(profile)) {
    chroma_format = in.Unsigned();
    if (chroma_format == 3 && in.Bits(1) != 0)
      return false;                                              // separate colour planes
    facts.eight_bit = in.Unsigned() == 0 && in.Unsigned() == 0;  // bit_depth_*_minus8
    in.Bits(1);  // qpprime_y_zero_transform_bypass_flag
    if (in.Bits(1) != 0) {
      for (int i = 0; i < (chroma_format != 3 ? 8 : 12); ++i) {
        if (in.Bits(1) != 0)
          SkipScalingList(in, i < 6 ? 16 : 64);
      }
    }
  }
  facts.chroma_array_type = static_cast<int>(chroma_format);
  facts.log2_max_frame_num = static_cast<int>(in.Unsigned()) + 4;
  if (in.Unsigned() != 2)  // pic_order_cnt_type
    return false;
  in.Unsigned();  // max_num_ref_frames
  in.Bits(1);     // gaps_in_frame_num_value_allowed_flag
  const uint32_t width = in.Unsigned() + 1;
  const uint32_t height = in.Unsigned() + 1;
  if (in.Bits(1) == 0)  // frame_mbs_only_flag
    return false;
  facts.picture_macroblocks = static_cast<int>(width * height);
  return !in.failed() && facts.log2_max_frame_num <= 16;
}

bool ReadPicture(std::span<const uint8_t> payload, StreamFacts& facts) {
  facts.picture_set.assign(payload.begin(), payload.end());
  BitReader in(payload);
  facts.picture_parameter_set = static_cast<int>(in.Unsigned());
  in.Unsigned();        // seq_parameter_set_id
  if (in.Bits(1) != 0)  // entropy_coding_mode_flag: CABAC
    return false;
  in.Bits(1);              // bottom_field_pic_order_in_frame_present_flag
  if (in.Unsigned() != 0)  // num_slice_groups_minus1
    return false;
  in.Unsigned();  // num_ref_idx_l0_default_active_minus1
  in.Unsigned();  // num_ref_idx_l1_default_active_minus1
  facts.weighted_prediction = in.Bits(1) != 0;
  in.Bits(2);   // weighted_bipred_idc
  in.Signed();  // pic_init_qp_minus26
  in.Signed();  // pic_init_qs_minus26
  in.Signed();  // chroma_qp_index_offset
  facts.deblocking_control = in.Bits(1) != 0;
  in.Bits(1);  // constrained_intra_pred_flag
  facts.redundant_picture_count = in.Bits(1) != 0;
  return !in.failed();
}

void AppendUnit(uint8_t header, std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.push_back(header);
  AppendEscaped(payload, out);
}

}  // namespace

std::vector<uint8_t> Unescape(std::span<const uint8_t> unit) {
  std::vector<uint8_t> payload;
  payload.reserve(unit.size());
  size_t from = 0;
  for (;;) {
    const size_t at = FindZeroPair(unit, from, 3);
    if (at >= unit.size()) {
      payload.insert(payload.end(), unit.begin() + static_cast<ptrdiff_t>(from), unit.end());
      return payload;
    }
    // 00 00 then the emulation prevention byte 03, dropped; 00 00 and 00,
    // 01 or 02 do not stand in a unit, and are kept as they are.
    payload.insert(payload.end(), unit.begin() + static_cast<ptrdiff_t>(from),
                   unit.begin() + static_cast<ptrdiff_t>(at + 2));
    from = unit[at + 2] == 3 ? at + 3 : at + 2;
  }
}

void AppendEscaped(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  size_t from = 0;
  for (;;) {
    const size_t at = FindZeroPair(payload, from, 3);
    if (at >= payload.size()) {
      out.insert(out.end(), payload.begin() + static_cast<ptrdiff_t>(from), payload.end());
      return;
    }
    out.insert(out.end(), payload.begin() + static_cast<ptrdiff_t>(from),
               payload.begin() + static_cast<ptrdiff_t>(at + 2));
    out.push_back(3);
    from = at + 2;
  }
  // A payload may not end in a zero: its last byte holds the stop bit.
}

std::optional<StreamFacts> ReadFacts(std::span<const uint8_t> annex_b) {
  StreamFacts facts;
  bool sequence = false;
  bool picture = false;
  for (const std::span<const uint8_t> unit : Units(annex_b)) {
    if (unit.empty())
      continue;
    const int type = unit[0] & 0x1F;
    const std::vector<uint8_t> payload = Unescape(unit.subspan(1));
    if (type == kSequenceUnit) {
      if (sequence || !ReadSequence(payload, facts))
        return std::nullopt;
      sequence = true;
    } else if (type == kPictureUnit) {
      if (picture || !ReadPicture(payload, facts))
        return std::nullopt;
      picture = true;
    }
  }
  if (!sequence || !picture)
    return std::nullopt;
  return facts;
}

void DeclareMainProfile(std::vector<uint8_t>& annex_b) {
  constexpr uint8_t kBaseline = 66;
  constexpr uint8_t kMain = 77;
  constexpr uint8_t kBaselineConstraint = 0x80;  // constraint_set0_flag
  for (const std::span<const uint8_t> unit : Units(annex_b)) {
    if (unit.size() < 3 || (unit[0] & 0x1F) != kSequenceUnit || unit[1] != kBaseline)
      continue;
    // The profile and the constraint flags, the first two bytes after the
    // header, before the level (never 0): no two zeros come of them, so
    // the unit's escaping stays as it is.
    const auto at = static_cast<size_t>(unit.data() - annex_b.data()) + 1;
    annex_b[at] = kMain;
    annex_b[at + 1] = static_cast<uint8_t>(annex_b[at + 1] & ~kBaselineConstraint);
  }
}

std::optional<std::vector<uint8_t>> DecoderConfiguration(std::span<const uint8_t> annex_b) {
  std::vector<std::span<const uint8_t>> sequences;
  std::vector<std::span<const uint8_t>> pictures;
  for (const std::span<const uint8_t> unit : Units(annex_b)) {
    const int type = unit.empty() ? 0 : unit[0] & 0x1F;
    if (type == kSequenceUnit)
      sequences.push_back(unit);
    if (type == kPictureUnit)
      pictures.push_back(unit);
  }
  constexpr size_t kMostSets = 31;  // as many as the record's five bits count
  if (sequences.empty() || sequences[0].size() < 4 || pictures.empty() ||
      sequences.size() > kMostSets || pictures.size() > 255)
    return std::nullopt;
  const std::span<const uint8_t> first = sequences[0];
  // Version 1; the first set's profile, its constraint flags and level;
  // lengths of four bytes before each unit of a frame.
  std::vector<uint8_t> out = {1, first[1], first[2], first[3], 0xFF};
  const auto put = [&out](const std::vector<std::span<const uint8_t>>& units, uint8_t marks) {
    out.push_back(static_cast<uint8_t>(marks | units.size()));
    for (const std::span<const uint8_t> unit : units) {
      if (unit.size() > 0xFFFF)
        return false;
      out.push_back(static_cast<uint8_t>(unit.size() >> 8));
      out.push_back(static_cast<uint8_t>(unit.size()));
      out.insert(out.end(), unit.begin(), unit.end());
    }
    return true;
  };
  if (!put(sequences, 0xE0) || !put(pictures, 0))
    return std::nullopt;
  // The profiles that say their chroma format and bit depths say them
  // here too.
  if (HasChromaFormat(first[1])) {
    const std::vector<uint8_t> payload = Unescape(first.subspan(1));
    BitReader in(payload);
    in.Bits(24);    // profile, constraint flags, level
    in.Unsigned();  // seq_parameter_set_id
    const uint32_t chroma_format = in.Unsigned();
    if (chroma_format == 3)
      in.Bits(1);  // separate_colour_plane_flag
    const uint32_t luma_bits = in.Unsigned();
    const uint32_t chroma_bits = in.Unsigned();
    if (in.failed() || chroma_format > 3 || luma_bits > 7 || chroma_bits > 7)
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(0xFC | chroma_format));
    out.push_back(static_cast<uint8_t>(0xF8 | luma_bits));
    out.push_back(static_cast<uint8_t>(0xF8 | chroma_bits));
    out.push_back(0);  // no sequence parameter set extensions
  }
  return out;
}

bool Repeater::Renumber(std::span<const uint8_t> annex_b, std::vector<uint8_t>& out) {
  out.clear();
  const std::vector<std::span<const uint8_t>> units = Units(annex_b);
  bool idr = false;
  bool slice = false;
  for (const std::span<const uint8_t> unit : units) {
    if (unit.empty())
      return false;
    const int type = unit[0] & 0x1F;
    if (type == kIdrUnit)
      idr = true;
    if (type == kIdrUnit || type == kSliceUnit)
      slice = true;
  }
  if (!slice)
    return false;
  const int next = idr ? 0 : (frame_num_ + 1) % (1 << facts_.log2_max_frame_num);
  for (const std::span<const uint8_t> unit : units) {
    const int type = unit[0] & 0x1F;
    if (type != kSliceUnit && type != kIdrUnit) {
      static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
      out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
      out.insert(out.end(), unit.begin(), unit.end());
      continue;
    }
    const int priority = (unit[0] >> 5) & 3;
    if (priority == 0)
      return false;  // not a reference: its number would not move on
    if (type == kSliceUnit)
      reference_priority_ = priority;
    std::vector<uint8_t> payload = Unescape(unit.subspan(1));
    BitReader in(payload);
    in.Unsigned();  // first_mb_in_slice
    in.Unsigned();  // slice_type
    in.Unsigned();  // pic_parameter_set_id
    const size_t at = in.position();
    in.Bits(facts_.log2_max_frame_num);
    if (in.failed())
      return false;
    for (int i = 0; i < facts_.log2_max_frame_num; ++i) {
      const size_t bit = at + static_cast<size_t>(i);
      const auto mask = static_cast<uint8_t>(0x80U >> (bit % 8));
      const bool set = ((next >> (facts_.log2_max_frame_num - 1 - i)) & 1) != 0;
      payload[bit / 8] =
          static_cast<uint8_t>(set ? payload[bit / 8] | mask : payload[bit / 8] & ~mask);
    }
    AppendUnit(unit[0], payload, out);
  }
  frame_num_ = next;
  return true;
}

void Repeater::Repeat(std::vector<uint8_t>& out) {
  Slice(nullptr, {}, {}, out);
}

void Repeater::Recolour(const Weights& weights, std::vector<uint8_t>& out) {
  Slice(&weights, {}, {}, out);
}

void Repeater::Patch(std::span<const int> macroblocks, std::span<const uint8_t> samples,
                     std::vector<uint8_t>& out) {
  Slice(nullptr, macroblocks, samples, out);
}

int Repeater::SamplesPerMacroblock() const {
  static constexpr int kChroma[] = {0, 2 * 64, 2 * 128, 2 * 256};  // by chroma_array_type
  return 256 + kChroma[facts_.chroma_array_type & 3];
}

void Repeater::Slice(const Weights* weights, std::span<const int> macroblocks,
                     std::span<const uint8_t> samples, std::vector<uint8_t>& out) {
  frame_num_ = (frame_num_ + 1) % (1 << facts_.log2_max_frame_num);
  constexpr uint32_t kPSlice = 5;  // every slice of the picture P
  const bool weighted = weights != nullptr || facts_.weighted_prediction;
  BitWriter bits;
  bits.Unsigned(0);  // first_mb_in_slice
  bits.Unsigned(kPSlice);
  bits.Unsigned(static_cast<uint32_t>(facts_.picture_parameter_set + (weights != nullptr ? 1 : 0)));
  bits.Bits(static_cast<uint32_t>(frame_num_), facts_.log2_max_frame_num);
  if (facts_.redundant_picture_count)
    bits.Unsigned(0);
  bits.Bits(1, 1);   // num_ref_idx_active_override_flag: one reference,
  bits.Unsigned(0);  // the last frame
  bits.Bits(0, 1);   // ref_pic_list_modification_flag_l0
  if (weighted) {
    const Weights none;
    const Weights& w = weights != nullptr ? *weights : none;
    const bool chroma = facts_.chroma_array_type != 0;
    bits.Unsigned(static_cast<uint32_t>(w.luma_denominator));
    if (chroma)
      bits.Unsigned(static_cast<uint32_t>(w.chroma_denominator));
    bits.Bits(weights != nullptr ? 1 : 0, 1);  // luma_weight_l0_flag
    if (weights != nullptr) {
      bits.Signed(w.weight[0]);
      bits.Signed(w.offset[0]);
    }
    if (chroma) {
      bits.Bits(weights != nullptr ? 1 : 0, 1);  // chroma_weight_l0_flag
      for (int plane = 1; plane < 3 && weights != nullptr; ++plane) {
        bits.Signed(w.weight[plane]);
        bits.Signed(w.offset[plane]);
      }
    }
  }
  bits.Bits(0, 1);   // adaptive_ref_pic_marking_mode_flag: the sliding window
  bits.Unsigned(0);  // slice_qp_delta (as se(v), 0 is the same code)
  if (facts_.deblocking_control)
    bits.Unsigned(1);  // disable_deblocking_filter_idc: off, nothing to filter
  // The macroblocks given as I_PCM, their samples as they are; the rest
  // skipped, in runs.
  constexpr uint32_t kPcmInP = 30;  // mb_type: the intra types follow P's five; I_PCM is the 26th
  const size_t per_macroblock = static_cast<size_t>(SamplesPerMacroblock());
  int next = 0;
  for (size_t i = 0; i < macroblocks.size(); ++i) {
    bits.Unsigned(static_cast<uint32_t>(macroblocks[i] - next));  // mb_skip_run
    bits.Unsigned(kPcmInP);
    bits.Align();  // pcm_alignment_zero_bit
    bits.Bytes(samples.subspan(i * per_macroblock, per_macroblock));
    next = macroblocks[i] + 1;
  }
  if (next < facts_.picture_macroblocks)
    bits.Unsigned(
        static_cast<uint32_t>(facts_.picture_macroblocks - next));  // mb_skip_run: the rest
  bits.Trailing();
  const auto header = static_cast<uint8_t>((reference_priority_ << 5) | kSliceUnit);
  AppendUnit(header, bits.bytes(), out);
}

std::vector<uint8_t> WeightedPictureSet(const StreamFacts& facts) {
  const std::vector<uint8_t>& payload = facts.picture_set;
  BitReader in(payload);
  in.Unsigned();  // pic_parameter_set_id
  const size_t rest = in.position();
  in.Unsigned();  // seq_parameter_set_id
  in.Bits(2);     // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
  in.Unsigned();  // num_slice_groups_minus1 (0)
  in.Unsigned();  // num_ref_idx_l0_default_active_minus1
  in.Unsigned();  // num_ref_idx_l1_default_active_minus1
  const size_t weighted_flag = in.position();
  // The payload's bits up to its stop bit, the last bit set.
  size_t end = payload.size() * 8;
  while (end > 0 && ((payload[(end - 1) / 8] >> (7 - (end - 1) % 8)) & 1U) == 0)
    --end;
  if (end > 0)
    --end;
  BitWriter bits;
  bits.Unsigned(static_cast<uint32_t>(facts.picture_parameter_set + 1));
  for (size_t bit = rest; bit < end; ++bit) {
    const uint32_t value = (payload[bit / 8] >> (7 - bit % 8)) & 1U;
    bits.Bits(bit == weighted_flag ? 1 : value, 1);
  }
  bits.Trailing();
  std::vector<uint8_t> out;
  AppendUnit(static_cast<uint8_t>(0x60 | kPictureUnit), bits.bytes(), out);
  return out;
}

namespace {

// The weight and offset at `denominator` that take every pair's first
// value to its second, if any.
std::optional<std::pair<int, int>> FitPlane(const PlaneMap& plane, int denominator) {
  if (plane.pairs.empty())
    return std::pair{1 << denominator, 0};
  const int half = denominator > 0 ? 1 << (denominator - 1) : 0;
  for (int weight = -128; weight <= 127; ++weight) {
    const int offset =
        plane.pairs[0].second - ((plane.pairs[0].first * weight + half) >> denominator);
    if (offset < -128 || offset > 127)
      continue;
    bool all = true;
    for (const auto& [before, after] : plane.pairs) {
      const int value = std::clamp(((before * weight + half) >> denominator) + offset, 0, 255);
      if (value != after) {
        all = false;
        break;
      }
    }
    if (all)
      return std::pair{weight, offset};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Weights> FitWeights(const PlaneMap (&planes)[3]) {
  for (const PlaneMap& plane : planes) {
    for (size_t i = 0; i < plane.pairs.size(); ++i) {
      for (size_t j = i + 1; j < plane.pairs.size(); ++j) {
        if (plane.pairs[i].first == plane.pairs[j].first &&
            plane.pairs[i].second != plane.pairs[j].second)
          return std::nullopt;  // one value that goes two ways
      }
    }
  }
  Weights weights;
  bool found = false;
  for (int denominator = 0; denominator <= 7 && !found; ++denominator) {
    if (const auto fit = FitPlane(planes[0], denominator)) {
      weights.luma_denominator = denominator;
      weights.weight[0] = fit->first;
      weights.offset[0] = fit->second;
      found = true;
    }
  }
  if (!found)
    return std::nullopt;
  for (int denominator = 0; denominator <= 7; ++denominator) {
    const auto blue = FitPlane(planes[1], denominator);
    const auto red = blue ? FitPlane(planes[2], denominator) : std::nullopt;
    if (blue && red) {
      weights.chroma_denominator = denominator;
      weights.weight[1] = blue->first;
      weights.offset[1] = blue->second;
      weights.weight[2] = red->first;
      weights.offset[2] = red->second;
      return weights;
    }
  }
  return std::nullopt;
}

}  // namespace record::h264
