// The timed hold: keeps the screen for a number of timer ticks, with Esc as
// the way out of the show.
#include "show/show.h"

std::atomic<uint16_t> TickCount;
uint8_t ScanCode;
pc::InterruptRoutine OldTimerHook;

namespace {
constexpr uint8_t kEscPressed = 0x01;
}  // namespace

void TickHandler(pc::InterruptRegisters& regs) {
  TickCount.fetch_add(1);
  OldTimerHook(regs);
}

void HoldOrEscape(uint8_t limit) {
  TickCount.store(0);
  OldTimerHook = pc::GetVector(pc::kTickVector);
  pc::SetVector(pc::kTickVector, TickHandler);
  pc::PollPort(pc::kKeyboardDataPort, [limit](uint8_t code) {
    ScanCode = code;
    if (TickCount.load() > static_cast<uint16_t>(limit))
      return true;
    if (ScanCode == kEscPressed)
      return true;
    return false;
  });
  pc::SetVector(pc::kTickVector, OldTimerHook);
  if (ScanCode == kEscPressed) {
    Farewell();
    EndProgram(0);
  }
}

void ReleaseTickHook() {
  if (pc::GetVector(pc::kTickVector) == TickHandler)
    pc::SetVector(pc::kTickVector, OldTimerHook);
}
