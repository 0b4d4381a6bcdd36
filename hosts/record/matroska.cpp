#include "hosts/record/matroska.h"

#include <sys/types.h>

#include <bit>
#include <cstring>

namespace record::matroska {
namespace {

// The elements' IDs (with their length markers, as they are written).
enum : uint32_t {
  kEbml = 0x1A45DFA3,
  kEbmlVersion = 0x4286,
  kEbmlReadVersion = 0x42F7,
  kEbmlMaxIdLength = 0x42F2,
  kEbmlMaxSizeLength = 0x42F3,
  kDocType = 0x4282,
  kDocTypeVersion = 0x4287,
  kDocTypeReadVersion = 0x4285,
  kSegment = 0x18538067,
  kSeekHead = 0x114D9B74,
  kSeek = 0x4DBB,
  kSeekId = 0x53AB,
  kSeekPosition = 0x53AC,
  kVoid = 0xEC,
  kInfo = 0x1549A966,
  kTimestampScale = 0x2AD7B1,
  kMuxingApp = 0x4D80,
  kWritingApp = 0x5741,
  kDuration = 0x4489,
  kTracks = 0x1654AE6B,
  kTrackEntry = 0xAE,
  kTrackNumber = 0xD7,
  kTrackUid = 0x73C5,
  kTrackType = 0x83,
  kFlagLacing = 0x9C,
  kLanguage = 0x22B59C,
  kCodecId = 0x86,
  kCodecPrivate = 0x63A2,
  kDefaultDuration = 0x23E383,
  kVideo = 0xE0,
  kPixelWidth = 0xB0,
  kPixelHeight = 0xBA,
  kCluster = 0x1F43B675,
  kTimestamp = 0xE7,
  kSimpleBlock = 0xA3,
  kCues = 0x1C53BB6B,
  kCuePoint = 0xBB,
  kCueTime = 0xB3,
  kCueTrackPositions = 0xB7,
  kCueTrack = 0xF7,
  kCueClusterPosition = 0xF1,
};

constexpr const char* kApp = "farewell-record";
constexpr int kVideoTrack = 1;

// The room kept at the front of the segment for the SeekHead, which a
// stream that seeks gets only at the end, once the index's place is known:
// three entries of at most 21 bytes and the head's own 5.
constexpr size_t kSeekHeadRoom = 80;

// The size of an element's data in the fewest bytes EBML allows (the
// all-ones value of each length is kept for "unknown").
void PutSize(uint64_t size, std::vector<uint8_t>& out) {
  int length = 1;
  while (length < 8 && size >= (uint64_t{1} << (7 * length)) - 1)
    ++length;
  const uint64_t marked = size | (uint64_t{1} << (7 * length));
  for (int i = length - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(marked >> (8 * i)));
}

void PutId(uint32_t id, std::vector<uint8_t>& out) {
  const int bytes = (std::bit_width(id) + 7) / 8;
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(id >> (8 * i)));
}

void PutBytes(uint32_t id, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
  PutId(id, out);
  PutSize(data.size(), out);
  out.insert(out.end(), data.begin(), data.end());
}

void PutUint(uint32_t id, uint64_t value, std::vector<uint8_t>& out) {
  uint8_t bytes[8];
  int length = 1;
  while (length < 8 && (value >> (8 * length)) != 0)
    ++length;
  for (int i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(value >> (8 * (length - 1 - i)));
  PutBytes(id, {bytes, static_cast<size_t>(length)}, out);
}

void PutString(uint32_t id, const std::string& text, std::vector<uint8_t>& out) {
  PutBytes(id, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, out);
}

// An 8-byte float, big-endian.
std::vector<uint8_t> Float(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  std::vector<uint8_t> bytes;
  for (int i = 7; i >= 0; --i)
    bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return bytes;
}

// A filler of exactly `size` bytes (at least 2; up to 127 + 2 here).
void PutVoid(size_t size, std::vector<uint8_t>& out) {
  out.push_back(static_cast<uint8_t>(kVoid));
  PutSize(size - 2, out);
  out.resize(out.size() + size - 2, 0);
}

}  // namespace

bool Writer::Start(const VideoTrack& track) {
  // A stream that seeks gets what is known only at the end written in
  // place; where it starts is where the file starts.
  const off_t at = ::ftello(stream_);
  seekable_ = at >= 0 && ::fseeko(stream_, at, SEEK_SET) == 0;
  position_ = seekable_ ? at : 0;

  std::vector<uint8_t> header;
  std::vector<uint8_t> ebml;
  PutUint(kEbmlVersion, 1, ebml);
  PutUint(kEbmlReadVersion, 1, ebml);
  PutUint(kEbmlMaxIdLength, 4, ebml);
  PutUint(kEbmlMaxSizeLength, 8, ebml);
  PutString(kDocType, "matroska", ebml);
  PutUint(kDocTypeVersion, 4, ebml);
  PutUint(kDocTypeReadVersion, 2, ebml);
  PutBytes(kEbml, ebml, header);

  // The segment's size: filled in at the end, in eight bytes; unknown
  // where the stream does not seek.
  PutId(kSegment, header);
  segment_size_at_ = position_ + static_cast<int64_t>(header.size());
  static constexpr uint8_t kUnknownSize[] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  header.insert(header.end(), std::begin(kUnknownSize), std::end(kUnknownSize));
  segment_ = position_ + static_cast<int64_t>(header.size());

  std::vector<uint8_t> info;
  PutUint(kTimestampScale, 1'000'000, info);
  PutString(kMuxingApp, kApp, info);
  PutString(kWritingApp, kApp, info);
  size_t duration_in_info = 0;
  if (seekable_) {
    PutId(kDuration, info);
    PutSize(8, info);
    duration_in_info = info.size();
    info.resize(info.size() + 8, 0);
  }
  std::vector<uint8_t> video;
  PutUint(kPixelWidth, static_cast<uint64_t>(track.width), video);
  PutUint(kPixelHeight, static_cast<uint64_t>(track.height), video);
  std::vector<uint8_t> entry;
  PutUint(kTrackNumber, kVideoTrack, entry);
  PutUint(kTrackUid, kVideoTrack, entry);
  PutUint(kTrackType, 1, entry);  // video
  PutUint(kFlagLacing, 0, entry);
  PutString(kLanguage, "und", entry);
  PutString(kCodecId, track.codec, entry);
  PutUint(kDefaultDuration, static_cast<uint64_t>(track.frame_ns), entry);
  PutBytes(kVideo, video, entry);
  PutBytes(kCodecPrivate, track.codec_private, entry);
  std::vector<uint8_t> tracks;
  PutBytes(kTrackEntry, entry, tracks);

  seek_head_ = 0;
  info_ = static_cast<int64_t>(kSeekHeadRoom);
  std::vector<uint8_t> info_element;
  PutBytes(kInfo, info, info_element);
  duration_at_ =
      segment_ + info_ + static_cast<int64_t>(info_element.size() - info.size() + duration_in_info);
  tracks_ = info_ + static_cast<int64_t>(info_element.size());
  // Where nothing can be filled in later, the SeekHead is whole now.
  const std::vector<uint8_t> seek_head = SeekHead(false);
  header.insert(header.end(), seek_head.begin(), seek_head.end());
  header.insert(header.end(), info_element.begin(), info_element.end());
  PutBytes(kTracks, tracks, header);
  return Put(header);
}

std::vector<uint8_t> Writer::SeekHead(bool with_cues) const {
  std::vector<uint8_t> seeks;
  const auto seek = [&seeks](uint32_t id, int64_t position) {
    std::vector<uint8_t> one;
    std::vector<uint8_t> id_bytes;
    PutId(id, id_bytes);
    PutBytes(kSeekId, id_bytes, one);
    PutUint(kSeekPosition, static_cast<uint64_t>(position), one);
    PutBytes(kSeek, one, seeks);
  };
  seek(kInfo, info_);
  seek(kTracks, tracks_);
  if (with_cues)
    seek(kCues, cues_);
  std::vector<uint8_t> out;
  PutBytes(kSeekHead, seeks, out);
  PutVoid(kSeekHeadRoom - out.size(), out);
  return out;
}

bool Writer::Add(std::span<const uint8_t> frame, int64_t time_ms, bool key) {
  // A cluster's blocks are timed from its own time in 16 signed bits: a
  // new cluster before they would not reach; and at each key frame, so
  // that the index points a player at a cluster it can start.
  constexpr int64_t kLongest = 32'767;
  if (!blocks_.empty() &&
      (key || time_ms - cluster_ms_ > kLongest || blocks_.size() + frame.size() > kClusterBytes) &&
      !WriteCluster())
    return false;
  if (blocks_.empty()) {
    // Room for a whole cluster from the first, so that its bytes are not
    // moved as it grows.
    if (blocks_.capacity() < kClusterBytes)
      blocks_.reserve(kClusterBytes);
    cluster_ms_ = time_ms;
    cluster_has_key_ = key;
    PutUint(kTimestamp, static_cast<uint64_t>(time_ms), blocks_);
  }
  PutId(kSimpleBlock, blocks_);
  PutSize(frame.size() + 4, blocks_);
  const auto relative = static_cast<uint16_t>(time_ms - cluster_ms_);
  blocks_.push_back(static_cast<uint8_t>(0x80 | kVideoTrack));  // the track, as a size of 1 byte
  blocks_.push_back(static_cast<uint8_t>(relative >> 8));
  blocks_.push_back(static_cast<uint8_t>(relative));
  blocks_.push_back(key ? 0x80 : 0x00);
  blocks_.insert(blocks_.end(), frame.begin(), frame.end());
  return true;
}

bool Writer::WriteCluster() {
  if (cluster_has_key_)
    cues_points_.emplace_back(cluster_ms_, position_ - segment_);
  std::vector<uint8_t> head;
  PutId(kCluster, head);
  PutSize(blocks_.size(), head);
  const bool written = Put(head) && Put(blocks_);
  blocks_.clear();
  return written;
}

bool Writer::Finish(int64_t end_ms) {
  if (!blocks_.empty() && !WriteCluster())
    return false;
  if (!cues_points_.empty()) {
    std::vector<uint8_t> points;
    for (const auto& [time_ms, cluster] : cues_points_) {
      std::vector<uint8_t> where;
      PutUint(kCueTrack, kVideoTrack, where);
      PutUint(kCueClusterPosition, static_cast<uint64_t>(cluster), where);
      std::vector<uint8_t> point;
      PutUint(kCueTime, static_cast<uint64_t>(time_ms), point);
      PutBytes(kCueTrackPositions, where, point);
      PutBytes(kCuePoint, point, points);
    }
    std::vector<uint8_t> cues;
    PutBytes(kCues, points, cues);
    cues_ = position_ - segment_;
    if (!Put(cues))
      return false;
  }
  if (!seekable_)
    return std::fflush(stream_) == 0;
  // The segment's size, where the index is, and the length.
  const auto size = static_cast<uint64_t>(position_ - segment_);
  uint8_t size_bytes[8] = {0x01};
  for (int i = 1; i < 8; ++i)
    size_bytes[i] = static_cast<uint8_t>(size >> (8 * (7 - i)));
  const int64_t end = position_;
  return PutAt(segment_size_at_, size_bytes) &&
         PutAt(segment_ + seek_head_, SeekHead(cues_ >= 0)) &&
         PutAt(duration_at_, Float(static_cast<double>(end_ms))) &&
         ::fseeko(stream_, static_cast<off_t>(end), SEEK_SET) == 0 && std::fflush(stream_) == 0;
}

bool Writer::Put(std::span<const uint8_t> bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size())
    return false;
  position_ += static_cast<int64_t>(bytes.size());
  return true;
}

bool Writer::PutAt(int64_t offset, std::span<const uint8_t> bytes) {
  return ::fseeko(stream_, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size();
}

}  // namespace record::matroska
