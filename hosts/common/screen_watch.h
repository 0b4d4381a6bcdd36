// screen_watch.h -- noticing when what the monitor shows may have changed.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/machine.h"

namespace hostkit {

// Remembers the machine state the screen is drawn from (the mode, the DAC,
// video memory in mode 13h, the text screen and its cursor in mode 3). Comparing it is far
// cheaper than drawing the screen, so hosts that look at every retrace ask
// this first and draw only when it says so.
class ScreenWatch {
 public:
  // True the first time, and whenever the state differs from the last call
  // that returned true; it then remembers the new state.
  bool Changed(const pc::Machine& machine) {
    // Nothing written since the last look: nothing to compare.
    if (seen_ && machine.screen_writes() == writes_)
      return false;
    writes_ = machine.screen_writes();
    const bool graphics = machine.mode() == pc::kModeGraphics;
    bool same = seen_ && machine.mode() == mode_ && machine.dac() == dac_;
    if (same && graphics)
      same = std::memcmp(machine.video().data(), video_.data(), video_.size()) == 0;
    else if (same)
      same = machine.text() == text_ && Cursor(machine) == cursor_;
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
};

}  // namespace hostkit
