// The .mkv's Matroska file, read back element by element: the writer's
// own (clusters, their times, the index, the sizes, a stream that cannot
// seek) and the recorder's, whole and through a FIFO.
#include "hosts/record/matroska.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/process.h"

namespace {

using record::matroska::VideoTrack;
using record::matroska::Writer;
using testing_support::MakeTempDir;
using testing_support::RunProcess;

constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kCues = 0x1C53BB6B;

// One element: its ID, where it starts, where its data starts and how
// long that is (nullopt: "unknown", to the end of what holds it).
struct Element {
  uint32_t id = 0;
  size_t at = 0;
  size_t data = 0;
  std::optional<uint64_t> size;
};

class Reader {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}

  // The elements from `from` to `to`; a test failure where one runs over.
  std::vector<Element> Children(size_t from, size_t to) const {
    std::vector<Element> out;
    size_t at = from;
    while (at < to) {
      Element e;
      e.at = at;
      const int id_length = Length(at);
      if (id_length == 0 || id_length > 4 || at + static_cast<size_t>(id_length) > to) {
        ADD_FAILURE() << "a bad element ID at " << at;
        return out;
      }
      e.id = static_cast<uint32_t>(Value(at, id_length, false));
      at += static_cast<size_t>(id_length);
      const int size_length = Length(at);
      if (size_length == 0 || at + static_cast<size_t>(size_length) > to) {
        ADD_FAILURE() << "a bad size at " << at;
        return out;
      }
      const uint64_t size = Value(at, size_length, true);
      e.data = at + static_cast<size_t>(size_length);
      if (size != (uint64_t{1} << (7 * size_length)) - 1)
        e.size = size;
      at = e.size.has_value() ? e.data + *e.size : to;
      if (at > to) {
        ADD_FAILURE() << "element " << std::hex << e.id << " runs over what holds it";
        return out;
      }
      out.push_back(e);
    }
    return out;
  }
  std::vector<Element> Children(const Element& e) const {
    return Children(e.data, e.size.has_value() ? e.data + *e.size : bytes_.size());
  }
  uint64_t Uint(const Element& e) const {
    uint64_t v = 0;
    for (size_t i = 0; i < e.size.value_or(0); ++i)
      v = (v << 8) | Byte(e.data + i);
    return v;
  }
  double Float(const Element& e) const { return std::bit_cast<double>(Uint(e)); }
  uint8_t Byte(size_t at) const { return static_cast<uint8_t>(bytes_[at]); }
  size_t size() const { return bytes_.size(); }

 private:
  int Length(size_t at) const {
    if (at >= bytes_.size())
      return 0;
    const int zeros = std::countl_zero(Byte(at));
    return zeros < 8 && at + static_cast<size_t>(zeros) < bytes_.size() ? zeros + 1 : 0;
  }
  uint64_t Value(size_t at, int length, bool strip_marker) const {
    uint64_t v = strip_marker ? Byte(at) & (0xFFU >> length) : Byte(at);
    for (int i = 1; i < length; ++i)
      v = (v << 8) | Byte(at + static_cast<size_t>(i));
    return v;
  }
  std::string bytes_;
};

std::optional<Element> Find(const std::vector<Element>& elements, uint32_t id) {
  for (const Element& e : elements) {
    if (e.id == id)
      return e;
  }
  return std::nullopt;
}

// What a file holds, as a reader who trusts nothing finds it.
struct Shape {
  bool segment_size_known = false;
  std::vector<int64_t> cluster_ms;
  std::vector<bool> cluster_starts_with_key;
  std::vector<std::vector<int>> block_ms;  // each block's time, in each cluster
  std::map<int64_t, int64_t> cues;         // time to cluster position
  std::map<int64_t, int64_t> cluster_at;   // position in the segment to time
  std::map<uint32_t, int64_t> seeks;       // ID to position
  std::map<int64_t, uint32_t> top;         // position to ID
  std::optional<double> duration_ms;
};

Shape Read(const std::string& bytes) {
  const Reader r(bytes);
  Shape shape;
  const std::vector<Element> file = r.Children(0, r.size());
  const std::optional<Element> segment = Find(file, kSegment);
  if (!segment.has_value()) {
    ADD_FAILURE() << "no segment";
    return shape;
  }
  shape.segment_size_known = segment->size.has_value();
  if (shape.segment_size_known) {
    EXPECT_EQ(segment->data + *segment->size, r.size()) << "the segment's size";
  }
  for (const Element& e : r.Children(*segment)) {
    const auto position = static_cast<int64_t>(e.at - segment->data);
    shape.top[position] = e.id;
    if (e.id == kSeekHead) {
      for (const Element& seek : r.Children(e)) {
        const std::vector<Element> fields = r.Children(seek);
        const std::optional<Element> id = Find(fields, 0x53AB);
        const std::optional<Element> at = Find(fields, 0x53AC);
        if (id.has_value() && at.has_value())
          shape.seeks[static_cast<uint32_t>(r.Uint(*id))] = static_cast<int64_t>(r.Uint(*at));
      }
    } else if (e.id == kInfo) {
      if (const std::optional<Element> d = Find(r.Children(e), 0x4489))
        shape.duration_ms = r.Float(*d);
    } else if (e.id == kCluster) {
      EXPECT_TRUE(e.size.has_value()) << "a cluster of unknown size";
      const std::vector<Element> blocks = r.Children(e);
      const std::optional<Element> time = Find(blocks, 0xE7);
      EXPECT_TRUE(time.has_value() && time->at == blocks.front().at)
          << "a cluster's time comes first";
      if (!time.has_value())
        continue;
      const auto ms = static_cast<int64_t>(r.Uint(*time));
      shape.cluster_ms.push_back(ms);
      shape.cluster_at[position] = ms;
      shape.block_ms.emplace_back();
      bool first = true;
      for (const Element& block : blocks) {
        if (block.id != 0xA3)
          continue;
        EXPECT_EQ(r.Byte(block.data), 0x81) << "track 1";
        const auto relative =
            static_cast<int16_t>((r.Byte(block.data + 1) << 8) | r.Byte(block.data + 2));
        shape.block_ms.back().push_back(static_cast<int>(ms + relative));
        if (first)
          shape.cluster_starts_with_key.push_back((r.Byte(block.data + 3) & 0x80) != 0);
        first = false;
      }
    } else if (e.id == kCues) {
      for (const Element& point : r.Children(e)) {
        const std::vector<Element> fields = r.Children(point);
        const std::optional<Element> time = Find(fields, 0xB3);
        const std::optional<Element> where = Find(fields, 0xB7);
        if (!time.has_value() || !where.has_value())
          continue;
        const std::optional<Element> cluster = Find(r.Children(*where), 0xF1);
        if (cluster.has_value())
          shape.cues[static_cast<int64_t>(r.Uint(*time))] = static_cast<int64_t>(r.Uint(*cluster));
      }
    }
  }
  return shape;
}

VideoTrack Track() {
  VideoTrack track;
  track.codec = "V_TEST";
  track.codec_private = {1, 2, 3};
  track.width = 64;
  track.height = 48;
  track.frame_ns = 14'268'123;
  return track;
}

// Every key frame starts a cluster, which the index names by its time and
// place; a run of more than 32.767 s without one is split, since a
// block's time in its cluster is 16 signed bits; the segment's size and
// the length are filled in.
TEST(Matroska, KeyFramesStartIndexedClustersAndLongGapsSplitThem) {
  const std::string path = MakeTempDir() + "/t.mkv";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  Writer writer(file);
  ASSERT_TRUE(writer.Start(Track()));
  const std::vector<uint8_t> frame(100, 7);
  struct Frame {
    int64_t ms;
    bool key;
  };
  const Frame frames[] = {{0, true},      {14, false},    {29, false},
                          {4000, true},   {4014, false},  {40000, false},
                          {40014, false}, {90000, false}, {90014, true}};
  for (const Frame& f : frames)
    ASSERT_TRUE(writer.Add(frame, f.ms, f.key));
  ASSERT_TRUE(writer.Finish(90028));
  ASSERT_EQ(std::fclose(file), 0);

  const Shape shape = Read(testing_support::ReadFile(path));
  EXPECT_TRUE(shape.segment_size_known);
  EXPECT_EQ(shape.cluster_ms, (std::vector<int64_t>{0, 4000, 40000, 90000, 90014}));
  EXPECT_EQ(shape.block_ms, (std::vector<std::vector<int>>{
                                {0, 14, 29}, {4000, 4014}, {40000, 40014}, {90000}, {90014}}));
  EXPECT_EQ(shape.cluster_starts_with_key, (std::vector<bool>{true, true, false, false, true}));
  // The index: the clusters a player can start at, where they are.
  ASSERT_EQ(shape.cues.size(), 3u);
  for (const auto& [ms, at] : shape.cues) {
    ASSERT_TRUE(shape.cluster_at.contains(at)) << "a cue that points at no cluster: " << ms;
    EXPECT_EQ(shape.cluster_at.at(at), ms);
  }
  // The SeekHead finds the track, the information and the index.
  for (const uint32_t id : {kInfo, kTracks, kCues}) {
    ASSERT_TRUE(shape.seeks.contains(id)) << std::hex << id;
    EXPECT_EQ(shape.top.at(shape.seeks.at(id)), id) << std::hex << id;
  }
  ASSERT_TRUE(shape.duration_ms.has_value());
  EXPECT_EQ(*shape.duration_ms, 90028.0);
}

// A stream that cannot seek: the segment of unknown size, each cluster
// with its own; no length, but the index still at the end.
TEST(Matroska, AStreamThatCannotSeekIsWrittenStraightThrough) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* out = ::fdopen(fds[1], "wb");
  ASSERT_NE(out, nullptr);
  Writer writer(out);
  ASSERT_TRUE(writer.Start(Track()));
  const std::vector<uint8_t> frame(50, 1);
  ASSERT_TRUE(writer.Add(frame, 0, true));
  ASSERT_TRUE(writer.Add(frame, 14, false));
  ASSERT_TRUE(writer.Add(frame, 4000, true));
  ASSERT_TRUE(writer.Finish(4014));
  ASSERT_EQ(std::fclose(out), 0);  // the bytes fit in the pipe
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(got));
  ::close(fds[0]);

  const Shape shape = Read(bytes);
  EXPECT_FALSE(shape.segment_size_known);
  EXPECT_EQ(shape.cluster_ms, (std::vector<int64_t>{0, 4000}));
  EXPECT_EQ(shape.cues.size(), 2u);
  EXPECT_FALSE(shape.duration_ms.has_value());
  EXPECT_TRUE(shape.seeks.contains(kInfo));
  EXPECT_TRUE(shape.seeks.contains(kTracks));
}

// A write that fails (a full device) is a failure, not a file said to be
// whole.
TEST(Matroska, AWriteThatFailsIsAFailure) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(std::setvbuf(full, nullptr, _IONBF, 0), 0);
  Writer writer(full);
  EXPECT_FALSE(writer.Start(Track()) && writer.Add(std::vector<uint8_t>(10), 0, true) &&
               writer.Finish(14));
  std::fclose(full);
}

// The recorder's .mkv, to a file and through a FIFO in the same run: the
// same frames (ffmpeg decodes both), every key frame a cluster of its own
// that the file's index finds, the file's length that of the run and its
// hold.
TEST(Matroska, TheRecordersFileAndPipeHoldTheSameFramesAndTheFileItsIndex) {
  const std::string dir = MakeTempDir();
  const std::string fifo = dir + "/pipe.mkv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const pid_t reader = testing_support::StartFifoCopy(fifo);
  ASSERT_GT(reader, 0);
  const auto r = RunProcess({FAREWELL_RECORD_BIN, "--video", dir + "/show.mkv", "--video", fifo});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing_support::WaitChild(reader, 60), 0);
  const std::string piped = testing_support::ReadFile(fifo + ".out");
  const std::string filed = testing_support::ReadFile(dir + "/show.mkv");

  const Shape file = Read(filed);
  EXPECT_TRUE(file.segment_size_known);
  ASSERT_TRUE(file.duration_ms.has_value());
  EXPECT_EQ(*file.duration_ms, 15167.0);  // 1,063 frames of 14.268 ms
  ASSERT_FALSE(file.cluster_ms.empty());
  size_t keys = 0;
  for (size_t i = 0; i < file.cluster_ms.size(); ++i) {
    if (!file.cluster_starts_with_key[i])
      continue;
    ++keys;
    EXPECT_TRUE(file.cues.contains(file.cluster_ms[i])) << "cluster at " << file.cluster_ms[i];
  }
  EXPECT_EQ(file.cues.size(), keys);
  for (const auto& [ms, at] : file.cues)
    EXPECT_EQ(file.cluster_at.at(at), ms);
  EXPECT_EQ(file.top.at(file.seeks.at(kCues)), kCues);
  const Shape pipe = Read(piped);
  EXPECT_FALSE(pipe.segment_size_known);
  EXPECT_EQ(pipe.block_ms, file.block_ms);

  // The frames, as ffmpeg decodes them: their checksums alike.
  const std::vector<std::string> from_file = testing_support::FrameChecksums(dir + "/show.mkv");
  EXPECT_EQ(from_file.size(), 1063u);
  EXPECT_EQ(testing_support::FrameChecksums(fifo + ".out"), from_file);
}

}  // namespace
