#include "hosts/record/x264_video.h"

extern "C" {
#include <x264.h>
}

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "hosts/record/h264_repeat.h"
#include "hosts/record/video_planes.h"

namespace record {

namespace {

constexpr int kPaletteSize = 256;

// A key frame every 4 s, so that a player seeks quickly.
constexpr int kKeyFrameEvery = 4 * kVideoRateNumerator / kVideoRateDenominator;

// The picture in RGB, each plane as it is.
void FillRgb(const uint8_t* entries, const uint8_t (&planes)[3][kPaletteSize],
             uint8_t* const out[3], const int stride[3]) {
  const size_t width = kVideoSourceWidth;
  for (int y = 0; y < kVideoSourceHeight; ++y) {
    const uint8_t* in = entries + static_cast<size_t>(y) * width;
    const bool as_above = y > 0 && std::memcmp(in, in - width, width) == 0;
    for (int plane = 0; plane < 3; ++plane) {
      uint8_t* row = out[plane] + static_cast<ptrdiff_t>(y) * stride[plane];
      if (as_above) {
        std::memcpy(row, row - stride[plane], width);
        continue;
      }
      const uint8_t(&values)[kPaletteSize] = planes[plane];
      for (size_t x = 0; x < width; ++x)
        row[x] = values[in[x]];
    }
  }
}

class X264Video final : public VideoEncoder {
 public:
  X264Video(H264Pictures pictures, ColourPlanes planes, std::unique_ptr<H264Sink> sink)
      : rgb_(pictures == H264Pictures::kLosslessRgb),
        planes_(std::move(planes)),
        sink_(std::move(sink)) {}

  ~X264Video() override {
    if (x264_ != nullptr)
      x264_encoder_close(x264_);
    if (picture_allocated_)
      x264_picture_clean(&picture_);
  }

  X264Video(const X264Video&) = delete;
  X264Video& operator=(const X264Video&) = delete;

  bool Open() {
    x264_param_t param;
    // The fastest preset: lossless, it costs no picture, only a larger
    // file; lossy, see docs/recording.md.
    if (x264_param_default_preset(&param, "ultrafast", nullptr) < 0)
      return Fail("x264 has no preset ultrafast");
    const int width = rgb_ ? kVideoSourceWidth : 2 * kVideoSourceWidth;
    const int height = rgb_ ? kVideoSourceHeight : 2 * kVideoSourceHeight;
    const int colours = rgb_ ? X264_CSP_I444 : X264_CSP_I420;
    param.i_csp = colours;
    param.i_width = width;
    param.i_height = height;
    param.i_fps_num = kVideoRateNumerator;
    param.i_fps_den = kVideoRateDenominator;
    param.i_timebase_num = kVideoRateDenominator;
    param.i_timebase_den = kVideoRateNumerator;
    param.b_vfr_input = 0;
    param.vui.i_sar_width = 1;
    param.vui.i_sar_height = 1;
    if (rgb_) {
      // The planes are green, blue and red: RGB, in full range.
      param.vui.i_colmatrix = 0;
      param.vui.b_fullrange = 1;
    } else {
      // BT.601, as the colours are converted, in the limited range every
      // player expects of yuv420p.
      constexpr int kSmpte170m = 6;
      param.vui.i_colorprim = kSmpte170m;
      param.vui.i_transfer = kSmpte170m;
      param.vui.i_colmatrix = kSmpte170m;
      param.vui.b_fullrange = 0;
    }
    // One thread: the same file every time, and no processor time spent
    // on handing work between threads.
    param.i_threads = 1;
    param.i_lookahead_threads = 1;
    param.i_log_level = X264_LOG_NONE;
    // The repeats written here need no B-frames, and key frames where
    // they are asked for, as IDR pictures.
    param.i_bframe = 0;
    param.i_keyint_max = kKeyFrameEvery;
    param.rc.i_rc_method = X264_RC_CQP;
    // Lossless: quantiser 0. Lossy: constant quality as x264's rate
    // factor 18 gives it, without the rate factor's look at each picture
    // at a quarter of its size (a third of the time), in a smaller file.
    param.rc.i_qp_constant = rgb_ ? 0 : 18;
    // The parameter sets once, for the container's header; each unit
    // after a start code.
    param.b_repeat_headers = 0;
    param.b_annexb = 1;
    x264_ = x264_encoder_open(&param);
    if (x264_ == nullptr)
      return Fail("x264 cannot encode this video");
    if (x264_picture_alloc(&picture_, colours, width, height) < 0)
      return Fail("out of memory");
    picture_allocated_ = true;

    x264_nal_t* units = nullptr;
    int count = 0;
    if (x264_encoder_headers(x264_, &units, &count) < 0)
      return Fail("x264 wrote no parameter sets");
    std::vector<uint8_t> parameter_sets;
    for (int i = 0; i < count; ++i) {
      const std::span<const uint8_t> unit(units[i].p_payload,
                                          static_cast<size_t>(units[i].i_payload));
      // x264's message of its version and options goes in its first
      // frame, where a reader finds it.
      std::vector<uint8_t>& to = units[i].i_type == NAL_SEI ? first_frame_ : parameter_sets;
      to.insert(to.end(), unit.begin(), unit.end());
    }
    // The frames written here, where the stream is one whose frames can
    // be: otherwise x264 encodes every one.
    const std::optional<h264::StreamFacts> facts = h264::ReadFacts(parameter_sets);
    if (facts.has_value()) {
      repeater_.emplace(*facts);
      // A second picture parameter set, with weighted prediction, for the
      // recoloured frames (Recolour), where its number is free.
      recolours_ = facts->picture_parameter_set < 255 && !facts->weighted_prediction;
      if (recolours_) {
        h264::DeclareMainProfile(parameter_sets);
        const std::vector<uint8_t> weighted = h264::WeightedPictureSet(*facts);
        parameter_sets.insert(parameter_sets.end(), weighted.begin(), weighted.end());
      }
      patches_ = facts->eight_bit;
    }
    if (!sink_->Start(parameter_sets))
      return Fail(sink_->error());
    return true;
  }

  bool Add(const uint8_t* entries, const VideoColours& colours) override {
    if (failed_)
      return false;
    // A few macroblocks changed: the recorder's own frame, those
    // macroblocks as they are and the rest skipped.
    if (patches_ && have_shown_ && next_ % kKeyFrameEvery != 0 && FindChanged(entries, colours)) {
      std::vector<uint8_t> samples;
      Samples(entries, colours, samples);
      Show(entries, colours);
      stale_ = true;
      recoloured_ = true;
      return WriteOwn(std::nullopt, changed_, std::move(samples));
    }
    Draw(entries, colours);
    Show(entries, colours);
    return Send();
  }

  Recoloured Recolour(const uint8_t* entries, const VideoColours& before,
                      const VideoColours& colours, const std::array<bool, 256>& used) override {
    if (failed_)
      return Recoloured::kFailed;
    // A key frame's place: a picture.
    if (!recolours_ || next_ % kKeyFrameEvery == 0)
      return Recoloured::kNotSo;
    uint8_t old_planes[3][kPaletteSize];
    uint8_t new_planes[3][kPaletteSize];
    planes_(before, old_planes);
    planes_(colours, new_planes);
    // Each value of the old picture's planes and the one it becomes; a
    // value that goes two ways cannot be recoloured.
    h264::PlaneMap maps[3];
    for (int plane = 0; plane < 3; ++plane) {
      int becomes[kPaletteSize];
      std::fill(std::begin(becomes), std::end(becomes), -1);
      for (size_t entry = 0; entry < kPaletteSize; ++entry) {
        if (!used[entry])
          continue;
        const uint8_t from = old_planes[plane][entry];
        const uint8_t to = new_planes[plane][entry];
        if (becomes[from] < 0) {
          becomes[from] = to;
          maps[plane].pairs.emplace_back(from, to);
        } else if (becomes[from] != to) {
          return Recoloured::kNotSo;
        }
      }
    }
    const std::optional<h264::Weights> weights = h264::FitWeights(maps);
    if (!weights.has_value())
      return Recoloured::kNotSo;
    // The picture for a key frame that repeats this one, drawn if one
    // comes.
    Show(entries, colours);
    stale_ = true;
    // x264's picture is no longer the last: its next frame must not be
    // predicted from it.
    recoloured_ = true;
    return WriteOwn(*weights) ? Recoloured::kWritten : Recoloured::kFailed;
  }

  bool Repeat() override {
    if (failed_)
      return false;
    if (!have_shown_)
      return Fail("no frame to repeat");
    // A repeat at a key frame's place goes to x264, as do all of them
    // where the stream is not one whose repeats are written here.
    if (repeater_.has_value() && next_ % kKeyFrameEvery != 0)
      return WriteOwn(std::nullopt);
    // The same picture again (drawn first where it was recoloured since).
    if (stale_)
      Draw(shown_entries_.data(), shown_colours_);
    return Send();
  }

  bool Finish() override {
    if (failed_)
      return false;
    while (x264_encoder_delayed_frames(x264_) > 0) {
      if (!Encode(nullptr))
        return false;
    }
    if (!waiting_.empty())
      return Fail("x264 kept back a frame");
    if (!sink_->Finish())
      return Fail(sink_->error());
    return true;
  }

  std::string error() const override { return error_; }

 private:
  bool Fail(std::string why) {
    if (!failed_)
      error_ = std::move(why);
    failed_ = true;
    return false;
  }

  // The picture into x264's picture.
  void Draw(const uint8_t* entries, const VideoColours& colours) {
    uint8_t planes[3][kPaletteSize];
    planes_(colours, planes);
    uint8_t* const out[3] = {picture_.img.plane[0], picture_.img.plane[1], picture_.img.plane[2]};
    const int stride[3] = {picture_.img.i_stride[0], picture_.img.i_stride[1],
                           picture_.img.i_stride[2]};
    if (rgb_)
      FillRgb(entries, planes, out, stride);
    else
      FillDoubledYuv(entries, planes, out, stride);
    stale_ = false;
  }

  // x264's picture as the next frame: an IDR picture where a key frame is
  // due when the frames between are written here (x264 does not count
  // them), and after a frame written here (x264's own last picture is no
  // longer the one before); every picture in the lossless video, where a
  // picture predicted from the one before is no smaller (5.4 MB of
  // pictures in a show against 5.6 MB) and costs twice as much.
  bool Send() {
    picture_.i_pts = next_++;
    const bool key =
        repeater_.has_value() && (rgb_ || picture_.i_pts % kKeyFrameEvery == 0 || recoloured_);
    picture_.i_type = key ? X264_TYPE_IDR : X264_TYPE_AUTO;
    recoloured_ = false;
    sent_ = picture_.i_pts;
    return Encode(&picture_);
  }

  // One call of x264 (nullptr: for a frame it held back); the frame it
  // gives, if any, written, then the frames of the recorder's own that
  // waited for it.
  bool Encode(x264_picture_t* in) {
    x264_nal_t* units = nullptr;
    int count = 0;
    x264_picture_t out;
    const int size = x264_encoder_encode(x264_, &units, &count, in, &out);
    if (size < 0)
      return Fail("x264 failed");
    if (size == 0)
      return true;
    // The units of a frame lie one after another.
    std::span<const uint8_t> frame(units[0].p_payload, static_cast<size_t>(size));
    std::vector<uint8_t> with_message;
    if (!first_frame_.empty()) {
      with_message = std::move(first_frame_);
      first_frame_.clear();
      with_message.insert(with_message.end(), frame.begin(), frame.end());
      frame = with_message;
    }
    if (repeater_.has_value()) {
      if (!repeater_->Renumber(frame, units_))
        return Fail("x264 wrote a frame that cannot be renumbered");
      frame = units_;
    }
    if (!sink_->Write(frame, out.i_pts, out.b_keyframe != 0))
      return Fail(sink_->error());
    const auto waiting = waiting_.find(out.i_pts);
    if (waiting != waiting_.end()) {
      const std::vector<OwnFrame> frames = std::move(waiting->second);
      waiting_.erase(waiting);
      for (const OwnFrame& own : frames) {
        if (!WriteOwnNow(own))
          return false;
      }
    }
    return true;
  }

  struct OwnFrame {
    int64_t number;
    std::optional<h264::Weights> weights;  // recoloured
    std::vector<int> macroblocks;          // these as I_PCM, with their
    std::vector<uint8_t> samples;          // samples
  };

  // The next frame, one of the recorder's own: the last picture again,
  // recoloured by `weights`, or with `macroblocks` replaced. Written now,
  // or once x264's last frame is out where x264 still holds it: they are
  // numbered after it.
  bool WriteOwn(std::optional<h264::Weights> weights, std::vector<int> macroblocks = {},
                std::vector<uint8_t> samples = {}) {
    OwnFrame frame{next_++, weights, std::move(macroblocks), std::move(samples)};
    if (x264_encoder_delayed_frames(x264_) == 0)
      return WriteOwnNow(frame);
    waiting_[sent_].push_back(std::move(frame));
    return true;
  }

  bool WriteOwnNow(const OwnFrame& frame) {
    units_.clear();
    if (frame.weights.has_value())
      repeater_->Recolour(*frame.weights, units_);
    else if (!frame.macroblocks.empty())
      repeater_->Patch(frame.macroblocks, frame.samples, units_);
    else
      repeater_->Repeat(units_);
    if (!sink_->Write(units_, frame.number, false))
      return Fail(sink_->error());
    return true;
  }

  // The picture the frame now written shows.
  void Show(const uint8_t* entries, const VideoColours& colours) {
    shown_entries_.assign(entries, entries + kVideoSourceWidth * kVideoSourceHeight);
    shown_colours_ = colours;
    have_shown_ = true;
  }

  // A macroblock's side in the 640x480 picture: 16 in RGB; 8 in the
  // 1280x960 yuv420p frame, which doubles each pixel.
  int Block() const { return rgb_ ? 16 : 8; }

  // Whether the picture `entries` in `colours` differs from the one shown
  // in at least one macroblock and in few enough that their samples cost
  // less than x264's picture; changed_ lists them. Lossless, x264's
  // picture of a screen of text is some 9.5 KB and costs 1.3 ms, and the
  // thank-you text's fade changes 38 macroblocks (29 KB): 32 KB at most.
  // Lossy, x264's frame after one written here must be a key frame, which
  // costs more than a predicted one: 16 KB.
  bool FindChanged(const uint8_t* entries, const VideoColours& colours) {
    const size_t most_bytes = (rgb_ ? 32 : 16) * 1024;
    const size_t most = most_bytes / static_cast<size_t>(repeater_->SamplesPerMacroblock());
    changed_.clear();
    const int block = Block();
    const size_t width = kVideoSourceWidth;
    const bool same_colours = colours == shown_colours_;
    const uint8_t* shown = shown_entries_.data();
    // Each colour as one number, to tell two pixels apart in one
    // comparison; and, where the entries are the ones shown (a fade's
    // frame that could not be recoloured), which of them changed colour.
    uint32_t packed[kPaletteSize];
    uint32_t shown_packed[kPaletteSize];
    uint8_t recoloured[kPaletteSize];
    const bool same_entries =
        !same_colours && std::memcmp(entries, shown, shown_entries_.size()) == 0;
    for (size_t entry = 0; entry < kPaletteSize && !same_colours; ++entry) {
      const auto pack = [](const std::array<uint8_t, 3>& c) {
        return uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2];
      };
      packed[entry] = pack(colours[entry]);
      shown_packed[entry] = pack(shown_colours_[entry]);
      recoloured[entry] = packed[entry] != shown_packed[entry] ? 1 : 0;
    }
    for (int by = 0; by < kVideoSourceHeight / block; ++by) {
      for (int bx = 0; bx < kVideoSourceWidth / block; ++bx) {
        bool differs = false;
        for (int y = 0; y < block && !differs; ++y) {
          const size_t at =
              static_cast<size_t>(by * block + y) * width + static_cast<size_t>(bx * block);
          const uint8_t* row = entries + at;
          if (same_colours) {
            differs = std::memcmp(row, shown + at, static_cast<size_t>(block)) != 0;
            continue;
          }
          unsigned any = 0;
          if (same_entries) {
            for (int x = 0; x < block; ++x)
              any |= recoloured[row[x]];
          } else {
            for (int x = 0; x < block; ++x)
              any |= packed[row[x]] != shown_packed[shown[at + static_cast<size_t>(x)]] ? 1U : 0U;
          }
          differs = any != 0;
        }
        if (!differs)
          continue;
        changed_.push_back(by * (kVideoSourceWidth / block) + bx);
        if (changed_.size() > most)
          return false;
      }
    }
    return !changed_.empty();
  }

  // The samples of the macroblocks changed_ of the picture, as I_PCM
  // takes them.
  void Samples(const uint8_t* entries, const VideoColours& colours, std::vector<uint8_t>& samples) {
    const int block = Block();
    const int across = kVideoSourceWidth / block;
    const size_t width = kVideoSourceWidth;
    samples.clear();
    samples.reserve(changed_.size() * static_cast<size_t>(repeater_->SamplesPerMacroblock()));
    uint8_t planes[3][kPaletteSize];
    planes_(colours, planes);
    for (const int address : changed_) {
      const size_t left = static_cast<size_t>(address % across * block);
      const size_t top = static_cast<size_t>(address / across * block);
      if (rgb_) {
        for (const uint8_t(&plane)[kPaletteSize] : planes) {
          for (size_t y = 0; y < 16; ++y) {
            for (size_t x = 0; x < 16; ++x)
              samples.push_back(plane[entries[(top + y) * width + left + x]]);
          }
        }
        continue;
      }
      // Luma at 1280x960, each pixel of the picture 2x2; chroma at 640x480.
      for (size_t y = 0; y < 16; ++y) {
        for (size_t x = 0; x < 16; ++x)
          samples.push_back(planes[0][entries[(top + y / 2) * width + left + x / 2]]);
      }
      for (int plane = 1; plane < 3; ++plane) {
        for (size_t y = 0; y < 8; ++y) {
          for (size_t x = 0; x < 8; ++x)
            samples.push_back(planes[plane][entries[(top + y) * width + left + x]]);
        }
      }
    }
  }

  const bool rgb_;
  const ColourPlanes planes_;
  std::unique_ptr<H264Sink> sink_;
  x264_t* x264_ = nullptr;
  x264_picture_t picture_{};
  bool picture_allocated_ = false;
  // x264's message of itself, for the front of its first frame.
  std::vector<uint8_t> first_frame_;
  int64_t next_ = 0;  // the next frame's number
  // The frames written here (h264_repeat.h), where the stream allows.
  std::optional<h264::Repeater> repeater_;
  int64_t sent_ = -1;  // the last frame given to x264
  // The recorder's own frames after a frame x264 holds, by its number.
  std::map<int64_t, std::vector<OwnFrame>> waiting_;
  // Recoloured frames written here, with weighted prediction, where the
  // stream allows; whether x264's picture is no longer the last frame's.
  bool recolours_ = false;
  bool stale_ = false;
  // The picture the last frame shows, as entries and colours.
  std::vector<uint8_t> shown_entries_;
  VideoColours shown_colours_{};
  bool have_shown_ = false;
  // Frames with a few macroblocks changed written here, as I_PCM, where
  // the stream allows; the changed macroblocks' addresses.
  bool patches_ = false;
  std::vector<int> changed_;
  // Whether a frame written here came after x264's last.
  bool recoloured_ = false;
  std::vector<uint8_t> units_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<VideoEncoder> OpenX264Video(H264Pictures pictures, ColourPlanes planes,
                                            std::unique_ptr<H264Sink> sink, std::string* error) {
  auto video = std::make_unique<X264Video>(pictures, std::move(planes), std::move(sink));
  if (!video->Open()) {
    *error = video->error();
    return nullptr;
  }
  return video;
}

}  // namespace record
