// pc_keys.h -- the keys of the PC's keyboard, by a name of their own, and
// the scan codes (set 1) each sends. The window, the terminal and the web
// page map their own key names onto these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hostkit {

// A key by its place on a PC/AT keyboard with the 102nd key and the
// Windows keys, named as KeyboardEvent.code names it (the US layout's
// labels: kKeyQ is the key left of W whatever a layout prints on it).
enum class PcKey : uint8_t {
  kEscape,
  kDigit1,
  kDigit2,
  kDigit3,
  kDigit4,
  kDigit5,
  kDigit6,
  kDigit7,
  kDigit8,
  kDigit9,
  kDigit0,
  kMinus,
  kEqual,
  kBackspace,
  kTab,
  kKeyQ,
  kKeyW,
  kKeyE,
  kKeyR,
  kKeyT,
  kKeyY,
  kKeyU,
  kKeyI,
  kKeyO,
  kKeyP,
  kBracketLeft,
  kBracketRight,
  kEnter,
  kControlLeft,
  kKeyA,
  kKeyS,
  kKeyD,
  kKeyF,
  kKeyG,
  kKeyH,
  kKeyJ,
  kKeyK,
  kKeyL,
  kSemicolon,
  kQuote,
  kBackquote,
  kShiftLeft,
  kBackslash,
  kKeyZ,
  kKeyX,
  kKeyC,
  kKeyV,
  kKeyB,
  kKeyN,
  kKeyM,
  kComma,
  kPeriod,
  kSlash,
  kShiftRight,
  kNumpadMultiply,
  kAltLeft,
  kSpace,
  kCapsLock,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kNumLock,
  kScrollLock,
  kNumpad7,
  kNumpad8,
  kNumpad9,
  kNumpadSubtract,
  kNumpad4,
  kNumpad5,
  kNumpad6,
  kNumpadAdd,
  kNumpad1,
  kNumpad2,
  kNumpad3,
  kNumpad0,
  kNumpadDecimal,
  kIntlBackslash,
  kF11,
  kF12,
  kNumpadEnter,
  kControlRight,
  kNumpadDivide,
  kAltRight,
  kHome,
  kArrowUp,
  kPageUp,
  kArrowLeft,
  kArrowRight,
  kEnd,
  kArrowDown,
  kPageDown,
  kInsert,
  kDelete,
  kMetaLeft,
  kMetaRight,
  kContextMenu,
  kPause,
  kPrintScreen,
};
inline constexpr int kPcKeyCount = static_cast<int>(PcKey::kPrintScreen) + 1;

// The one code of a key's press, sent after an E0h prefix where
// `extended` (the keys the AT keyboard added: the right Ctrl and Alt, the
// arrows and the block above them, keypad Enter and /, the Windows keys).
// The release sends the same with bit 7 set. Pause and Print Screen send
// sequences of their own (ScanCodes).
struct SetOneCode {
  uint8_t make = 0;
  bool extended = false;
};
SetOneCode MakeCode(PcKey key);

// The codes the keyboard sends for `key`: its press, or its release. Pause
// sends its whole sequence on the press and nothing on the release.
std::vector<uint8_t> ScanCodes(PcKey key, bool pressed);
// The same for a key given by its code alone.
std::vector<uint8_t> ScanCodes(SetOneCode code, bool pressed);

// The key's name ("Escape", "KeyQ", "NumpadEnter"), and the key a name
// names (exactly; nullopt for none).
std::string_view KeyName(PcKey key);
std::optional<PcKey> KeyNamed(std::string_view name);

}  // namespace hostkit
