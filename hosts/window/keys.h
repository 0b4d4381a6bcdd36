// keys.h -- the keys the window hands to the emulated keyboard.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "hosts/common/pc_keys.h"

namespace window {

// The codes the PC keyboard (scan code set 1) sends for a key: its press or
// its release. Keys the PC keyboard lacks send nothing.
std::vector<uint8_t> ScanCodes(SDL_Scancode key, bool pressed);
// The PC's key at SDL's `key`, or nullopt where the PC's keyboard has none.
std::optional<hostkit::PcKey> PcKeyOf(SDL_Scancode key);

}  // namespace window
