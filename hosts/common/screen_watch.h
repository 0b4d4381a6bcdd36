// screen_watch.h -- noticing when what the monitor shows may have changed.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/machine.h"
#include "platform/screen.h"

namespace hostkit {

// Remembers the machine state the screen is drawn from (the mode, the DAC,
// video memory in mode 13h, the text screen, its cursor and whether the
// cursor's blink shows it in mode 3). Comparing it is far cheaper than
// drawing the screen, so hosts that look at every retrace ask this first
// and draw only when it says so.
class ScreenWatch {
 public:
  // True the first time, and whenever the state, in the frame the monitor
  // shows at `at` (without it: the machine's time now), differs from the
  // last call that returned true; it then remembers the new state.
  bool Changed(const pc::Machine& machine) { return Changed(machine, machine.now()); }
  bool Changed(const pc::Machine& machine, pc::Nanoseconds at) {
    const bool blink = pc::CursorShown(pc::FrameAt(at));
    // Nothing written since the last look: nothing to compare but the
    // blink, which shows in text mode alone.
    if (seen_ && machine.screen_writes() == writes_ &&
        (mode_ == pc::kModeGraphics || blink == blink_))
      return false;
    writes_ = machine.screen_writes();
    const bool graphics = machine.mode() == pc::kModeGraphics;
    bool same = seen_ && machine.mode() == mode_ && machine.dac() == dac_;
    if (same && graphics)
      same = std::memcmp(machine.video().data(), video_.data(), video_.size()) == 0;
    else if (same)
      same = machine.text() == text_ && Cursor(machine) == cursor_ && blink == blink_;
    if (same)
      return false;
    seen_ = true;
    mode_ = machine.mode();
    dac_ = machine.dac();
    if (graphics)
      std::memcpy(video_.data(), machine.video().data(), video_.size());
    else {
      text_ = machine.text();
      cursor_ = Cursor(machine);
      blink_ = blink;
    }
    return true;
  }

  // The next call reports a change whatever the state.
  void Forget() { seen_ = false; }

 private:
  static std::array<uint8_t, 2> Cursor(const pc::Machine& machine) {
    return {machine.cursor_row(), machine.cursor_column()};
  }

  bool seen_ = false;
  uint64_t writes_ = 0;  // the machine's count of screen writes at the last look
  uint8_t mode_ = 0;
  std::array<pc::Rgb6, 256> dac_{};
  std::array<uint8_t, pc::kScreenWidth * pc::kScreenHeight> video_{};
  std::array<uint16_t, pc::kTextColumns * pc::kTextRows> text_{};
  std::array<uint8_t, 2> cursor_{};
  bool blink_ = false;  // the cursor shown
};

}  // namespace hostkit
