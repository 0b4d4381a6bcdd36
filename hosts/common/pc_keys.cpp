// pc_keys.cpp -- scan code set 1, as an AT keyboard in its PC/XT mode
// sends it.
#include "hosts/common/pc_keys.h"

#include <iterator>

namespace hostkit {
namespace {

constexpr uint8_t kExtendedPrefix = 0xE0;
constexpr uint8_t kReleaseBit = 0x80;

struct Row {
  PcKey key;
  std::string_view name;
  uint8_t make;
  bool extended;
};

// In the order of PcKey.
constexpr Row kRows[] = {
    {PcKey::kEscape, "Escape", 0x01, false},
    {PcKey::kDigit1, "Digit1", 0x02, false},
    {PcKey::kDigit2, "Digit2", 0x03, false},
    {PcKey::kDigit3, "Digit3", 0x04, false},
    {PcKey::kDigit4, "Digit4", 0x05, false},
    {PcKey::kDigit5, "Digit5", 0x06, false},
    {PcKey::kDigit6, "Digit6", 0x07, false},
    {PcKey::kDigit7, "Digit7", 0x08, false},
    {PcKey::kDigit8, "Digit8", 0x09, false},
    {PcKey::kDigit9, "Digit9", 0x0A, false},
    {PcKey::kDigit0, "Digit0", 0x0B, false},
    {PcKey::kMinus, "Minus", 0x0C, false},
    {PcKey::kEqual, "Equal", 0x0D, false},
    {PcKey::kBackspace, "Backspace", 0x0E, false},
    {PcKey::kTab, "Tab", 0x0F, false},
    {PcKey::kKeyQ, "KeyQ", 0x10, false},
    {PcKey::kKeyW, "KeyW", 0x11, false},
    {PcKey::kKeyE, "KeyE", 0x12, false},
    {PcKey::kKeyR, "KeyR", 0x13, false},
    {PcKey::kKeyT, "KeyT", 0x14, false},
    {PcKey::kKeyY, "KeyY", 0x15, false},
    {PcKey::kKeyU, "KeyU", 0x16, false},
    {PcKey::kKeyI, "KeyI", 0x17, false},
    {PcKey::kKeyO, "KeyO", 0x18, false},
    {PcKey::kKeyP, "KeyP", 0x19, false},
    {PcKey::kBracketLeft, "BracketLeft", 0x1A, false},
    {PcKey::kBracketRight, "BracketRight", 0x1B, false},
    {PcKey::kEnter, "Enter", 0x1C, false},
    {PcKey::kControlLeft, "ControlLeft", 0x1D, false},
    {PcKey::kKeyA, "KeyA", 0x1E, false},
    {PcKey::kKeyS, "KeyS", 0x1F, false},
    {PcKey::kKeyD, "KeyD", 0x20, false},
    {PcKey::kKeyF, "KeyF", 0x21, false},
    {PcKey::kKeyG, "KeyG", 0x22, false},
    {PcKey::kKeyH, "KeyH", 0x23, false},
    {PcKey::kKeyJ, "KeyJ", 0x24, false},
    {PcKey::kKeyK, "KeyK", 0x25, false},
    {PcKey::kKeyL, "KeyL", 0x26, false},
    {PcKey::kSemicolon, "Semicolon", 0x27, false},
    {PcKey::kQuote, "Quote", 0x28, false},
    {PcKey::kBackquote, "Backquote", 0x29, false},
    {PcKey::kShiftLeft, "ShiftLeft", 0x2A, false},
    {PcKey::kBackslash, "Backslash", 0x2B, false},
    {PcKey::kKeyZ, "KeyZ", 0x2C, false},
    {PcKey::kKeyX, "KeyX", 0x2D, false},
    {PcKey::kKeyC, "KeyC", 0x2E, false},
    {PcKey::kKeyV, "KeyV", 0x2F, false},
    {PcKey::kKeyB, "KeyB", 0x30, false},
    {PcKey::kKeyN, "KeyN", 0x31, false},
    {PcKey::kKeyM, "KeyM", 0x32, false},
    {PcKey::kComma, "Comma", 0x33, false},
    {PcKey::kPeriod, "Period", 0x34, false},
    {PcKey::kSlash, "Slash", 0x35, false},
    {PcKey::kShiftRight, "ShiftRight", 0x36, false},
    {PcKey::kNumpadMultiply, "NumpadMultiply", 0x37, false},
    {PcKey::kAltLeft, "AltLeft", 0x38, false},
    {PcKey::kSpace, "Space", 0x39, false},
    {PcKey::kCapsLock, "CapsLock", 0x3A, false},
    {PcKey::kF1, "F1", 0x3B, false},
    {PcKey::kF2, "F2", 0x3C, false},
    {PcKey::kF3, "F3", 0x3D, false},
    {PcKey::kF4, "F4", 0x3E, false},
    {PcKey::kF5, "F5", 0x3F, false},
    {PcKey::kF6, "F6", 0x40, false},
    {PcKey::kF7, "F7", 0x41, false},
    {PcKey::kF8, "F8", 0x42, false},
    {PcKey::kF9, "F9", 0x43, false},
    {PcKey::kF10, "F10", 0x44, false},
    {PcKey::kNumLock, "NumLock", 0x45, false},
    {PcKey::kScrollLock, "ScrollLock", 0x46, false},
    {PcKey::kNumpad7, "Numpad7", 0x47, false},
    {PcKey::kNumpad8, "Numpad8", 0x48, false},
    {PcKey::kNumpad9, "Numpad9", 0x49, false},
    {PcKey::kNumpadSubtract, "NumpadSubtract", 0x4A, false},
    {PcKey::kNumpad4, "Numpad4", 0x4B, false},
    {PcKey::kNumpad5, "Numpad5", 0x4C, false},
    {PcKey::kNumpad6, "Numpad6", 0x4D, false},
    {PcKey::kNumpadAdd, "NumpadAdd", 0x4E, false},
    {PcKey::kNumpad1, "Numpad1", 0x4F, false},
    {PcKey::kNumpad2, "Numpad2", 0x50, false},
    {PcKey::kNumpad3, "Numpad3", 0x51, false},
    {PcKey::kNumpad0, "Numpad0", 0x52, false},
    {PcKey::kNumpadDecimal, "NumpadDecimal", 0x53, false},
    {PcKey::kIntlBackslash, "IntlBackslash", 0x56, false},
    {PcKey::kF11, "F11", 0x57, false},
    {PcKey::kF12, "F12", 0x58, false},
    {PcKey::kNumpadEnter, "NumpadEnter", 0x1C, true},
    {PcKey::kControlRight, "ControlRight", 0x1D, true},
    {PcKey::kNumpadDivide, "NumpadDivide", 0x35, true},
    {PcKey::kAltRight, "AltRight", 0x38, true},
    {PcKey::kHome, "Home", 0x47, true},
    {PcKey::kArrowUp, "ArrowUp", 0x48, true},
    {PcKey::kPageUp, "PageUp", 0x49, true},
    {PcKey::kArrowLeft, "ArrowLeft", 0x4B, true},
    {PcKey::kArrowRight, "ArrowRight", 0x4D, true},
    {PcKey::kEnd, "End", 0x4F, true},
    {PcKey::kArrowDown, "ArrowDown", 0x50, true},
    {PcKey::kPageDown, "PageDown", 0x51, true},
    {PcKey::kInsert, "Insert", 0x52, true},
    {PcKey::kDelete, "Delete", 0x53, true},
    {PcKey::kMetaLeft, "MetaLeft", 0x5B, true},
    {PcKey::kMetaRight, "MetaRight", 0x5C, true},
    {PcKey::kContextMenu, "ContextMenu", 0x5D, true},
    {PcKey::kPause, "Pause", 0x45, false},
    {PcKey::kPrintScreen, "PrintScreen", 0x37, true},
};

constexpr bool InOrder() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<size_t>(kRows[i].key) != i)
      return false;
  }
  return std::size(kRows) == kPcKeyCount;
}
static_assert(InOrder(), "one row per key, in the order of PcKey");

}  // namespace

SetOneCode MakeCode(PcKey key) {
  const Row& row = kRows[static_cast<size_t>(key)];
  return {row.make, row.extended};
}

std::vector<uint8_t> ScanCodes(SetOneCode code, bool pressed) {
  const uint8_t sent = pressed ? code.make : static_cast<uint8_t>(code.make | kReleaseBit);
  if (code.extended)
    return {kExtendedPrefix, sent};
  return {sent};
}

std::vector<uint8_t> ScanCodes(PcKey key, bool pressed) {
  if (key == PcKey::kPause) {
    if (!pressed)
      return {};
    return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
  }
  if (key == PcKey::kPrintScreen) {
    // Shift's fake press and release around the key's own code.
    if (pressed)
      return {0xE0, 0x2A, 0xE0, 0x37};
    return {0xE0, 0xB7, 0xE0, 0xAA};
  }
  return ScanCodes(MakeCode(key), pressed);
}

std::string_view KeyName(PcKey key) {
  return kRows[static_cast<size_t>(key)].name;
}

std::optional<PcKey> KeyNamed(std::string_view name) {
  for (const Row& row : kRows) {
    if (row.name == name)
      return row.key;
  }
  return std::nullopt;
}

}  // namespace hostkit
