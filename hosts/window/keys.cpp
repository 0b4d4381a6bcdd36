/*
 * Translates the keys SDL reports into the PC keyboard's own keys, and those into the bytes that
 * keyboard sends. One constant table pairs SDL scancodes with PcKey values; PcKeyOf searches it,
 * and ScanCodes passes what it finds to hostkit::ScanCodes, which supplies the bytes.
 * KeyRouter::Key uses PcKeyOf alone and asks hostkit for the codes itself, because it must hold
 * some back, such as the repeats of a held Pause. Nothing here remembers a key between calls, so
 * presses, releases and repeats are told apart by the callers.
 */
#include "hosts/window/keys.h"

namespace window {
namespace {

using hostkit::PcKey;

// One row of the table below. Several rows may share a PcKey, as the two backslash rows do, but a
// second row with the same SDL scancode would never be reached.
struct KeyName {
  // The side that is searched: a place on the keyboard, not the character the user's layout prints
  // there.
  SDL_Scancode key;
  // KeyRouter::Key also uses this value as the key's number in its KeyFeed, so two SDL keys with
  // the same value here count as one key there.
  PcKey pc;
};

// SDL names a key by its place, as USB does; the key at that place on the
// PC's keyboard. The key left of Enter on a keyboard with 102 keys (USB's
// non-US #) is the PC's backslash key.
constexpr KeyName kKeys[] = {
    {SDL_SCANCODE_ESCAPE, PcKey::kEscape},
    {SDL_SCANCODE_1, PcKey::kDigit1},
    {SDL_SCANCODE_2, PcKey::kDigit2},
    {SDL_SCANCODE_3, PcKey::kDigit3},
    {SDL_SCANCODE_4, PcKey::kDigit4},
    {SDL_SCANCODE_5, PcKey::kDigit5},
    {SDL_SCANCODE_6, PcKey::kDigit6},
    {SDL_SCANCODE_7, PcKey::kDigit7},
    {SDL_SCANCODE_8, PcKey::kDigit8},
    {SDL_SCANCODE_9, PcKey::kDigit9},
    {SDL_SCANCODE_0, PcKey::kDigit0},
    {SDL_SCANCODE_MINUS, PcKey::kMinus},
    {SDL_SCANCODE_EQUALS, PcKey::kEqual},
    {SDL_SCANCODE_BACKSPACE, PcKey::kBackspace},
    {SDL_SCANCODE_TAB, PcKey::kTab},
    {SDL_SCANCODE_Q, PcKey::kKeyQ},
    {SDL_SCANCODE_W, PcKey::kKeyW},
    {SDL_SCANCODE_E, PcKey::kKeyE},
    {SDL_SCANCODE_R, PcKey::kKeyR},
    {SDL_SCANCODE_T, PcKey::kKeyT},
    {SDL_SCANCODE_Y, PcKey::kKeyY},
    {SDL_SCANCODE_U, PcKey::kKeyU},
    {SDL_SCANCODE_I, PcKey::kKeyI},
    {SDL_SCANCODE_O, PcKey::kKeyO},
    {SDL_SCANCODE_P, PcKey::kKeyP},
    {SDL_SCANCODE_LEFTBRACKET, PcKey::kBracketLeft},
    {SDL_SCANCODE_RIGHTBRACKET, PcKey::kBracketRight},
    {SDL_SCANCODE_RETURN, PcKey::kEnter},
    {SDL_SCANCODE_LCTRL, PcKey::kControlLeft},
    {SDL_SCANCODE_A, PcKey::kKeyA},
    {SDL_SCANCODE_S, PcKey::kKeyS},
    {SDL_SCANCODE_D, PcKey::kKeyD},
    {SDL_SCANCODE_F, PcKey::kKeyF},
    {SDL_SCANCODE_G, PcKey::kKeyG},
    {SDL_SCANCODE_H, PcKey::kKeyH},
    {SDL_SCANCODE_J, PcKey::kKeyJ},
    {SDL_SCANCODE_K, PcKey::kKeyK},
    {SDL_SCANCODE_L, PcKey::kKeyL},
    {SDL_SCANCODE_SEMICOLON, PcKey::kSemicolon},
    {SDL_SCANCODE_APOSTROPHE, PcKey::kQuote},
    {SDL_SCANCODE_GRAVE, PcKey::kBackquote},
    {SDL_SCANCODE_LSHIFT, PcKey::kShiftLeft},
    {SDL_SCANCODE_BACKSLASH, PcKey::kBackslash},
    {SDL_SCANCODE_NONUSHASH, PcKey::kBackslash},
    {SDL_SCANCODE_Z, PcKey::kKeyZ},
    {SDL_SCANCODE_X, PcKey::kKeyX},
    {SDL_SCANCODE_C, PcKey::kKeyC},
    {SDL_SCANCODE_V, PcKey::kKeyV},
    {SDL_SCANCODE_B, PcKey::kKeyB},
    {SDL_SCANCODE_N, PcKey::kKeyN},
    {SDL_SCANCODE_M, PcKey::kKeyM},
    {SDL_SCANCODE_COMMA, PcKey::kComma},
    {SDL_SCANCODE_PERIOD, PcKey::kPeriod},
    {SDL_SCANCODE_SLASH, PcKey::kSlash},
    {SDL_SCANCODE_RSHIFT, PcKey::kShiftRight},
    {SDL_SCANCODE_KP_MULTIPLY, PcKey::kNumpadMultiply},
    {SDL_SCANCODE_LALT, PcKey::kAltLeft},
    {SDL_SCANCODE_SPACE, PcKey::kSpace},
    {SDL_SCANCODE_CAPSLOCK, PcKey::kCapsLock},
    {SDL_SCANCODE_F1, PcKey::kF1},
    {SDL_SCANCODE_F2, PcKey::kF2},
    {SDL_SCANCODE_F3, PcKey::kF3},
    {SDL_SCANCODE_F4, PcKey::kF4},
    {SDL_SCANCODE_F5, PcKey::kF5},
    {SDL_SCANCODE_F6, PcKey::kF6},
    {SDL_SCANCODE_F7, PcKey::kF7},
    {SDL_SCANCODE_F8, PcKey::kF8},
    {SDL_SCANCODE_F9, PcKey::kF9},
    {SDL_SCANCODE_F10, PcKey::kF10},
    {SDL_SCANCODE_NUMLOCKCLEAR, PcKey::kNumLock},
    {SDL_SCANCODE_SCROLLLOCK, PcKey::kScrollLock},
    {SDL_SCANCODE_KP_7, PcKey::kNumpad7},
    {SDL_SCANCODE_KP_8, PcKey::kNumpad8},
    {SDL_SCANCODE_KP_9, PcKey::kNumpad9},
    {SDL_SCANCODE_KP_MINUS, PcKey::kNumpadSubtract},
    {SDL_SCANCODE_KP_4, PcKey::kNumpad4},
    {SDL_SCANCODE_KP_5, PcKey::kNumpad5},
    {SDL_SCANCODE_KP_6, PcKey::kNumpad6},
    {SDL_SCANCODE_KP_PLUS, PcKey::kNumpadAdd},
    {SDL_SCANCODE_KP_1, PcKey::kNumpad1},
    {SDL_SCANCODE_KP_2, PcKey::kNumpad2},
    {SDL_SCANCODE_KP_3, PcKey::kNumpad3},
    {SDL_SCANCODE_KP_0, PcKey::kNumpad0},
    {SDL_SCANCODE_KP_PERIOD, PcKey::kNumpadDecimal},
    {SDL_SCANCODE_NONUSBACKSLASH, PcKey::kIntlBackslash},
    {SDL_SCANCODE_F11, PcKey::kF11},
    {SDL_SCANCODE_F12, PcKey::kF12},
    {SDL_SCANCODE_KP_ENTER, PcKey::kNumpadEnter},
    {SDL_SCANCODE_RCTRL, PcKey::kControlRight},
    {SDL_SCANCODE_KP_DIVIDE, PcKey::kNumpadDivide},
    {SDL_SCANCODE_RALT, PcKey::kAltRight},
    {SDL_SCANCODE_HOME, PcKey::kHome},
    {SDL_SCANCODE_UP, PcKey::kArrowUp},
    {SDL_SCANCODE_PAGEUP, PcKey::kPageUp},
    {SDL_SCANCODE_LEFT, PcKey::kArrowLeft},
    {SDL_SCANCODE_RIGHT, PcKey::kArrowRight},
    {SDL_SCANCODE_END, PcKey::kEnd},
    {SDL_SCANCODE_DOWN, PcKey::kArrowDown},
    {SDL_SCANCODE_PAGEDOWN, PcKey::kPageDown},
    {SDL_SCANCODE_INSERT, PcKey::kInsert},
    {SDL_SCANCODE_DELETE, PcKey::kDelete},
    {SDL_SCANCODE_LGUI, PcKey::kMetaLeft},
    {SDL_SCANCODE_RGUI, PcKey::kMetaRight},
    {SDL_SCANCODE_APPLICATION, PcKey::kContextMenu},
    {SDL_SCANCODE_PAUSE, PcKey::kPause},
    {SDL_SCANCODE_PRINTSCREEN, PcKey::kPrintScreen},
};

}  // namespace

// Looks the key up from the top of the table and stops at the first match: SDL_SCANCODE_NONUSHASH
// gives kBackslash, while SDL_SCANCODE_F13, which has no row, gives nullopt.
std::optional<PcKey> PcKeyOf(SDL_Scancode key) {
  // A plain scan is enough for a short table consulted once per key event, and it lets the rows
  // stand in any order.
  for (const KeyName& k : kKeys) {
    if (k.key == key)
      return k.pc;
  }
  // KeyRouter::Key takes this as its sign to drop the key before it touches the feed.
  return std::nullopt;
}

// Press and release take the same path; `pressed` only passes through to hostkit::ScanCodes.
std::vector<uint8_t> ScanCodes(SDL_Scancode key, bool pressed) {
  const std::optional<PcKey> pc = PcKeyOf(key);
  // The test comes first because dereferencing an empty optional is undefined; a key without a row
  // yields an empty vector, so a caller can send the result without checking.
  return pc ? hostkit::ScanCodes(*pc, pressed) : std::vector<uint8_t>{};
}

}  // namespace window
