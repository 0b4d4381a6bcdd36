#include "platform/keyboard.h"

#include <cstddef>

#include "platform/machine.h"

namespace pc {
namespace {

constexpr uint8_t kExtendedPrefix = 0xE0;

// The characters of the US keyboard's keys, by set-1 scan code 00h-39h:
// unshifted and with Shift. 0: the key types no character of its own
// (modifiers, and the keys handled below).
constexpr char kPlain[] =
    "\0\x1b"
    "1234567890-=\x08\x09"
    "qwertyuiop[]\x0d\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
constexpr char kShifted[] =
    "\0\x1b"
    "!@#$%^&*()_+\x08\0"
    "QWERTYUIOP{}\x0d\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";
static_assert(sizeof(kPlain) == 0x3A + 1 && sizeof(kShifted) == 0x3A + 1);

// The keypad, 47h-53h: with Num Lock (or Shift without it) the digits and
// the point; otherwise the cursor keys, which type no character. Its minus
// and plus type theirs either way.
constexpr char kKeypadDigits[] = "789-456+1230.";
constexpr uint8_t kKeypadFirst = 0x47;
constexpr uint8_t kKeypadLast = 0x53;

// What Ctrl with a key types, where it types anything: the letters' control
// codes 01h-1Ah, and the few others the BIOS gives.
uint8_t ControlCharacter(uint8_t code, uint8_t plain) {
  if (plain >= 'a' && plain <= 'z')
    return static_cast<uint8_t>(plain - 'a' + 1);
  switch (code) {
    case 0x01:
      return 0x1B;  // Esc
    case 0x07:
      return 0x1E;  // 6
    case 0x0C:
      return 0x1F;  // -
    case 0x0E:
      return 0x7F;  // Backspace
    case 0x1A:
      return 0x1B;  // [
    case 0x1B:
      return 0x1D;  // ]
    case 0x1C:
      return 0x0A;  // Enter
    case 0x2B:
      return 0x1C;  // backslash
    case 0x39:
      return ' ';
    default:
      return 0;  // Ctrl+2 types NUL; the rest type nothing
  }
}

}  // namespace

bool TypesIntoBuffer(uint8_t code) {
  if (code & 0x80)
    return false;  // a release
  switch (code) {
    case 0x00:  // keyboard overrun
    case 0x1D:  // Ctrl
    case 0x2A:  // left Shift
    case 0x36:  // right Shift
    case 0x38:  // Alt
    case 0x3A:  // Caps Lock
    case 0x45:  // Num Lock
    case 0x46:  // Scroll Lock
      return false;
    default:
      return true;
  }
}

bool BiosKeyboard::Take(uint8_t code, TypedKey& key) {
  const bool extended = extended_;
  extended_ = code == kExtendedPrefix;
  const bool released = (code & 0x80) != 0;
  const uint8_t make = code & 0x7F;
  switch (make) {
    case 0x1D:
      ctrl_ = !released;
      return false;
    case 0x38:
      alt_ = !released;
      return false;
    case 0x2A:
    case 0x36:
      // After E0h these are the keyboard's own shift codes around the grey
      // keys, which the BIOS passes over.
      if (!extended)
        (make == 0x2A ? left_shift_ : right_shift_) = !released;
      return false;
    case 0x3A:
      if (!released && !caps_held_)
        caps_lock_ = !caps_lock_;
      caps_held_ = !released;
      return false;
    case 0x45:
      if (!released && !num_held_)
        num_lock_ = !num_lock_;
      num_held_ = !released;
      return false;
    default:
      break;
  }
  if (!TypesIntoBuffer(code))
    return false;
  key.code = code;
  key.character = 0;
  const bool shift = left_shift_ || right_shift_;
  if (alt_)
    return true;  // Alt with a key: an extended code, no character
  if (code >= kKeypadFirst && code <= kKeypadLast) {
    const char digit = kKeypadDigits[code - kKeypadFirst];
    // The grey cursor keys (after E0h) and the keypad without Num Lock are
    // cursor keys, but for the keypad's minus and plus.
    if (digit == '-' || digit == '+' || (!extended && !ctrl_ && num_lock_ != shift))
      key.character = static_cast<uint8_t>(digit);
    return true;
  }
  if (code >= sizeof(kPlain) - 1)
    return true;  // function keys and the rest
  const auto plain = static_cast<uint8_t>(kPlain[code]);
  if (extended && code == 0x35) {
    key.character = '/';  // the keypad's slash
    return true;
  }
  if (ctrl_) {
    key.character = ControlCharacter(code, plain);
    return true;
  }
  const bool letter = plain >= 'a' && plain <= 'z';
  const bool upper = letter ? shift != caps_lock_ : shift;
  key.character = static_cast<uint8_t>(upper ? kShifted[code] : kPlain[code]);
  if (code == 0x37)
    key.character = '*';
  return true;
}

}  // namespace pc
