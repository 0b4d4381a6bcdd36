// matroska.h -- a Matroska file of one video track, written as the frames
// come.
//
// Written here rather than by FFmpeg's libavformat: loading libavformat
// and the codecs' libraries it brings (136 shared objects, some 30,000
// relocations) costs about 50 ms, a third of a whole lossless video, and
// the file is simple: a header, the track, the frames in clusters, an
// index.
//
// A stream that seeks (a file) gets its length, its index (Cues) and where
// the index is (SeekHead) filled in at the end. One that cannot (a pipe, a
// terminal) is written straight through, its segment of unknown size, as
// Matroska allows for live streams: every cluster is kept until it is
// whole and written with its size, so a reader can skip it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace record::matroska {

// The one track.
struct VideoTrack {
  std::string codec;                   // CodecID, e.g. "V_MPEG4/ISO/AVC"
  std::vector<uint8_t> codec_private;  // the codec's set-up (CodecPrivate)
  int width = 0;
  int height = 0;
  int64_t frame_ns = 0;  // a frame's length (DefaultDuration)
};

// Timestamps are in milliseconds (a TimestampScale of 1,000,000 ns).
class Writer {
 public:
  explicit Writer(std::FILE* stream) : stream_(stream) {}

  // The header and the track. False where the stream cannot be written
  // (its error then says why).
  bool Start(const VideoTrack& track);
  // The next frame, at `time_ms` (not before the last frame's); `key`
  // where a player can start from it.
  bool Add(std::span<const uint8_t> frame, int64_t time_ms, bool key);
  // The last cluster, the index, and where the stream seeks, the length
  // (`end_ms`, the end of the last frame) and the sizes.
  bool Finish(int64_t end_ms);

  // The bytes a cluster holds at most before a new one starts, whatever
  // the key frames: a cluster is kept whole in memory until it is written.
  static constexpr size_t kClusterBytes = 8 << 20;

 private:
  bool Put(std::span<const uint8_t> bytes);
  bool PutAt(int64_t offset, std::span<const uint8_t> bytes);
  bool WriteCluster();
  std::vector<uint8_t> SeekHead(bool with_cues) const;

  std::FILE* stream_;
  bool seekable_ = false;
  int64_t position_ = 0;         // where the next byte goes in the stream
  int64_t segment_size_at_ = 0;  // where the segment's size goes
  int64_t segment_ = 0;          // where the segment's data starts
  // Where, in the segment's data, the top-level elements start.
  int64_t seek_head_ = 0;
  int64_t info_ = 0;
  int64_t duration_at_ = 0;  // in the stream, the length's 8 bytes
  int64_t tracks_ = 0;
  int64_t cues_ = -1;
  // The cluster being gathered: its time, its blocks; the index's points
  // (a cluster's time and where it starts in the segment's data).
  std::vector<uint8_t> blocks_;
  int64_t cluster_ms_ = 0;
  bool cluster_has_key_ = false;
  std::vector<std::pair<int64_t, int64_t>> cues_points_;
};

}  // namespace record::matroska
