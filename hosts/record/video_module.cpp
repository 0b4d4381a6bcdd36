// video_module.cpp -- the video's encoder through FFmpeg's libraries
// (libavformat, libavcodec, libswscale), as the module farewell-record
// loads for --video (video_encoder.h).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/record/h264_repeat.h"
#include "hosts/record/video_encoder.h"

namespace record {
namespace {

// How the three formats are made.
struct Recipe {
  const char* muxer;
  const char* encoder;
  AVPixelFormat pixels;
  int width;
  int height;
};

Recipe RecipeOf(VideoFormat format) {
  switch (format) {
    case VideoFormat::kMatroska:
      return {"matroska", "libx264rgb", AV_PIX_FMT_RGB24, kVideoSourceWidth, kVideoSourceHeight};
    case VideoFormat::kMp4:
      return {"mp4", "libx264", AV_PIX_FMT_YUV420P, 2 * kVideoSourceWidth, 2 * kVideoSourceHeight};
    case VideoFormat::kWebm:
      return {"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P, 2 * kVideoSourceWidth,
              2 * kVideoSourceHeight};
  }
  return {};
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The output: FFmpeg writes through these to the stream the recorder
// opened (hostkit::OutputFile), which may or may not seek.
int WriteOut(void* opaque, uint8_t* data, int size) {
  auto* stream = static_cast<std::FILE*>(opaque);
  const size_t wrote = std::fwrite(data, 1, static_cast<size_t>(size), stream);
  return wrote == static_cast<size_t>(size) ? size : AVERROR(EIO);
}

int64_t SeekOut(void* opaque, int64_t offset, int whence) {
  auto* stream = static_cast<std::FILE*>(opaque);
  if (whence == AVSEEK_SIZE)
    return -1;
  if (::fseeko(stream, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE) != 0)
    return AVERROR(errno != 0 ? errno : EIO);
  return ::ftello(stream);
}

class FfmpegEncoder final : public VideoEncoder {
 public:
  ~FfmpegEncoder() override {
    sws_freeContext(convert_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    if (format_ != nullptr) {
      if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
      }
      avformat_free_context(format_);
    }
  }

  bool Open(std::FILE* stream, VideoFormat format) {
    recipe_ = RecipeOf(format);
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe_.encoder);
    if (codec == nullptr)
      return Fail(std::string("FFmpeg has no encoder ") + recipe_.encoder);
    if (avformat_alloc_output_context2(&format_, nullptr, recipe_.muxer, nullptr) < 0)
      return Fail(std::string("FFmpeg has no muxer ") + recipe_.muxer);
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr)
      return Fail("out of memory");
    // A stream that seeks (a file) gets its index and length written at
    // the end; one that cannot (a pipe, a terminal) is written straight
    // through, an MP4 as fragments.
    const bool seekable = ::fseeko(stream, 0, SEEK_CUR) == 0;
    io_ = avio_alloc_context(buffer, kBufferSize, 1, stream, nullptr, WriteOut,
                             seekable ? SeekOut : nullptr);
    if (io_ == nullptr) {
      av_free(buffer);
      return Fail("out of memory");
    }
    io_->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    format_->pb = io_;
    // The same run makes the same file: no random identifiers, no date.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;

    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr)
      return Fail("out of memory");
    codec_->width = recipe_.width;
    codec_->height = recipe_.height;
    codec_->pix_fmt = recipe_.pixels;
    codec_->time_base = {kVideoRateDenominator, kVideoRateNumerator};
    codec_->framerate = {kVideoRateNumerator, kVideoRateDenominator};
    codec_->sample_aspect_ratio = {1, 1};
    codec_->flags |= AV_CODEC_FLAG_BITEXACT;
    // One thread: the same file every time, and no processor time spent on
    // handing work between threads.
    codec_->thread_count = 1;
    // A key frame every 4 s, so that a player seeks quickly.
    codec_->gop_size = kKeyFrameEvery;
    if (recipe_.pixels == AV_PIX_FMT_YUV420P) {
      // BT.601, as swscale converts, in the limited range every player
      // expects of yuv420p.
      codec_->colorspace = AVCOL_SPC_SMPTE170M;
      codec_->color_primaries = AVCOL_PRI_SMPTE170M;
      codec_->color_trc = AVCOL_TRC_SMPTE170M;
      codec_->color_range = AVCOL_RANGE_MPEG;
    }
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0)
      codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    switch (format) {
      case VideoFormat::kMatroska:
        // Lossless: quantiser 0. The fastest preset costs no picture, only
        // a larger file. (FFV1, every frame standing alone, could write a
        // repeated frame as the last one's bytes again, but its 229
        // distinct frames of a show cost more than x264's 1,063, and make
        // a file twice the size: 1.80 s and 14.1 MB against 1.60 s and
        // 7.0 MB.)
        av_opt_set(codec_->priv_data, "preset", "ultrafast", 0);
        av_opt_set_int(codec_->priv_data, "qp", 0, 0);
        SetUpRepeats();
        // Every picture x264 encodes stands alone: lossless, a picture
        // predicted from the one before is no smaller (5.4 MB of pictures
        // in a show against 5.6 MB), and it costs twice as much, the
        // reference's half-sample planes included. The repeats still refer
        // to the picture before.
        codec_->gop_size = 1;
        break;
      case VideoFormat::kMp4:
        // A constant quantiser, 18: constant quality as x264's rate factor
        // 18 gives it, without the rate factor's look at each picture at a
        // quarter of its size (a third of the time), in a smaller file.
        av_opt_set(codec_->priv_data, "preset", kMp4Preset, 0);
        av_opt_set_int(codec_->priv_data, "qp", 18, 0);
        SetUpRepeats();
        break;
      case VideoFormat::kWebm:
        // Realtime, the fastest speed; constant quality. A frame that
        // repeats the one before is written as VP9's "show existing
        // frame" (Repeat()), which needs every encoded frame to be shown
        // at once: no alternate reference, no lag.
        av_opt_set(codec_->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(codec_->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(codec_->priv_data, "crf", 24, 0);
        av_opt_set_int(codec_->priv_data, "lag-in-frames", 0, 0);
        av_opt_set_int(codec_->priv_data, "auto-alt-ref", 0, 0);
        codec_->bit_rate = 0;
        break;
    }
    int status = avcodec_open2(codec_, codec, nullptr);
    if (status < 0)
      return Fail(std::string("cannot open the encoder ") + recipe_.encoder + ": " +
                  AvError(status));
    // Repeats are written here where the stream is one whose repeats can
    // be: otherwise x264 encodes them.
    if (codec_->codec_id == AV_CODEC_ID_H264 && codec_->extradata != nullptr) {
      const std::optional<h264::StreamFacts> facts =
          h264::ReadFacts({codec_->extradata, static_cast<size_t>(codec_->extradata_size)});
      if (facts.has_value()) {
        repeater_.emplace(*facts);
        // A second picture parameter set, with weighted prediction, for
        // the recoloured frames (Recolour), where its number is free.
        if (facts->picture_parameter_set < 255 && !facts->weighted_prediction &&
            !AddToExtradata(h264::WeightedPictureSet(*facts)))
          return Fail("out of memory");
        recolours_ = facts->picture_parameter_set < 255 && !facts->weighted_prediction;
        patches_ = facts->eight_bit;
      }
    }
    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr)
      return Fail("out of memory");
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = codec_->framerate;
    stream_->r_frame_rate = codec_->framerate;
    status = avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (status < 0)
      return Fail("cannot set the stream up: " + AvError(status));
    AVDictionary* options = nullptr;
    if (format == VideoFormat::kMp4 && !seekable)
      av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    status = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (status < 0)
      return Fail("cannot write the header: " + AvError(status));
    // The muxer may have chosen a time base of its own (Matroska's
    // milliseconds).
    time_base_ = stream_->time_base;

    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr)
      return Fail("out of memory");
    frame_->format = recipe_.pixels;
    frame_->width = recipe_.width;
    frame_->height = recipe_.height;
    if (recipe_.pixels == AV_PIX_FMT_YUV420P) {
      // Each pixel of the 640x480 picture becomes 2x2 of the same colour,
      // so that the chroma's halving of yuv420p takes one colour at a
      // time: no colour bleeds across the credits' one-pixel strokes. That
      // is the 640x480 picture converted to full-resolution chroma
      // (yuv444p, by swscale), its luma then doubled each way and its
      // chroma taken as it is. swscale converts each colour on its own, so
      // it converts the 256 colours of the DAC, and the pixels take theirs
      // (FillYuv): the same planes for a 1,200th of the work.
      convert_ =
          sws_getContext(kPaletteSize, 1, AV_PIX_FMT_RGB24, kPaletteSize, 1, AV_PIX_FMT_YUV444P,
                         SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
      if (convert_ == nullptr)
        return Fail("swscale cannot convert RGB to yuv444p");
    }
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
    // The encoder may still hold the last frame's pictures: new ones then.
    const int status =
        frame_->buf[0] == nullptr ? av_frame_get_buffer(frame_, 0) : av_frame_make_writable(frame_);
    if (status < 0)
      return Fail("out of memory");
    if (convert_ == nullptr)
      FillRgb(entries, colours);
    else
      FillYuv(entries, colours);
    stale_ = false;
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
    Planes(before, old_planes);
    Planes(colours, new_planes);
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
    // The encoder's picture is no longer the last: its next frame must
    // not be predicted from it.
    recoloured_ = true;
    return WriteOwn(*weights) ? Recoloured::kWritten : Recoloured::kFailed;
  }

  bool Repeat() override {
    if (failed_)
      return false;
    if (frame_->buf[0] == nullptr)
      return Fail("no frame to repeat");
    if (recipe_.pixels == AV_PIX_FMT_YUV420P && codec_->codec_id == AV_CODEC_ID_VP9) {
      // VP9 shows a frame it holds again with a header of one byte: frame
      // marker 2, profile 0, show_existing_frame 1, the reference slot
      // (0, the last frame, which every frame here refreshes).
      static constexpr uint8_t kShowLastFrame = 0x88;
      const int64_t pts = next_++;
      av_packet_unref(packet_);
      if (av_new_packet(packet_, 1) < 0)
        return Fail("out of memory");
      packet_->data[0] = kShowLastFrame;
      packet_->pts = pts;
      packet_->dts = pts;
      packet_->duration = 1;
      return Write(*packet_);
    }
    // A repeat at a key frame's place goes to the encoder, as do all of
    // them where the stream is not one whose repeats are written here.
    if (repeater_.has_value() && next_ % kKeyFrameEvery != 0)
      return WriteOwn(std::nullopt);
    // Other codecs get the same picture again, unconverted (drawn first
    // where it was recoloured since).
    if (stale_ && !Redraw())
      return false;
    return Send();
  }

  bool Finish() override {
    if (failed_)
      return false;
    const int status = avcodec_send_frame(codec_, nullptr);
    if (status < 0)
      return Fail("the encoder failed: " + AvError(status));
    if (!Drain())
      return false;
    if (!waiting_.empty())
      return Fail("the encoder kept back a frame");
    const int written = av_write_trailer(format_);
    if (written < 0)
      return Fail("cannot write the end of the file: " + AvError(written));
    avio_flush(io_);
    return !failed_;
  }

  std::string error() const override { return error_; }

  bool Fail(std::string why) {
    if (!failed_)
      error_ = std::move(why);
    failed_ = true;
    return false;
  }

  // The preset of x264 for .mp4: the fastest that keeps the picture (see
  // docs/recording.md).
  static constexpr const char* kMp4Preset = "ultrafast";

  // A key frame every 4 s, so that a player seeks quickly.
  static constexpr int kKeyFrameEvery = 4 * kVideoRateNumerator / kVideoRateDenominator;

 private:
  // x264 as the repeats written here need it: no B-frames, and key frames
  // where it is told to put them, as IDR pictures.
  void SetUpRepeats() {
    codec_->max_b_frames = 0;
    av_opt_set_int(codec_->priv_data, "forced-idr", 1, 0);
  }

  static constexpr int kPaletteSize = 256;

  // The picture as a packed RGB frame. Of the rows that repeat the one
  // above (most: the 4:3 picture takes each of 200 or 400 lines two or
  // three times), the row above is copied.
  void FillRgb(const uint8_t* entries, const VideoColours& colours) {
    const size_t width = kVideoSourceWidth;
    for (int y = 0; y < kVideoSourceHeight; ++y) {
      const uint8_t* in = entries + static_cast<size_t>(y) * width;
      uint8_t* out = frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0];
      if (y > 0 && std::memcmp(in, in - width, width) == 0) {
        std::memcpy(out, out - frame_->linesize[0], 3 * width);
        continue;
      }
      for (size_t x = 0; x < width; ++x)
        std::memcpy(out + 3 * x, colours[in[x]].data(), 3);
    }
  }

  // The picture as the 1280x960 yuv420p frame: each luma sample 2x2, each
  // chroma sample as it is, the colours converted once.
  void FillYuv(const uint8_t* entries, const VideoColours& colours) {
    uint8_t planes[3][kPaletteSize];
    Planes(colours, planes);
    const size_t width = kVideoSourceWidth;
    for (int y = 0; y < kVideoSourceHeight; ++y) {
      const uint8_t* in = entries + static_cast<size_t>(y) * width;
      uint8_t* luma = frame_->data[0] + static_cast<ptrdiff_t>(2 * y) * frame_->linesize[0];
      uint8_t* blue = frame_->data[1] + static_cast<ptrdiff_t>(y) * frame_->linesize[1];
      uint8_t* red = frame_->data[2] + static_cast<ptrdiff_t>(y) * frame_->linesize[2];
      if (y > 0 && std::memcmp(in, in - width, width) == 0) {
        std::memcpy(luma, luma - 2 * static_cast<ptrdiff_t>(frame_->linesize[0]), 2 * width);
        std::memcpy(blue, blue - frame_->linesize[1], width);
        std::memcpy(red, red - frame_->linesize[2], width);
      } else {
        for (size_t x = 0; x < width; ++x) {
          const uint8_t entry = in[x];
          luma[2 * x] = luma[2 * x + 1] = planes[0][entry];
          blue[x] = planes[1][entry];
          red[x] = planes[2][entry];
        }
      }
      std::memcpy(luma + frame_->linesize[0], luma, 2 * width);
    }
  }

  // The frame in frame_ to the encoder, as the next; a key frame where one
  // is due when the repeats are written here, since the encoder does not
  // count them.
  bool Send() {
    frame_->pts = next_++;
    frame_->pict_type = repeater_.has_value() && (frame_->pts % kKeyFrameEvery == 0 || recoloured_)
                            ? AV_PICTURE_TYPE_I
                            : AV_PICTURE_TYPE_NONE;
    recoloured_ = false;
    sent_ = frame_->pts;
    ++in_encoder_;
    const int status = avcodec_send_frame(codec_, frame_);
    if (status < 0)
      return Fail("the encoder failed: " + AvError(status));
    return Drain();
  }

  // Writes every packet the encoder has ready, each followed by the
  // repeats of its picture that waited for it.
  bool Drain() {
    for (;;) {
      const int status = avcodec_receive_packet(codec_, packet_);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
        return true;
      if (status < 0)
        return Fail("the encoder failed: " + AvError(status));
      const int64_t pts = packet_->pts;
      --in_encoder_;
      if (repeater_.has_value() && !Renumber(*packet_))
        return false;
      if (!Write(*packet_))
        return false;
      const auto waiting = waiting_.find(pts);
      if (waiting != waiting_.end()) {
        const std::vector<OwnFrame> frames = std::move(waiting->second);
        waiting_.erase(waiting);
        for (const OwnFrame& frame : frames) {
          if (!WriteOwnNow(frame))
            return false;
        }
      }
    }
  }

  // The encoder's frame with its frame number after the repeats.
  bool Renumber(AVPacket& packet) {
    if (!repeater_->Renumber({packet.data, static_cast<size_t>(packet.size)}, units_))
      return Fail("the encoder wrote a frame that cannot be renumbered");
    const int grow = static_cast<int>(units_.size()) - packet.size;
    const int status = grow > 0 ? av_grow_packet(&packet, grow) : av_packet_make_writable(&packet);
    if (status < 0)
      return Fail("out of memory");
    if (grow < 0)
      av_shrink_packet(&packet, static_cast<int>(units_.size()));
    std::memcpy(packet.data, units_.data(), units_.size());
    return true;
  }

  struct OwnFrame {
    int64_t pts;
    std::optional<h264::Weights> weights;  // recoloured
    std::vector<int> macroblocks;          // these as I_PCM, with their
    std::vector<uint8_t> samples;          // samples
  };

  // The next frame, one of the recorder's own: the last picture again, or
  // recoloured by `weights`. Written now, or once the encoder's last frame
  // is out where the encoder still holds it: they are numbered after it.
  bool WriteOwn(std::optional<h264::Weights> weights, std::vector<int> macroblocks = {},
                std::vector<uint8_t> samples = {}) {
    OwnFrame frame{next_++, weights, std::move(macroblocks), std::move(samples)};
    if (in_encoder_ == 0)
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
    return WritePacket(units_, frame.pts);
  }

  // The picture the frame now written shows.
  void Show(const uint8_t* entries, const VideoColours& colours) {
    shown_entries_.assign(entries, entries + kVideoSourceWidth * kVideoSourceHeight);
    shown_colours_ = colours;
    have_shown_ = true;
  }

  // A macroblock's side in the 640x480 picture: 16 in RGB; 8 in the
  // 1280x960 yuv420p frame, which doubles each pixel.
  int Block() const { return convert_ == nullptr ? 16 : 8; }

  // Whether the picture `entries` in `colours` differs from the one shown
  // in at least one macroblock and in few enough (their samples 16 KB at
  // most, where the encoder's whole picture would cost more); changed_
  // lists them.
  bool FindChanged(const uint8_t* entries, const VideoColours& colours) {
    constexpr size_t kMostBytes = 16 * 1024;
    const size_t most = kMostBytes / static_cast<size_t>(repeater_->SamplesPerMacroblock());
    changed_.clear();
    const int block = Block();
    const size_t width = kVideoSourceWidth;
    const bool same_colours = colours == shown_colours_;
    const uint8_t* shown = shown_entries_.data();
    for (int by = 0; by < kVideoSourceHeight / block; ++by) {
      for (int bx = 0; bx < kVideoSourceWidth / block; ++bx) {
        bool differs = false;
        for (int y = 0; y < block && !differs; ++y) {
          const size_t at =
              static_cast<size_t>(by * block + y) * width + static_cast<size_t>(bx * block);
          if (same_colours) {
            differs = std::memcmp(entries + at, shown + at, static_cast<size_t>(block)) != 0;
            continue;
          }
          for (int x = 0; x < block && !differs; ++x)
            differs = colours[entries[at + static_cast<size_t>(x)]] !=
                      shown_colours_[shown[at + static_cast<size_t>(x)]];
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
    Planes(colours, planes);
    for (const int address : changed_) {
      const size_t left = static_cast<size_t>(address % across * block);
      const size_t top = static_cast<size_t>(address / across * block);
      if (convert_ == nullptr) {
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

  // A frame of the recorder's own, `units` (Annex B), as frame `pts`.
  bool WritePacket(const std::vector<uint8_t>& units, int64_t pts) {
    av_packet_unref(packet_);
    if (av_new_packet(packet_, static_cast<int>(units.size())) < 0)
      return Fail("out of memory");
    std::memcpy(packet_->data, units.data(), units.size());
    packet_->pts = pts;
    packet_->dts = pts;
    packet_->duration = 1;
    return Write(*packet_);
  }

  // The 256 colours in the encoded frame's planes: green, blue, red in
  // RGB; Y, Cb, Cr (by swscale) in yuv420p.
  void Planes(const VideoColours& colours, uint8_t (&planes)[3][kPaletteSize]) {
    if (convert_ == nullptr) {
      for (size_t entry = 0; entry < kPaletteSize; ++entry) {
        planes[0][entry] = colours[entry][1];
        planes[1][entry] = colours[entry][2];
        planes[2][entry] = colours[entry][0];
      }
      return;
    }
    static_assert(sizeof(VideoColours) == 3 * kPaletteSize);
    uint8_t rgb[3 * kPaletteSize];
    std::memcpy(rgb, colours.data(), sizeof rgb);
    const uint8_t* in_planes[1] = {rgb};
    const int in_stride[1] = {3 * kPaletteSize};
    uint8_t* out_planes[3] = {planes[0], planes[1], planes[2]};
    const int out_stride[3] = {kPaletteSize, kPaletteSize, kPaletteSize};
    sws_scale(convert_, in_planes, in_stride, 0, 1, out_planes, out_stride);
  }

  // frame_ drawn as the last recoloured frame shows it.
  bool Redraw() {
    if (av_frame_make_writable(frame_) < 0)
      return Fail("out of memory");
    if (convert_ == nullptr)
      FillRgb(shown_entries_.data(), shown_colours_);
    else
      FillYuv(shown_entries_.data(), shown_colours_);
    stale_ = false;
    return true;
  }

  bool Write(AVPacket& packet) {
    av_packet_rescale_ts(&packet, codec_->time_base, time_base_);
    packet.stream_index = stream_->index;
    const int status = av_write_frame(format_, &packet);
    av_packet_unref(&packet);
    if (status < 0)
      return Fail("cannot write the video: " + AvError(status));
    return true;
  }

  // `unit` (Annex B) after the parameter sets the encoder wrote.
  bool AddToExtradata(const std::vector<uint8_t>& unit) {
    const size_t size = static_cast<size_t>(codec_->extradata_size) + unit.size();
    auto* data = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (data == nullptr)
      return false;
    std::memcpy(data, codec_->extradata, static_cast<size_t>(codec_->extradata_size));
    std::memcpy(data + codec_->extradata_size, unit.data(), unit.size());
    av_freep(&codec_->extradata);
    codec_->extradata = data;
    codec_->extradata_size = static_cast<int>(size);
    return true;
  }

  Recipe recipe_{};
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVStream* stream_ = nullptr;
  AVRational time_base_{};
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* convert_ = nullptr;  // RGB to yuv444p, of the 256 colours
  int64_t next_ = 0;               // the next frame's number
  // Repeats written here (h264_repeat.h), where the stream allows.
  std::optional<h264::Repeater> repeater_;
  int64_t sent_ = -1;  // the last frame given to the encoder
  // The recorder's own frames after a frame the encoder holds, by its
  // number.
  std::map<int64_t, std::vector<OwnFrame>> waiting_;
  int in_encoder_ = 0;  // frames given to the encoder, not yet out
  // Recoloured frames written here, with weighted prediction, where the
  // stream allows; the last one's picture, for a key frame that repeats
  // it; whether the encoder's last picture is still the stream's.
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
  bool recoloured_ = false;
  std::vector<uint8_t> units_;
  bool failed_ = false;
  std::string error_;
};

}  // namespace
}  // namespace record

extern "C" __attribute__((visibility("default"))) record::VideoEncoder* farewell_record_video_open(
    std::FILE* stream, record::VideoFormat format, std::string* error) {
  // FFmpeg's own messages would break the recorder's one line of error.
  av_log_set_level(AV_LOG_QUIET);
  auto encoder = std::make_unique<record::FfmpegEncoder>();
  if (!encoder->Open(stream, format)) {
    *error = encoder->error();
    return nullptr;
  }
  return encoder.release();
}
