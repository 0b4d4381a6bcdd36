// keys.h -- what the page hands to the emulated PC: the keys a browser
// names, and the display answer a page address asks for. Plain C++, so
// that the native tests check it too.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace web {

// The codes the PC keyboard (scan code set 1) sends for the key a browser
// names `code` (KeyboardEvent.code, the key's place on the keyboard, not
// its label): its press, or its release. Keys the PC keyboard lacks send
// nothing.
std::vector<uint8_t> ScanCodes(std::string_view code, bool pressed);

// A small number for each key the PC keyboard has (for telling keys
// apart), or -1; and the codes of the key with that number.
int KeyNumber(std::string_view code);
std::vector<uint8_t> ScanCodes(int number, bool pressed);
// How many numbers KeyNumber gives.
int KeyCount();

// The value of ?display=: the display-combination answer as hex codes,
// ACTIVE or ACTIVE,ALTERNATE (one or two hex digits each, as farewell-record
// takes them), or "none" for a BIOS without the service. False, with
// `display` untouched, for anything else.
bool ParseDisplay(std::string_view text, pc::DisplayAnswer& display);

}  // namespace web
