// keyboard.h -- the BIOS's keyboard interrupt (INT 9) as it types keys into
// its buffer: the shift state kept from the codes the keyboard sends, and
// the character each typed key stands for on a US keyboard.
#pragma once

#include <cstdint>

namespace pc {

// One word of the BIOS keyboard buffer: the key's scan code and the
// character it typed (0 for a key that types none: the function keys, the
// cursor keys, Alt with a key).
struct TypedKey {
  uint8_t code = 0;
  uint8_t character = 0;
  bool operator==(const TypedKey&) const = default;
};

class BiosKeyboard {
 public:
  // Takes the next code the keyboard sends. Returns true and fills `key`
  // when the code types a key into the buffer (a press of a key that is
  // not a shift or lock key, as TypesIntoBuffer says).
  bool Take(uint8_t code, TypedKey& key);

 private:
  bool extended_ = false;  // the last code was the E0h prefix
  bool left_shift_ = false;
  bool right_shift_ = false;
  bool ctrl_ = false;
  bool alt_ = false;
  bool caps_lock_ = false;
  bool caps_held_ = false;  // a held key repeats its press: it toggles once
  // An AT BIOS switches Num Lock on at start, for keyboards with cursor
  // keys of their own.
  bool num_lock_ = true;
  bool num_held_ = false;
};

}  // namespace pc
