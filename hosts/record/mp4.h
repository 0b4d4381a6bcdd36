// mp4.h -- an MP4 file of one H.264 video track, written as the frames
// come.
//
// Written here rather than by FFmpeg's libavformat for the same reason as
// the Matroska file (matroska.h): loading libavformat and the codecs'
// libraries it brings costs about 40 ms, a fifth of a whole .mp4, and the
// file is simple.
//
// A stream that seeks (a file) gets the frames in one 'mdat' box and,
// after them, the 'moov' box that says where each is, as FFmpeg writes it
// without "faststart". One that cannot (a pipe) is a fragmented MP4: the
// 'moov' box first, with no frames, then from each key frame a fragment
// ('moof' and 'mdat'), kept in memory until it is whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace record::mp4 {

// The one track: H.264 frames of one length each.
struct VideoTrack {
  std::vector<uint8_t> avc_configuration;  // the 'avcC' box's content
  int width = 0;
  int height = 0;
  uint32_t timescale = 0;       // units a second
  uint32_t frame_duration = 0;  // a frame's length, in them
  // The colours' primaries, transfer and matrix (ISO/IEC 23091-2), and
  // whether they take the full range.
  uint16_t colour_primaries = 2;  // unknown
  uint16_t colour_transfer = 2;
  uint16_t colour_matrix = 2;
  bool full_range = false;
};

class Writer {
 public:
  explicit Writer(std::FILE* stream) : stream_(stream) {}

  // The file's start. False where the stream cannot be written (its error
  // then says why).
  bool Start(const VideoTrack& track);
  // The next frame (each unit after its length, in four bytes); `key`
  // where a player can start from it.
  bool Add(std::span<const uint8_t> frame, bool key);
  // The rest: the frames' index, or the last fragment.
  bool Finish();

  // The bytes a fragment holds at most before a new one starts, whatever
  // the key frames: a fragment is kept whole in memory until it is
  // written.
  static constexpr size_t kFragmentBytes = 8 << 20;

 private:
  bool Put(std::span<const uint8_t> bytes);
  bool WriteFragment();
  std::vector<uint8_t> Movie(bool fragmented) const;
  void Track(std::vector<uint8_t>& out, uint8_t version, uint64_t duration) const;
  void SampleDescription(std::vector<uint8_t>& out) const;
  void Index(std::vector<uint8_t>& out, uint64_t frames) const;

  std::FILE* stream_;
  VideoTrack track_;
  bool seekable_ = false;
  int64_t position_ = 0;  // where the next byte goes in the stream
  // A file's frames: where its 'mdat' box starts, each frame's size, the
  // key frames' numbers (from 1).
  int64_t media_at_ = 0;
  std::vector<uint32_t> sizes_;
  std::vector<uint32_t> keys_;
  // A fragment being gathered: its frames, their sizes and kinds; the
  // fragments so far; the frames before this fragment.
  std::vector<uint8_t> fragment_;
  std::vector<uint32_t> fragment_sizes_;
  std::vector<bool> fragment_keys_;
  uint32_t fragments_ = 0;
  uint64_t frames_before_ = 0;
};

}  // namespace record::mp4
