/*
 * Runs the show on a simulated machine and turns what it leaves behind into values that tests can
 * compare. ProbeHost keeps a time-ordered list of callbacks and asks the machine to wake it for
 * the next one due, so a test can inspect the state in mid-run. The trace helpers build on
 * ParseTrace, while the screen helpers read text memory, find times when the cursor is shown, or
 * check a rendered picture pixel by pixel against expected text.
 */
#include "tests/harness.h"

#include <algorithm>
#include <sstream>

#include "gtest/gtest.h"
#include "show/show.h"

namespace testing_support {

void ProbeHost::At(Nanoseconds at, std::function<void(pc::Machine&)> probe) {
  probes_.emplace_back(at, std::move(probe));
  // Only probes that have not yet run are sorted, so next_ stays valid. The sort is stable, so
  // probes set for the same time run in the order they were added.
  std::stable_sort(probes_.begin() + static_cast<std::ptrdiff_t>(next_), probes_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void ProbeHost::Start(pc::Machine& machine) {
  if (next_ < probes_.size())
    machine.WakeAt(probes_[next_].first);
}

void ProbeHost::OnWake(pc::Machine& machine) {
  while (next_ < probes_.size() && probes_[next_].first <= machine.now()) {
    // The probe is copied out and next_ advanced before the call, because a probe may itself call
    // At, which can reallocate or reorder the list.
    auto probe = probes_[next_++].second;
    probe(machine);
  }
  if (next_ < probes_.size())
    machine.WakeAt(probes_[next_].first);
}

std::unique_ptr<ShowRun> RunShow(pc::MachineConfig config, ProbeHost* host) {
  auto run = std::make_unique<ShowRun>();
  run->machine = std::make_unique<pc::Machine>(std::move(config), run->out, &run->trace, host);
  // The first wake has to be requested before Run starts the show.
  if (host != nullptr)
    host->Start(*run->machine);
  run->result = run->machine->Run(ShowMain);
  return run;
}

// Each line is split at whitespace into a time, a name and the remaining fields: "1500 dac 7 20 20
// 20" gives time 1500, name "dac" and four fields.
std::vector<TraceEvent> ParseTrace(const std::string& text) {
  std::vector<TraceEvent> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    TraceEvent event;
    words >> event.us >> event.name;
    std::string field;
    while (words >> field)
      event.fields.push_back(field);
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<TraceEvent> Events(const std::string& text, const std::string& name) {
  std::vector<TraceEvent> all = ParseTrace(text);
  std::vector<TraceEvent> some;
  for (auto& e : all) {
    if (e.name == name)
      some.push_back(std::move(e));
  }
  return some;
}

std::vector<GreyWrite> GreyWrites(const std::string& trace) {
  std::vector<GreyWrite> writes;
  for (const TraceEvent& e : Events(trace, "dac")) {
    EXPECT_EQ(e.fields.size(), 4u);
    // The three colour levels must agree, since only the first is returned. A mismatch is reported
    // to the test but does not end the loop.
    EXPECT_EQ(e.fields[1], e.fields[2]) << "not a grey at " << e.us;
    EXPECT_EQ(e.fields[1], e.fields[3]) << "not a grey at " << e.us;
    writes.push_back({static_cast<int>(e.us), std::stoi(e.fields[0]), std::stoi(e.fields[1])});
  }
  return writes;
}

std::vector<std::string> TextRows(const pc::Machine& machine) {
  std::vector<std::string> rows;
  for (int r = 0; r < pc::kTextRows; ++r) {
    std::string row;
    for (int c = 0; c < pc::kTextColumns; ++c)
      row.push_back(
          static_cast<char>(machine.text()[static_cast<size_t>(r * pc::kTextColumns + c)]));
    // For a row of nothing but spaces the search returns npos, and npos + 1 wraps to 0, so the
    // whole row is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty())
    rows.pop_back();
  return rows;
}

pc::Nanoseconds CursorShownFrom(pc::Nanoseconds at) {
  const int64_t frame = pc::FrameAt(at);
  return pc::CursorShown(frame) ? at : pc::FrameStartNs(pc::NextCursorBlink(frame));
}

std::string CursorShownMs(long long ms) {
  // Rounds down to the start of a full blink cycle, then goes to the middle of its first half,
  // well away from either change. If a blink were 16 frames, frame 70 would become 64 + 8 = 72.
  // The result can fall before or after ms.
  const int64_t frame =
      pc::FrameAt(ms * 1'000'000) / (2 * pc::kCursorBlinkFrames) * (2 * pc::kCursorBlinkFrames) +
      pc::kCursorBlinkFrames / 2;
  return std::to_string(pc::FrameStartNs(frame) / 1'000'000);
}

int WrongTextPixels(const pc::RgbImage& picture, const std::vector<std::string>& rows,
                    int cursor_row, int cursor_column) {
  constexpr int kCellWidth = 9;
  constexpr int kCellHeight = 16;
  if (picture.width != pc::kTextColumns * kCellWidth ||
      picture.height != pc::kTextRows * kCellHeight)
    return picture.width * picture.height + 1;
  int wrong = 0;
  for (int y = 0; y < picture.height; ++y) {
    const int row = y / kCellHeight;
    const std::string text =
        row < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row)] : "";
    for (int x = 0; x < picture.width; ++x) {
      const int column = x / kCellWidth;
      // Text beyond the given rows or columns is expected to be blank. The unsigned cast keeps
      // characters from 0x80 up from becoming negative font indexes.
      const auto c = static_cast<uint8_t>(
          column < static_cast<int>(text.size()) ? text[static_cast<size_t>(column)] : ' ');
      const int line = y % kCellHeight;
      const int dot = x % kCellWidth;
      const bool cursor =
          row == cursor_row && column == cursor_column && (line == 13 || line == 14);
      // On its two lines the cursor replaces the glyph's bits with a solid bar.
      const uint8_t bits = cursor ? 0xFF : pc::kFont8x16[c * kCellHeight + line];
      // The ninth dot is blank but for the line-graphics characters.
      const bool lit = dot < 8 ? (bits & (0x80 >> dot)) != 0 : c >= 0xC0 && c <= 0xDF && (bits & 1);
      const uint8_t* p = &picture.pixels[static_cast<size_t>((y * picture.width + x) * 3)];
      const uint8_t level = lit ? 0xAA : 0x00;
      wrong += p[0] != level || p[1] != level || p[2] != level;
    }
  }
  return wrong;
}

}  // namespace testing_support
