// video_module.cpp -- the encoder of .webm, as the module farewell-record
// loads for it (video_encoder.h): libvpx's VP9 through FFmpeg's
// libavcodec, the file by libavformat.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosts/record/video_encoder.h"
#include "hosts/record/video_planes.h"

namespace record {
namespace {

constexpr int kPaletteSize = 256;
constexpr int kWidth = 2 * kVideoSourceWidth;
constexpr int kHeight = 2 * kVideoSourceHeight;
constexpr AVRational kFrameTime = {kVideoRateDenominator, kVideoRateNumerator};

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

// BT.601 in the limited range, as swscale converts, of each of the 256
// colours: the pictures' planes are the entries' values (FillDoubledYuv),
// the same planes as swscale's of every pixel for a 1,200th of the work.
class ColourConverter {
 public:
  ColourConverter()
      : convert_(sws_getContext(kPaletteSize, 1, AV_PIX_FMT_RGB24, kPaletteSize, 1,
                                AV_PIX_FMT_YUV444P, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr,
                                nullptr)) {}
  ~ColourConverter() { sws_freeContext(convert_); }
  ColourConverter(const ColourConverter&) = delete;
  ColourConverter& operator=(const ColourConverter&) = delete;

  bool ok() const { return convert_ != nullptr; }

  void operator()(const VideoColours& colours, uint8_t (&planes)[3][kPaletteSize]) const {
    static_assert(sizeof(VideoColours) == 3 * kPaletteSize);
    uint8_t rgb[3 * kPaletteSize];
    std::memcpy(rgb, colours.data(), sizeof rgb);
    const uint8_t* in_planes[1] = {rgb};
    const int in_stride[1] = {3 * kPaletteSize};
    uint8_t* out_planes[3] = {planes[0], planes[1], planes[2]};
    const int out_stride[3] = {kPaletteSize, kPaletteSize, kPaletteSize};
    sws_scale(convert_, in_planes, in_stride, 0, 1, out_planes, out_stride);
  }

 private:
  SwsContext* convert_;
};

// The file, by libavformat, and its one stream.
class Output {
 public:
  ~Output() {
    if (format_ != nullptr) {
      if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
      }
      avformat_free_context(format_);
    }
  }

  // The muxer `muxer` on `stream`, and its stream; error() where not.
  bool Open(std::FILE* stream, const char* muxer) {
    if (avformat_alloc_output_context2(&format_, nullptr, muxer, nullptr) < 0)
      return Fail(std::string("FFmpeg has no muxer ") + muxer);
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer == nullptr)
      return Fail("out of memory");
    // A stream that seeks (a file) gets its index and length written at
    // the end; one that cannot (a pipe, a terminal) is written straight
    // through.
    seekable_ = ::fseeko(stream, 0, SEEK_CUR) == 0;
    io_ = avio_alloc_context(buffer, kBufferSize, 1, stream, nullptr, WriteOut,
                             seekable_ ? SeekOut : nullptr);
    if (io_ == nullptr) {
      av_free(buffer);
      return Fail("out of memory");
    }
    io_->seekable = seekable_ ? AVIO_SEEKABLE_NORMAL : 0;
    format_->pb = io_;
    // The same run makes the same file: no random identifiers, no date.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr)
      return Fail("out of memory");
    stream_->time_base = kFrameTime;
    stream_->avg_frame_rate = av_inv_q(kFrameTime);
    stream_->r_frame_rate = av_inv_q(kFrameTime);
    return true;
  }

  AVCodecParameters& parameters() { return *stream_->codecpar; }
  bool global_header() const { return (format_->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

  bool WriteHeader() {
    const int status = avformat_write_header(format_, nullptr);
    if (status < 0)
      return Fail("cannot write the header: " + AvError(status));
    // The muxer may have chosen a time base of its own (WebM's
    // milliseconds).
    time_base_ = stream_->time_base;
    return true;
  }

  // `packet`, timed in frames, then emptied.
  bool Write(AVPacket& packet) {
    av_packet_rescale_ts(&packet, kFrameTime, time_base_);
    packet.stream_index = stream_->index;
    const int status = av_write_frame(format_, &packet);
    av_packet_unref(&packet);
    if (status < 0)
      return Fail("cannot write the video: " + AvError(status));
    return true;
  }

  bool Finish() {
    const int written = av_write_trailer(format_);
    if (written < 0)
      return Fail("cannot write the end of the file: " + AvError(written));
    avio_flush(io_);
    return true;
  }

  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;
  AVStream* stream_ = nullptr;
  AVRational time_base_{};
  bool seekable_ = false;
  std::string error_;
};

// The .webm: libvpx's VP9 pictures, and a frame that repeats the one
// before as VP9's "show existing frame".
class WebmVideo final : public VideoEncoder {
 public:
  ~WebmVideo() override {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
  }

  bool Open(std::FILE* stream) {
    if (!colours_.ok())
      return Fail("swscale cannot convert RGB to yuv444p");
    const AVCodec* codec = avcodec_find_encoder_by_name("libvpx-vp9");
    if (codec == nullptr)
      return Fail("FFmpeg has no encoder libvpx-vp9");
    if (!output_.Open(stream, "webm"))
      return Fail(output_.error());
    codec_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (codec_ == nullptr || frame_ == nullptr || packet_ == nullptr)
      return Fail("out of memory");
    codec_->width = kWidth;
    codec_->height = kHeight;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = kFrameTime;
    codec_->framerate = av_inv_q(kFrameTime);
    codec_->sample_aspect_ratio = {1, 1};
    codec_->flags |= AV_CODEC_FLAG_BITEXACT;
    // One thread: the same file every time, and no processor time spent
    // on handing work between threads.
    codec_->thread_count = 1;
    // A key frame every 4 s, so that a player seeks quickly.
    codec_->gop_size = 4 * kVideoRateNumerator / kVideoRateDenominator;
    // BT.601, as the colours are converted, in the limited range every
    // player expects of yuv420p.
    codec_->colorspace = AVCOL_SPC_SMPTE170M;
    codec_->color_primaries = AVCOL_PRI_SMPTE170M;
    codec_->color_trc = AVCOL_TRC_SMPTE170M;
    codec_->color_range = AVCOL_RANGE_MPEG;
    if (output_.global_header())
      codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Realtime, the fastest speed; constant quality. A frame that repeats
    // the one before is written as "show existing frame" (Repeat()),
    // which needs every encoded frame to be shown at once: no alternate
    // reference, no lag.
    av_opt_set(codec_->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(codec_->priv_data, "cpu-used", 8, 0);
    av_opt_set_int(codec_->priv_data, "crf", 24, 0);
    av_opt_set_int(codec_->priv_data, "lag-in-frames", 0, 0);
    av_opt_set_int(codec_->priv_data, "auto-alt-ref", 0, 0);
    codec_->bit_rate = 0;
    int status = avcodec_open2(codec_, codec, nullptr);
    if (status < 0)
      return Fail("cannot open the encoder libvpx-vp9: " + AvError(status));
    status = avcodec_parameters_from_context(&output_.parameters(), codec_);
    if (status < 0)
      return Fail("cannot set the stream up: " + AvError(status));
    if (!output_.WriteHeader())
      return Fail(output_.error());
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = kWidth;
    frame_->height = kHeight;
    return true;
  }

  bool Add(const uint8_t* entries, const VideoColours& colours) override {
    if (failed_)
      return false;
    // The encoder may still hold the last frame's pictures: new ones then.
    const int status =
        frame_->buf[0] == nullptr ? av_frame_get_buffer(frame_, 0) : av_frame_make_writable(frame_);
    if (status < 0)
      return Fail("out of memory");
    uint8_t planes[3][kPaletteSize];
    colours_(colours, planes);
    FillDoubledYuv(entries, planes, frame_->data, frame_->linesize);
    frame_->pts = next_++;
    const int sent = avcodec_send_frame(codec_, frame_);
    if (sent < 0)
      return Fail("the encoder failed: " + AvError(sent));
    return Drain();
  }

  Recoloured Recolour(const uint8_t* /*entries*/, const VideoColours& /*before*/,
                      const VideoColours& /*colours*/,
                      const std::array<bool, 256>& /*used*/) override {
    return failed_ ? Recoloured::kFailed : Recoloured::kNotSo;
  }

  bool Repeat() override {
    if (failed_)
      return false;
    if (frame_->buf[0] == nullptr)
      return Fail("no frame to repeat");
    // VP9 shows a frame it holds again with a header of one byte: frame
    // marker 2, profile 0, show_existing_frame 1, the reference slot (0,
    // the last frame, which every frame here refreshes).
    static constexpr uint8_t kShowLastFrame = 0x88;
    if (av_new_packet(packet_, 1) < 0)
      return Fail("out of memory");
    packet_->data[0] = kShowLastFrame;
    packet_->pts = next_;
    packet_->dts = next_++;
    packet_->duration = 1;
    return Write();
  }

  bool Finish() override {
    if (failed_)
      return false;
    const int status = avcodec_send_frame(codec_, nullptr);
    if (status < 0)
      return Fail("the encoder failed: " + AvError(status));
    if (!Drain())
      return false;
    return output_.Finish() || Fail(output_.error());
  }

  std::string error() const override { return error_; }

  bool Fail(std::string why) {
    if (!failed_)
      error_ = std::move(why);
    failed_ = true;
    return false;
  }

 private:
  // Writes every packet the encoder has ready.
  bool Drain() {
    for (;;) {
      const int status = avcodec_receive_packet(codec_, packet_);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
        return true;
      if (status < 0)
        return Fail("the encoder failed: " + AvError(status));
      if (!Write())
        return false;
    }
  }

  bool Write() { return output_.Write(*packet_) || Fail(output_.error()); }

  ColourConverter colours_;
  Output output_;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t next_ = 0;  // the next frame's number
  bool failed_ = false;
  std::string error_;
};

}  // namespace
}  // namespace record

extern "C" __attribute__((visibility("default"))) record::VideoEncoder* farewell_record_video_open(
    std::FILE* stream, record::VideoFormat format, std::string* error) {
  // FFmpeg's own messages would break the recorder's one line of error.
  av_log_set_level(AV_LOG_QUIET);
  if (format == record::VideoFormat::kWebm) {
    auto video = std::make_unique<record::WebmVideo>();
    if (!video->Open(stream)) {
      *error = video->error();
      return nullptr;
    }
    return video.release();
  }
  *error = "this encoder writes .webm alone";
  return nullptr;
}
