#include "hosts/record/mp4.h"

#include <sys/types.h>

#include <cstring>
#include <limits>

namespace record::mp4 {
namespace {

void U8(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
}
void U16(std::vector<uint8_t>& out, uint32_t v) {
  U8(out, v >> 8);
  U8(out, v);
}
void U32(std::vector<uint8_t>& out, uint32_t v) {
  U16(out, v >> 16);
  U16(out, v);
}
void U64(std::vector<uint8_t>& out, uint64_t v) {
  U32(out, static_cast<uint32_t>(v >> 32));
  U32(out, static_cast<uint32_t>(v));
}
void Zeros(std::vector<uint8_t>& out, size_t count) {
  out.resize(out.size() + count, 0);
}

// A box: its size, filled in when it closes, and its type; a full box
// also its version and flags.
class Box {
 public:
  Box(std::vector<uint8_t>& out, const char* type) : out_(out), at_(out.size()) {
    U32(out_, 0);
    out_.insert(out_.end(), type, type + 4);
  }
  Box(std::vector<uint8_t>& out, const char* type, uint8_t version, uint32_t flags)
      : Box(out, type) {
    U32(out_, uint32_t{version} << 24 | flags);
  }
  ~Box() {
    const auto size = static_cast<uint32_t>(out_.size() - at_);
    for (int i = 0; i < 4; ++i)
      out_[at_ + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

 private:
  std::vector<uint8_t>& out_;
  size_t at_;
};

// The unit matrix of the movie's and the track's headers.
void Matrix(std::vector<uint8_t>& out) {
  for (const uint32_t v : {0x10000U, 0U, 0U, 0U, 0x10000U, 0U, 0U, 0U, 0x40000000U})
    U32(out, v);
}

constexpr uint32_t kMovieTimescale = 1000;  // the movie's length in ms
constexpr uint32_t kTrack = 1;
// A frame's flags in a fragment: a key frame depends on no other; any
// other frame depends on others and is not one to start from.
constexpr uint32_t kKeyFlags = 0x02000000;
constexpr uint32_t kOtherFlags = 0x01010000;

void FileType(std::vector<uint8_t>& out) {
  const Box ftyp(out, "ftyp");
  out.insert(out.end(), {'i', 's', 'o', 'm'});
  U32(out, 0x200);
  for (const char* brand : {"isom", "iso2", "avc1", "mp41"})
    out.insert(out.end(), brand, brand + 4);
}

}  // namespace

bool Writer::Start(const VideoTrack& track) {
  track_ = track;
  const off_t at = ::ftello(stream_);
  seekable_ = at >= 0 && ::fseeko(stream_, at, SEEK_SET) == 0;
  position_ = seekable_ ? at : 0;
  std::vector<uint8_t> head;
  FileType(head);
  if (!seekable_) {
    // The movie with no frames, then the fragments.
    const std::vector<uint8_t> movie = Movie(true);
    head.insert(head.end(), movie.begin(), movie.end());
    return Put(head);
  }
  // The frames' box, its 64-bit size filled in at the end.
  media_at_ = position_ + static_cast<int64_t>(head.size());
  U32(head, 1);
  head.insert(head.end(), {'m', 'd', 'a', 't'});
  U64(head, 0);
  return Put(head);
}

bool Writer::Add(std::span<const uint8_t> frame, bool key) {
  if (frame.size() > std::numeric_limits<uint32_t>::max())
    return false;
  const auto size = static_cast<uint32_t>(frame.size());
  if (seekable_) {
    sizes_.push_back(size);
    if (key)
      keys_.push_back(static_cast<uint32_t>(sizes_.size()));
    return Put(frame);
  }
  if (!fragment_sizes_.empty() && (key || fragment_.size() + frame.size() > kFragmentBytes) &&
      !WriteFragment())
    return false;
  if (fragment_.capacity() < kFragmentBytes)
    fragment_.reserve(kFragmentBytes);
  fragment_.insert(fragment_.end(), frame.begin(), frame.end());
  fragment_sizes_.push_back(size);
  fragment_keys_.push_back(key);
  return true;
}

bool Writer::WriteFragment() {
  std::vector<uint8_t> head;
  size_t data_offset_at = 0;
  {
    const Box moof(head, "moof");
    {
      const Box mfhd(head, "mfhd", 0, 0);
      U32(head, ++fragments_);
    }
    const Box traf(head, "traf");
    {
      // default-base-is-moof, a default duration.
      const Box tfhd(head, "tfhd", 0, 0x020008);
      U32(head, kTrack);
      U32(head, track_.frame_duration);
    }
    {
      const Box tfdt(head, "tfdt", 1, 0);
      U64(head, frames_before_ * track_.frame_duration);
    }
    // Where the data is, each frame's size and flags.
    const Box trun(head, "trun", 0, 0x000601);
    U32(head, static_cast<uint32_t>(fragment_sizes_.size()));
    data_offset_at = head.size();
    U32(head, 0);
    for (size_t i = 0; i < fragment_sizes_.size(); ++i) {
      U32(head, fragment_sizes_[i]);
      U32(head, fragment_keys_[i] ? kKeyFlags : kOtherFlags);
    }
  }
  // The data follows the 'mdat' header, after the 'moof' box.
  const auto data_offset = static_cast<uint32_t>(head.size() + 8);
  for (int i = 0; i < 4; ++i)
    head[data_offset_at + static_cast<size_t>(i)] =
        static_cast<uint8_t>(data_offset >> (24 - 8 * i));
  U32(head, static_cast<uint32_t>(fragment_.size() + 8));
  head.insert(head.end(), {'m', 'd', 'a', 't'});
  const bool written = Put(head) && Put(fragment_);
  frames_before_ += fragment_sizes_.size();
  fragment_.clear();
  fragment_sizes_.clear();
  fragment_keys_.clear();
  return written;
}

std::vector<uint8_t> Writer::Movie(bool fragmented) const {
  const uint64_t frames = fragmented ? 0 : sizes_.size();
  const uint64_t media_duration = frames * track_.frame_duration;
  // The movie's length in ms, the nearest.
  const uint64_t movie_duration =
      (2 * media_duration * kMovieTimescale + track_.timescale) / (2 * uint64_t{track_.timescale});
  // Version 1 (64-bit times) where the lengths need it.
  const bool long_times = media_duration > std::numeric_limits<uint32_t>::max();
  const auto times = [&long_times](std::vector<uint8_t>& out, uint64_t duration, uint32_t scale) {
    if (long_times) {
      U64(out, 0);  // created, modified: no date, so the same run makes the same file
      U64(out, 0);
      U32(out, scale);
      U64(out, duration);
    } else {
      U32(out, 0);
      U32(out, 0);
      U32(out, scale);
      U32(out, static_cast<uint32_t>(duration));
    }
  };
  const uint8_t version = long_times ? 1 : 0;
  std::vector<uint8_t> out;
  {
    const Box moov(out, "moov");
    {
      const Box mvhd(out, "mvhd", version, 0);
      times(out, movie_duration, kMovieTimescale);
      U32(out, 0x10000);  // rate 1.0
      U16(out, 0x100);    // volume 1.0
      Zeros(out, 10);
      Matrix(out);
      Zeros(out, 24);
      U32(out, kTrack + 1);  // the next track's ID
    }
    {
      const Box trak(out, "trak");
      Track(out, version, movie_duration);
      const Box mdia(out, "mdia");
      {
        const Box mdhd(out, "mdhd", version, 0);
        times(out, media_duration, track_.timescale);
        U16(out, 0x55C4);  // the language "und"
        U16(out, 0);
      }
      {
        const Box hdlr(out, "hdlr", 0, 0);
        U32(out, 0);
        out.insert(out.end(), {'v', 'i', 'd', 'e'});
        Zeros(out, 12);
        const char name[] = "VideoHandler";
        out.insert(out.end(), name, name + sizeof name);
      }
      const Box minf(out, "minf");
      {
        const Box vmhd(out, "vmhd", 0, 1);
        Zeros(out, 8);
      }
      {
        const Box dinf(out, "dinf");
        const Box dref(out, "dref", 0, 0);
        U32(out, 1);
        const Box url(out, "url ", 0, 1);  // the data is in this file
      }
      const Box stbl(out, "stbl");
      SampleDescription(out);
      Index(out, frames);
    }
    if (fragmented) {
      // Each fragment's frames one frame long unless it says otherwise.
      const Box mvex(out, "mvex");
      const Box trex(out, "trex", 0, 0);
      U32(out, kTrack);
      U32(out, 1);  // the sample description
      U32(out, track_.frame_duration);
      U32(out, 0);
      U32(out, 0);
    }
  }
  return out;
}

void Writer::Track(std::vector<uint8_t>& out, uint8_t version, uint64_t duration) const {
  const Box tkhd(out, "tkhd", version, 3);  // enabled, in the movie
  U32(out, 0);  // created, modified: no date, so the same run makes the same file
  if (version == 1) {
    U32(out, 0);
    U64(out, 0);
  } else {
    U32(out, 0);
  }
  U32(out, kTrack);
  U32(out, 0);
  if (version == 1)
    U64(out, duration);
  else
    U32(out, static_cast<uint32_t>(duration));
  Zeros(out, 8);
  U16(out, 0);  // layer
  U16(out, 0);  // alternate group
  U16(out, 0);  // volume: none, a video
  U16(out, 0);
  Matrix(out);
  U32(out, static_cast<uint32_t>(track_.width) << 16);
  U32(out, static_cast<uint32_t>(track_.height) << 16);
}

void Writer::SampleDescription(std::vector<uint8_t>& out) const {
  const Box stsd(out, "stsd", 0, 0);
  U32(out, 1);
  const Box avc1(out, "avc1");
  Zeros(out, 6);
  U16(out, 1);  // data reference
  Zeros(out, 16);
  U16(out, static_cast<uint32_t>(track_.width));
  U16(out, static_cast<uint32_t>(track_.height));
  U32(out, 0x480000);  // 72 dpi across
  U32(out, 0x480000);  // and down
  U32(out, 0);
  U16(out, 1);     // a frame a sample
  Zeros(out, 32);  // no compressor's name
  U16(out, 0x18);  // depth
  U16(out, 0xFFFF);
  {
    const Box avcc(out, "avcC");
    out.insert(out.end(), track_.avc_configuration.begin(), track_.avc_configuration.end());
  }
  {
    const Box colr(out, "colr");
    out.insert(out.end(), {'n', 'c', 'l', 'x'});
    U16(out, track_.colour_primaries);
    U16(out, track_.colour_transfer);
    U16(out, track_.colour_matrix);
    U8(out, track_.full_range ? 0x80 : 0);
  }
  const Box pasp(out, "pasp");  // square pixels
  U32(out, 1);
  U32(out, 1);
}

// Each frame's length, which are key frames, the chunk (one, of every
// frame), each frame's size, and where the chunk is.
void Writer::Index(std::vector<uint8_t>& out, uint64_t frames) const {
  {
    const Box stts(out, "stts", 0, 0);  // every frame as long
    U32(out, frames > 0 ? 1 : 0);
    if (frames > 0) {
      U32(out, static_cast<uint32_t>(frames));
      U32(out, track_.frame_duration);
    }
  }
  if (frames > 0) {
    const Box stss(out, "stss", 0, 0);
    U32(out, static_cast<uint32_t>(keys_.size()));
    for (const uint32_t key : keys_)
      U32(out, key);
  }
  {
    const Box stsc(out, "stsc", 0, 0);
    U32(out, frames > 0 ? 1 : 0);
    if (frames > 0) {
      U32(out, 1);
      U32(out, static_cast<uint32_t>(frames));
      U32(out, 1);
    }
  }
  {
    const Box stsz(out, "stsz", 0, 0);
    U32(out, 0);
    U32(out, static_cast<uint32_t>(frames));
    for (size_t i = 0; i < frames; ++i)
      U32(out, sizes_[i]);
  }
  // The chunk's place: past 4 GB, in 64 bits.
  const auto chunk = static_cast<uint64_t>(media_at_ + 16);
  const bool far = chunk > std::numeric_limits<uint32_t>::max();
  const Box stco(out, far ? "co64" : "stco", 0, 0);
  U32(out, frames > 0 ? 1 : 0);
  if (frames > 0 && far)
    U64(out, chunk);
  else if (frames > 0)
    U32(out, static_cast<uint32_t>(chunk));
}

bool Writer::Finish() {
  if (!seekable_)
    return (fragment_sizes_.empty() || WriteFragment()) && std::fflush(stream_) == 0;
  // The frames' box's size, then the index after the frames.
  const auto media_size = static_cast<uint64_t>(position_ - media_at_);
  std::vector<uint8_t> size;
  U64(size, media_size);
  const int64_t end = position_;
  if (::fseeko(stream_, static_cast<off_t>(media_at_ + 8), SEEK_SET) != 0 ||
      std::fwrite(size.data(), 1, size.size(), stream_) != size.size() ||
      ::fseeko(stream_, static_cast<off_t>(end), SEEK_SET) != 0)
    return false;
  return Put(Movie(false)) && std::fflush(stream_) == 0;
}

bool Writer::Put(std::span<const uint8_t> bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
    return false;
  position_ += static_cast<int64_t>(bytes.size());
  return true;
}

}  // namespace record::mp4
