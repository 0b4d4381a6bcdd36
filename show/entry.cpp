// The frame of the program: start-up, the display check, the main sequence
// and the farewell, and the ways the program ends.
#include "show/show.h"

namespace {

constexpr uint8_t kVgaColourDisplay = 0x08;
constexpr uint8_t kDisplayServiceSupported = 0x1A;
constexpr uint8_t kTextMode = 0x03;

constexpr std::string_view kRefusalLine = "*** VGA Video Card not detected !";
constexpr std::string_view kFarewellLine = "  Tolmerix";

// The handlers the start-up found on the console-break and critical-error
// vectors, put back on every way out.
pc::InterruptRoutine SavedBreakHandler;
pc::InterruptRoutine SavedCriticalHandler;

// Set by the critical-error handler: the device error code of the failing
// write, plus one (0: none).
uint8_t CriticalErrorSeen;

[[noreturn]] void RunError(uint16_t error, std::string_view place);

// Ctrl-Break or Ctrl-C: end at once with status 255, the display left as
// it is. A hold's tick hook must not outlive the program.
void BreakHandler(pc::InterruptRegisters& /*regs*/) {
  ReleaseTickHook();
  EndProgram(255);
}

// A critical device error is not put to the user: the failing call fails at
// once, and its error number becomes 150 plus the device error code.
void CriticalErrorHandler(pc::InterruptRegisters& regs) {
  CriticalErrorSeen = static_cast<uint8_t>((regs.di & 0xFF) + 1);
  regs.al = pc::kCriticalFail;
}

// Both earlier handlers are read before either is replaced: a console break
// can end the program as soon as the break handler is in, and must find
// both to put back.
void StartUp() {
  CriticalErrorSeen = 0;
  SavedBreakHandler = pc::GetVector(pc::kBreakVector);
  SavedCriticalHandler = pc::GetVector(pc::kCriticalErrorVector);
  pc::SetVector(pc::kBreakVector, BreakHandler);
  pc::SetVector(pc::kCriticalErrorVector, CriticalErrorHandler);
}

// Writes `text` and CR LF to standard output as one line, then verifies
// it; `place` names this line in the error line should the write fail.
void WriteLine(std::string_view text, std::string_view place) {
  uint8_t line[257];
  uint16_t length = 0;
  for (char c : text)
    line[length++] = static_cast<uint8_t>(c);
  line[length++] = 0x0D;
  line[length++] = 0x0A;
  CriticalErrorSeen = 0;
  const uint16_t error = pc::WriteStdout(line, length);
  if (error != 0) {
    RunError(CriticalErrorSeen != 0 ? static_cast<uint16_t>(150 + CriticalErrorSeen - 1) : error,
             place);
  }
}

void WriteUnchecked(std::string_view text) {
  for (char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    pc::WriteStdout(&byte, 1);
  }
}

// "Runtime error NNN at PLACE." and CR LF, one character at a time and
// unverified, then the end with the error number as the exit status.
void RunError(uint16_t error, std::string_view place) {
  const char digits[3] = {static_cast<char>('0' + error / 100 % 10),
                          static_cast<char>('0' + error / 10 % 10),
                          static_cast<char>('0' + error % 10)};
  WriteUnchecked("Runtime error ");
  WriteUnchecked(std::string_view(digits, 3));
  WriteUnchecked(" at ");
  WriteUnchecked(place);
  WriteUnchecked(".\r\n");
  EndProgram(static_cast<uint8_t>(error));
}

}  // namespace

// The critical-error handler goes back first: a console break that comes
// while it is put back still finds the program's own break handler, which
// ends the program through here again and so puts back both.
void EndProgram(uint8_t status) {
  pc::SetVector(pc::kCriticalErrorVector, SavedCriticalHandler);
  pc::SetVector(pc::kBreakVector, SavedBreakHandler);
  pc::Exit(status);
}

void CheckVga() {
  const pc::DisplayCombination display = pc::ReadDisplayCombination();
  if (display.al == kDisplayServiceSupported && display.active == kVgaColourDisplay)
    return;
  WriteLine(kRefusalLine, "CheckVga:1");
  EndProgram(1);
}

void Farewell() {
  pc::SetMode(kTextMode);
  WriteLine("", "Farewell:1");
  WriteLine(kFarewellLine, "Farewell:2");
}

void ShowMain() {
  StartUp();
  CheckVga();
  ShowPanel();
  HoldOrEscape(80);
  ClosingSequence();
  Farewell();
  EndProgram(0);
}
