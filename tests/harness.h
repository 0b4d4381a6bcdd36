// harness.h -- running the show on the emulated PC inside a test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/screen.h"

namespace testing_support {

using pc::Nanoseconds;

constexpr Nanoseconds Ms(double ms) {
  return static_cast<Nanoseconds>(ms * 1'000'000);
}

// A host that calls `probe` at the given virtual times (at the first
// machine call that reaches each of them), and `on_retrace` at every
// retrace when set.
class ProbeHost : public pc::Host {
 public:
  void At(Nanoseconds at, std::function<void(pc::Machine&)> probe);
  std::function<void(pc::Machine&)> on_retrace;
  std::function<void(pc::Machine&)> on_mode_set;

  void Start(pc::Machine& machine);
  void OnWake(pc::Machine& machine) override;
  void OnRetrace(pc::Machine& machine) override {
    if (on_retrace)
      on_retrace(machine);
  }
  void OnModeSet(pc::Machine& machine) override {
    if (on_mode_set)
      on_mode_set(machine);
  }

 private:
  std::vector<std::pair<Nanoseconds, std::function<void(pc::Machine&)>>> probes_;
  size_t next_ = 0;
};

struct ShowRun {
  pc::BufferSink out;
  pc::StringTrace trace;
  std::unique_ptr<pc::Machine> machine;
  pc::RunResult result;
};

// Runs the whole program once on a machine built from `config`.
std::unique_ptr<ShowRun> RunShow(pc::MachineConfig config = {}, ProbeHost* host = nullptr);

// One line of a trace.
struct TraceEvent {
  int64_t us;
  std::string name;
  std::vector<std::string> fields;
};
std::vector<TraceEvent> ParseTrace(const std::string& text);
// Only the events called `name`.
std::vector<TraceEvent> Events(const std::string& text, const std::string& name);

// The palette writes of a trace, as (entry, level) with red = green = blue
// checked.
struct GreyWrite {
  int us;
  int entry;
  int level;
  bool operator==(const GreyWrite& o) const { return entry == o.entry && level == o.level; }
};
std::vector<GreyWrite> GreyWrites(const std::string& trace);

// The characters of the text screen, a string a row, each without its
// trailing blanks, and without the blank rows at the bottom.
std::vector<std::string> TextRows(const pc::Machine& machine);

// The pixels of a picture of the text screen, at the machine's pixels
// (RenderScreen, --png), that differ from what the monitor shows for
// `rows` (the characters of each row, blanks after them) in light grey on
// black, in 9x16 cells (the ninth column blank but for C0h-DFh), with the
// cursor's underline in rows 13 and 14 of the cell at (cursor_row,
// cursor_column). 0 when the picture is that screen.
// The first moment from `at` on in which the cursor's blink shows it (the
// start of a frame, or `at` itself).
pc::Nanoseconds CursorShownFrom(pc::Nanoseconds at);
// A virtual millisecond near `ms` in the middle of a stretch of frames that
// show the cursor, as --png takes it.
std::string CursorShownMs(long long ms);

int WrongTextPixels(const pc::RgbImage& picture, const std::vector<std::string>& rows,
                    int cursor_row, int cursor_column);

}  // namespace testing_support
