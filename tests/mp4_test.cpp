// The .mp4's MP4 file, read back box by box: the writer's own (the index
// of a file, the fragments of a stream that cannot seek) and the
// recorder's, whole and through a FIFO.
#include "hosts/record/mp4.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/process.h"

namespace {

using record::mp4::VideoTrack;
using record::mp4::Writer;
using testing_support::MakeTempDir;
using testing_support::RunProcess;

// Every position is an absolute offset into the Reader's bytes, not one relative to the parent, so
// a box found at any depth can be read without knowing what holds it. `end` is one past the last
// byte.
struct Box {
  std::string type;
  size_t at = 0;    // where it starts
  size_t data = 0;  // where its content starts
  size_t end = 0;
};

class Reader {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}

  // Walks the boxes that lie side by side in a range. Each begins with a 32-bit size, which counts
  // the header too, and a four-letter type, so adding the size to the start gives the next box. It
  // does not descend: callers ask again for a box's own children. After a bad box it returns those
  // read so far, with the test already marked as failed.
  std::vector<Box> Children(size_t from, size_t to) const {
    std::vector<Box> out;
    size_t at = from;
    // A header takes 8 bytes. A shorter tail ends the loop and is then reported as bytes left
    // over.
    while (at + 8 <= to) {
      Box box;
      box.at = at;
      uint64_t size = U32(at);
      box.type = bytes_.substr(at + 4, 4);
      box.data = at + 8;
      // A size of 1 means that the real size follows the type as 64 bits, which moves the content
      // from 8 to 16 bytes after the start.
      if (size == 1) {
        size = U64(at + 8);
        box.data = at + 16;
      }
      // A size smaller than its own header is refused as well as one that is too large: a size of
      // 0 would leave `at` where it is and the loop would never end.
      if (size < box.data - at || at + size > to) {
        ADD_FAILURE() << "box " << box.type << " at " << at << " runs over what holds it";
        return out;
      }
      box.end = at + size;
      out.push_back(box);
      at = box.end;
    }
    EXPECT_EQ(at, to) << "bytes left over";
    return out;
  }
  std::vector<Box> Children(const Box& box, size_t skip = 0) const {
    return Children(box.data + skip, box.end);
  }
  // MP4 numbers are big-endian, and shifting byte by byte reads them alike on any host: 00 00 07
  // 04 gives 1796.
  uint32_t U32(size_t at) const {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
      v = (v << 8) | static_cast<uint8_t>(bytes_[at + i]);
    return v;
  }
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  uint64_t U64(size_t at) const { return uint64_t{U32(at)} << 32 | U32(at + 4); }
  std::string Bytes(size_t at, size_t size) const { return bytes_.substr(at, size); }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// Gives the first box of that type. A missing one fails the test here, so callers need only stop
// when they get nothing.
std::optional<Box> Find(const std::vector<Box>& boxes, const std::string& type) {
  for (const Box& box : boxes) {
    if (box.type == type)
      return box;
  }
  ADD_FAILURE() << "no " << type;
  return std::nullopt;
}

// A box inside boxes inside boxes, by its path ("moov/trak/mdia").
std::optional<Box> Path(const Reader& r, const std::vector<Box>& top, const std::string& path) {
  // `level` is the list being searched: the top boxes for the first part of the path, then the
  // children of the box found last. For "moov/mvex/trex" that is the file's boxes, those in moov,
  // then those in mvex.
  std::vector<Box> level = top;
  std::optional<Box> box;
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (box.has_value())
      level = r.Children(*box);
    box = Find(level, part);
    if (!box.has_value())
      return std::nullopt;
  }
  return box;
}

// What a file holds: each frame's bytes and whether it is a key frame,
// as a reader finds them from the index or the fragments.
struct Frames {
  // `bytes` and `keys` run in parallel: entry i of both is about frame i.
  std::vector<std::string> bytes;
  std::vector<bool> keys;
  uint32_t timescale = 0;
  uint32_t frame_duration = 0;
  uint64_t duration = 0;  // in the timescale, from the movie's index
};

// Finds the frames as a player does with a seekable file: one chunk offset from stco, then the
// sizes in stsz added up one after another. If a box is missing it returns what it has so far, and
// Find has already failed the test.
Frames FromIndex(const Reader& r) {
  Frames frames;
  const std::vector<Box> top = r.Children(0, r.size());
  const std::optional<Box> mdhd = Path(r, top, "moov/trak/mdia/mdhd");
  const std::optional<Box> stbl = Path(r, top, "moov/trak/mdia/minf/stbl");
  if (!mdhd.has_value() || !stbl.has_value())
    return frames;
  // Offsets here count from the box's content, whose first 4 bytes are version and flags. In the
  // version 0 layout two 32-bit times follow, which puts the timescale at 12 and the duration at
  // 16.
  frames.timescale = r.U32(mdhd->data + 12);
  frames.duration = r.U32(mdhd->data + 16);
  const std::vector<Box> tables = r.Children(*stbl);
  const std::optional<Box> stts = Find(tables, "stts");
  const std::optional<Box> stss = Find(tables, "stss");
  const std::optional<Box> stsz = Find(tables, "stsz");
  const std::optional<Box> stco = Find(tables, "stco");
  const std::optional<Box> stsc = Find(tables, "stsc");
  if (!stts || !stss || !stsz || !stco || !stsc)
    return frames;
  // The table's entry count is at 4; its first run has the number of frames at 8 and the length of
  // each at 12. One run means that all frames last equally long.
  EXPECT_EQ(r.U32(stts->data + 4), 1u) << "one run of frame lengths";
  frames.frame_duration = r.U32(stts->data + 12);
  const uint32_t count = r.U32(stsz->data + 8);
  EXPECT_EQ(r.U32(stts->data + 8), count);
  EXPECT_EQ(r.U32(stsc->data + 4), 1u);
  EXPECT_EQ(r.U32(stsc->data + 12), count) << "every frame in the one chunk";
  EXPECT_EQ(r.U32(stco->data + 4), 1u);
  // The chunk offset counts from the start of the file, so it indexes the Reader's bytes directly.
  size_t at = r.U32(stco->data + 8);
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < r.U32(stss->data + 4); ++i)
    keys.push_back(r.U32(stss->data + 8 + 4 * i));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t size = r.U32(stsz->data + 12 + 4 * i);
    frames.bytes.push_back(r.Bytes(at, size));
    // stss numbers frames from 1, hence i + 1: key frames at i = 0 and 3 are listed as 1 and 4.
    frames.keys.push_back(std::find(keys.begin(), keys.end(), i + 1) != keys.end());
    at += size;
  }
  // The frames' box holds them all, and nothing else.
  const std::optional<Box> mdat = Find(top, "mdat");
  if (mdat.has_value()) {
    EXPECT_EQ(r.U32(stco->data + 8), mdat->data);
    EXPECT_EQ(at, mdat->end);
  }
  return frames;
}

// Gathers the same Frames from moof and mdat pairs, so that the result can be compared with
// FromIndex's. The sequence number and decode time are carried from one fragment to the next and
// checked against what each one states.
Frames FromFragments(const Reader& r) {
  Frames frames;
  const std::vector<Box> top = r.Children(0, r.size());
  const std::optional<Box> trex = Path(r, top, "moov/mvex/trex");
  const std::optional<Box> mdhd = Path(r, top, "moov/trak/mdia/mdhd");
  if (!trex.has_value() || !mdhd.has_value())
    return frames;
  frames.timescale = r.U32(mdhd->data + 12);
  uint64_t decode_time = 0;
  uint32_t sequence = 0;
  for (size_t i = 0; i < top.size(); ++i) {
    if (top[i].type != "moof")
      continue;
    const Box& moof = top[i];
    EXPECT_LT(i + 1, top.size());
    EXPECT_EQ(top[i + 1].type, "mdat") << "a fragment's frames follow its moof";
    const std::vector<Box> parts = r.Children(moof);
    const std::optional<Box> mfhd = Find(parts, "mfhd");
    const std::optional<Box> traf = Find(parts, "traf");
    if (!mfhd || !traf)
      continue;
    // Raised before the comparison, so the first fragment must be number 1.
    EXPECT_EQ(r.U32(mfhd->data + 4), ++sequence);
    const std::vector<Box> track = r.Children(*traf);
    const std::optional<Box> tfhd = Find(track, "tfhd");
    const std::optional<Box> tfdt = Find(track, "tfdt");
    const std::optional<Box> trun = Find(track, "trun");
    if (!tfhd || !tfdt || !trun)
      continue;
    EXPECT_EQ(r.U32(tfhd->data) & 0x020000, 0x020000u) << "offsets from the moof";
    frames.frame_duration = r.U32(tfhd->data + 8);
    // The time is the length of all frames before this fragment. With 2, 1 and 3 frames of 1796,
    // the three fragments start at 0, 3592 and 5388.
    EXPECT_EQ(r.U64(tfdt->data + 4), decode_time) << "fragment " << sequence;
    const uint32_t count = r.U32(trun->data + 4);
    // The offset in trun counts from the start of the moof, not from the file's, so the moof's own
    // position is added.
    size_t at = moof.at + r.U32(trun->data + 8);
    EXPECT_EQ(at, top[i + 1].data) << "the data offset";
    for (uint32_t k = 0; k < count; ++k) {
      // Each frame's entry is 8 bytes, its size and then its flags, and the entries start at 12,
      // after the count and the data offset.
      const uint32_t size = r.U32(trun->data + 12 + 8 * k);
      const uint32_t flags = r.U32(trun->data + 16 + 8 * k);
      frames.bytes.push_back(r.Bytes(at, size));
      frames.keys.push_back(flags == 0x02000000);
      if (k == 0) {
        EXPECT_EQ(flags, 0x02000000u) << "a fragment starts at a key frame";
      }
      at += size;
    }
    EXPECT_EQ(at, top[i + 1].end);
    decode_time += uint64_t{count} * frames.frame_duration;
  }
  // The length is the sum over the fragments, not a figure read from mdhd.
  frames.duration = decode_time;
  return frames;
}

// 1796 / 125875 s is about 14.268 ms a frame.
VideoTrack Track() {
  VideoTrack track;
  track.avc_configuration = {1, 66, 0, 30, 0xFF, 0xE0, 0};
  track.width = 64;
  track.height = 48;
  track.timescale = 125'875;
  track.frame_duration = 1'796;
  return track;
}

// Frames of sizes 10, 11, ...: key frames where `keys` says.
std::vector<std::string> Write(Writer& writer, const std::vector<bool>& keys) {
  std::vector<std::string> written;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Each frame has its own length and letter, ten of 'a', then eleven of 'b', so a wrong offset,
    // size or order changes the bytes read back.
    std::string frame(10 + i, static_cast<char>('a' + i));
    written.push_back(frame);
    EXPECT_TRUE(
        writer.Add({reinterpret_cast<const uint8_t*>(frame.data()), frame.size()}, keys[i]));
  }
  return written;
}

// A file: the frames in one box, found again from the index with their
// lengths and key frames, and the length of them all.
TEST(Mp4, AFilesIndexFindsEveryFrameAndItsKind) {
  const std::string path = MakeTempDir() + "/t.mp4";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  Writer writer(file);
  ASSERT_TRUE(writer.Start(Track()));
  const std::vector<bool> keys = {true, false, false, true, false};
  const std::vector<std::string> written = Write(writer, keys);
  ASSERT_TRUE(writer.Finish());
  ASSERT_EQ(std::fclose(file), 0);
  const Frames frames = FromIndex(Reader(testing_support::ReadFile(path)));
  EXPECT_EQ(frames.bytes, written);
  EXPECT_EQ(frames.keys, keys);
  EXPECT_EQ(frames.timescale, 125'875u);
  EXPECT_EQ(frames.frame_duration, 1'796u);
  // The length counts the last frame's time too: 5 frames make 8980 units.
  EXPECT_EQ(frames.duration, 5u * 1'796);
}

// A pipe: the movie first, then a fragment from each key frame, its
// frames' sizes and kinds, its first frame's time.
TEST(Mp4, AStreamThatCannotSeekIsFragmentsFromEachKeyFrame) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* out = ::fdopen(fds[1], "wb");
  ASSERT_NE(out, nullptr);
  // The Writer is given only the stream, with no word that it is a pipe.
  Writer writer(out);
  ASSERT_TRUE(writer.Start(Track()));
  const std::vector<bool> keys = {true, false, true, true, false, false};
  const std::vector<std::string> written = Write(writer, keys);
  ASSERT_TRUE(writer.Finish());
  ASSERT_EQ(std::fclose(out), 0);  // the bytes fit in the pipe
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  // read returns 0 once the pipe is drained and its write end closed, so the fclose above has to
  // come first.
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(got));
  ::close(fds[0]);
  const Reader r(bytes);
  const Frames frames = FromFragments(r);
  EXPECT_EQ(frames.bytes, written);
  EXPECT_EQ(frames.keys, keys);
  EXPECT_EQ(frames.duration, 6u * 1'796);
  size_t fragments = 0;
  for (const Box& box : r.Children(0, r.size()))
    fragments += box.type == "moof" ? 1 : 0;
  // Key frames at 0, 2 and 3 give fragments of 2, 1 and 3 frames.
  EXPECT_EQ(fragments, 3u);
}

// The recorder's .mp4, to a file and through a FIFO in the same run: the
// same frames, byte for byte, from the file's index and the fragments,
// and ffmpeg decodes the same pictures from both.
TEST(Mp4, TheRecordersFileAndPipeHoldTheSameFrames) {
  const std::string dir = MakeTempDir();
  const std::string fifo = dir + "/pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // The copier starts before the recorder, because opening a FIFO for writing waits until someone
  // opens it for reading.
  const pid_t reader = testing_support::StartFifoCopy(fifo);
  ASSERT_GT(reader, 0);
  const auto r = RunProcess({FAREWELL_RECORD_BIN, "--video", dir + "/show.mp4", "--video", fifo});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing_support::WaitChild(reader, 60), 0);
  const Frames file = FromIndex(Reader(testing_support::ReadFile(dir + "/show.mp4")));
  const Frames pipe = FromFragments(Reader(testing_support::ReadFile(fifo + ".out")));
  EXPECT_EQ(file.bytes.size(), 1063u);
  // Compared inside EXPECT_TRUE, so a mismatch does not print the binary contents of over a
  // thousand frames.
  EXPECT_TRUE(file.bytes == pipe.bytes);
  EXPECT_EQ(file.keys, pipe.keys);
  // Two separate figures: the file's is read from mdhd, the pipe's is added up from its fragments.
  EXPECT_EQ(file.duration, pipe.duration);
  EXPECT_EQ(file.duration, 1063u * 1'796);

  const std::vector<std::string> from_file = testing_support::FrameChecksums(dir + "/show.mp4");
  EXPECT_EQ(from_file.size(), 1063u);
  EXPECT_EQ(testing_support::FrameChecksums(fifo + ".out"), from_file);
}

}  // namespace
