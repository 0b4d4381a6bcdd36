// The PC keyboard's keys as every host names them, against scan code set 1
// written out here by hand: every key of the table, not a sample. The
// window (SDL's scan codes) and the web page (KeyboardEvent.code) must
// give the same codes for the same key.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hosts/common/pc_keys.h"
#include "hosts/web/keys.h"
#include "hosts/window/keys.h"

namespace {

using Codes = std::vector<uint8_t>;

// One key with the bytes it must send, in order. The tests below walk the same table three times,
// through the shared names, the web page's functions and the window's, so a key that differs in
// one host fails there while the others pass.
struct Key {
  const char* name;  // KeyboardEvent.code, and hostkit's name
  // One SDL scan code a key. A second scan code for the same key has no row here and is checked on
  // its own in the window's test.
  SDL_Scancode sdl;
  Codes press;
  // For a one-byte key the press byte plus 80h: A is 1E and 9E. With an E0h prefix only the byte
  // after it changes: the keypad's Enter is E0 1C and E0 9C. Empty for Pause, which sends nothing
  // when let go.
  Codes release;
};

// Scan code set 1: the make code, and the break code with bit 7 set; the
// keys the AT keyboard added after E0h; Print Screen inside a fake Shift;
// Pause all on the press.
const Key kKeys[] = {
    {"Escape", SDL_SCANCODE_ESCAPE, {0x01}, {0x81}},
    {"Digit1", SDL_SCANCODE_1, {0x02}, {0x82}},
    {"Digit2", SDL_SCANCODE_2, {0x03}, {0x83}},
    {"Digit3", SDL_SCANCODE_3, {0x04}, {0x84}},
    {"Digit4", SDL_SCANCODE_4, {0x05}, {0x85}},
    {"Digit5", SDL_SCANCODE_5, {0x06}, {0x86}},
    {"Digit6", SDL_SCANCODE_6, {0x07}, {0x87}},
    {"Digit7", SDL_SCANCODE_7, {0x08}, {0x88}},
    {"Digit8", SDL_SCANCODE_8, {0x09}, {0x89}},
    {"Digit9", SDL_SCANCODE_9, {0x0A}, {0x8A}},
    {"Digit0", SDL_SCANCODE_0, {0x0B}, {0x8B}},
    {"Minus", SDL_SCANCODE_MINUS, {0x0C}, {0x8C}},
    {"Equal", SDL_SCANCODE_EQUALS, {0x0D}, {0x8D}},
    {"Backspace", SDL_SCANCODE_BACKSPACE, {0x0E}, {0x8E}},
    {"Tab", SDL_SCANCODE_TAB, {0x0F}, {0x8F}},
    {"KeyQ", SDL_SCANCODE_Q, {0x10}, {0x90}},
    {"KeyW", SDL_SCANCODE_W, {0x11}, {0x91}},
    {"KeyE", SDL_SCANCODE_E, {0x12}, {0x92}},
    {"KeyR", SDL_SCANCODE_R, {0x13}, {0x93}},
    {"KeyT", SDL_SCANCODE_T, {0x14}, {0x94}},
    {"KeyY", SDL_SCANCODE_Y, {0x15}, {0x95}},
    {"KeyU", SDL_SCANCODE_U, {0x16}, {0x96}},
    {"KeyI", SDL_SCANCODE_I, {0x17}, {0x97}},
    {"KeyO", SDL_SCANCODE_O, {0x18}, {0x98}},
    {"KeyP", SDL_SCANCODE_P, {0x19}, {0x99}},
    {"BracketLeft", SDL_SCANCODE_LEFTBRACKET, {0x1A}, {0x9A}},
    {"BracketRight", SDL_SCANCODE_RIGHTBRACKET, {0x1B}, {0x9B}},
    {"Enter", SDL_SCANCODE_RETURN, {0x1C}, {0x9C}},
    {"ControlLeft", SDL_SCANCODE_LCTRL, {0x1D}, {0x9D}},
    {"KeyA", SDL_SCANCODE_A, {0x1E}, {0x9E}},
    {"KeyS", SDL_SCANCODE_S, {0x1F}, {0x9F}},
    {"KeyD", SDL_SCANCODE_D, {0x20}, {0xA0}},
    {"KeyF", SDL_SCANCODE_F, {0x21}, {0xA1}},
    {"KeyG", SDL_SCANCODE_G, {0x22}, {0xA2}},
    {"KeyH", SDL_SCANCODE_H, {0x23}, {0xA3}},
    {"KeyJ", SDL_SCANCODE_J, {0x24}, {0xA4}},
    {"KeyK", SDL_SCANCODE_K, {0x25}, {0xA5}},
    {"KeyL", SDL_SCANCODE_L, {0x26}, {0xA6}},
    {"Semicolon", SDL_SCANCODE_SEMICOLON, {0x27}, {0xA7}},
    {"Quote", SDL_SCANCODE_APOSTROPHE, {0x28}, {0xA8}},
    {"Backquote", SDL_SCANCODE_GRAVE, {0x29}, {0xA9}},
    {"ShiftLeft", SDL_SCANCODE_LSHIFT, {0x2A}, {0xAA}},
    {"Backslash", SDL_SCANCODE_BACKSLASH, {0x2B}, {0xAB}},
    {"KeyZ", SDL_SCANCODE_Z, {0x2C}, {0xAC}},
    {"KeyX", SDL_SCANCODE_X, {0x2D}, {0xAD}},
    {"KeyC", SDL_SCANCODE_C, {0x2E}, {0xAE}},
    {"KeyV", SDL_SCANCODE_V, {0x2F}, {0xAF}},
    {"KeyB", SDL_SCANCODE_B, {0x30}, {0xB0}},
    {"KeyN", SDL_SCANCODE_N, {0x31}, {0xB1}},
    {"KeyM", SDL_SCANCODE_M, {0x32}, {0xB2}},
    {"Comma", SDL_SCANCODE_COMMA, {0x33}, {0xB3}},
    {"Period", SDL_SCANCODE_PERIOD, {0x34}, {0xB4}},
    {"Slash", SDL_SCANCODE_SLASH, {0x35}, {0xB5}},
    {"ShiftRight", SDL_SCANCODE_RSHIFT, {0x36}, {0xB6}},
    {"NumpadMultiply", SDL_SCANCODE_KP_MULTIPLY, {0x37}, {0xB7}},
    {"AltLeft", SDL_SCANCODE_LALT, {0x38}, {0xB8}},
    {"Space", SDL_SCANCODE_SPACE, {0x39}, {0xB9}},
    {"CapsLock", SDL_SCANCODE_CAPSLOCK, {0x3A}, {0xBA}},
    {"F1", SDL_SCANCODE_F1, {0x3B}, {0xBB}},
    {"F2", SDL_SCANCODE_F2, {0x3C}, {0xBC}},
    {"F3", SDL_SCANCODE_F3, {0x3D}, {0xBD}},
    {"F4", SDL_SCANCODE_F4, {0x3E}, {0xBE}},
    {"F5", SDL_SCANCODE_F5, {0x3F}, {0xBF}},
    {"F6", SDL_SCANCODE_F6, {0x40}, {0xC0}},
    {"F7", SDL_SCANCODE_F7, {0x41}, {0xC1}},
    {"F8", SDL_SCANCODE_F8, {0x42}, {0xC2}},
    {"F9", SDL_SCANCODE_F9, {0x43}, {0xC3}},
    {"F10", SDL_SCANCODE_F10, {0x44}, {0xC4}},
    {"NumLock", SDL_SCANCODE_NUMLOCKCLEAR, {0x45}, {0xC5}},
    {"ScrollLock", SDL_SCANCODE_SCROLLLOCK, {0x46}, {0xC6}},
    {"Numpad7", SDL_SCANCODE_KP_7, {0x47}, {0xC7}},
    {"Numpad8", SDL_SCANCODE_KP_8, {0x48}, {0xC8}},
    {"Numpad9", SDL_SCANCODE_KP_9, {0x49}, {0xC9}},
    {"NumpadSubtract", SDL_SCANCODE_KP_MINUS, {0x4A}, {0xCA}},
    {"Numpad4", SDL_SCANCODE_KP_4, {0x4B}, {0xCB}},
    {"Numpad5", SDL_SCANCODE_KP_5, {0x4C}, {0xCC}},
    {"Numpad6", SDL_SCANCODE_KP_6, {0x4D}, {0xCD}},
    {"NumpadAdd", SDL_SCANCODE_KP_PLUS, {0x4E}, {0xCE}},
    {"Numpad1", SDL_SCANCODE_KP_1, {0x4F}, {0xCF}},
    {"Numpad2", SDL_SCANCODE_KP_2, {0x50}, {0xD0}},
    {"Numpad3", SDL_SCANCODE_KP_3, {0x51}, {0xD1}},
    {"Numpad0", SDL_SCANCODE_KP_0, {0x52}, {0xD2}},
    {"NumpadDecimal", SDL_SCANCODE_KP_PERIOD, {0x53}, {0xD3}},
    {"IntlBackslash", SDL_SCANCODE_NONUSBACKSLASH, {0x56}, {0xD6}},
    {"F11", SDL_SCANCODE_F11, {0x57}, {0xD7}},
    {"F12", SDL_SCANCODE_F12, {0x58}, {0xD8}},
    {"NumpadEnter", SDL_SCANCODE_KP_ENTER, {0xE0, 0x1C}, {0xE0, 0x9C}},
    {"ControlRight", SDL_SCANCODE_RCTRL, {0xE0, 0x1D}, {0xE0, 0x9D}},
    {"NumpadDivide", SDL_SCANCODE_KP_DIVIDE, {0xE0, 0x35}, {0xE0, 0xB5}},
    {"AltRight", SDL_SCANCODE_RALT, {0xE0, 0x38}, {0xE0, 0xB8}},
    {"Home", SDL_SCANCODE_HOME, {0xE0, 0x47}, {0xE0, 0xC7}},
    {"ArrowUp", SDL_SCANCODE_UP, {0xE0, 0x48}, {0xE0, 0xC8}},
    {"PageUp", SDL_SCANCODE_PAGEUP, {0xE0, 0x49}, {0xE0, 0xC9}},
    {"ArrowLeft", SDL_SCANCODE_LEFT, {0xE0, 0x4B}, {0xE0, 0xCB}},
    {"ArrowRight", SDL_SCANCODE_RIGHT, {0xE0, 0x4D}, {0xE0, 0xCD}},
    {"End", SDL_SCANCODE_END, {0xE0, 0x4F}, {0xE0, 0xCF}},
    {"ArrowDown", SDL_SCANCODE_DOWN, {0xE0, 0x50}, {0xE0, 0xD0}},
    {"PageDown", SDL_SCANCODE_PAGEDOWN, {0xE0, 0x51}, {0xE0, 0xD1}},
    {"Insert", SDL_SCANCODE_INSERT, {0xE0, 0x52}, {0xE0, 0xD2}},
    {"Delete", SDL_SCANCODE_DELETE, {0xE0, 0x53}, {0xE0, 0xD3}},
    {"MetaLeft", SDL_SCANCODE_LGUI, {0xE0, 0x5B}, {0xE0, 0xDB}},
    {"MetaRight", SDL_SCANCODE_RGUI, {0xE0, 0x5C}, {0xE0, 0xDC}},
    {"ContextMenu", SDL_SCANCODE_APPLICATION, {0xE0, 0x5D}, {0xE0, 0xDD}},
    {"PrintScreen", SDL_SCANCODE_PRINTSCREEN, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
    {"Pause", SDL_SCANCODE_PAUSE, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
};

// Checks the shared table both ways. The loop shows that each name here leads to a key of its own
// with the right bytes; the count after it shows that no key remains without a row. A key added to
// hostkit therefore needs a row in kKeys too.
TEST(PcKeys, EveryKeyByNameSendsItsSetOneCodes) {
  // The numbers of the keys met so far, to find two names that lead to one key and to count the
  // keys at the end.
  std::set<int> seen;
  for (const Key& key : kKeys) {
    const auto pc = hostkit::KeyNamed(key.name);
    // Fatal, because the lines below dereference `pc`.
    ASSERT_TRUE(pc.has_value()) << key.name;
    // The way back from key to name must give the same spelling, so a name that is merely accepted
    // as an alias would fail.
    EXPECT_EQ(hostkit::KeyName(*pc), key.name);
    // `second` is false when the number was in the set already. Without this check, two rows for
    // one key would show up only as a wrong total.
    EXPECT_TRUE(seen.insert(static_cast<int>(*pc)).second) << key.name << " twice";
    // Whole vectors are compared, so order and length count: Print Screen must give E0 2A E0 37,
    // and leaving out the fake Shift's E0 2A fails.
    EXPECT_EQ(hostkit::ScanCodes(*pc, true), key.press) << key.name;
    // Print Screen's release undoes its press in reverse, E0 B7 before E0 AA, so these bytes can't
    // be had by setting bit 7 along the press list.
    EXPECT_EQ(hostkit::ScanCodes(*pc, false), key.release) << key.name;
  }
  // And no key the table above leaves out.
  EXPECT_EQ(seen.size(), static_cast<size_t>(hostkit::kPcKeyCount));
  // A different case is a different name: "Escape" is in the table, "escape" is not.
  EXPECT_FALSE(hostkit::KeyNamed("escape"));  // the names are exact
  EXPECT_FALSE(hostkit::KeyNamed("Lang1"));
}

// The page can ask by the browser's name or by a number it got from KeyNumber. Both ways must end
// at the same bytes.
TEST(PcKeys, TheWebPageSendsEveryKeysCodesByItsBrowserName) {
  for (const Key& key : kKeys) {
    EXPECT_EQ(web::ScanCodes(key.name, true), key.press) << key.name;
    EXPECT_EQ(web::ScanCodes(key.name, false), key.release) << key.name;
    // A number of the web page's own interface. It is tested by its range and by the bytes it
    // gives, and is not compared with hostkit's.
    const int number = web::KeyNumber(key.name);
    // With the next check this pins the range to 0 up to KeyCount() - 1. Both are fatal, so a bad
    // number is not used for the lookup below.
    ASSERT_GE(number, 0) << key.name;
    ASSERT_LT(number, web::KeyCount()) << key.name;
    // Looks the press up again by number, which catches a number that is in range but belongs to
    // another key.
    EXPECT_EQ(web::ScanCodes(number, true), key.press) << key.name;
  }
  EXPECT_TRUE(web::ScanCodes("Lang1", true).empty());  // the PC keyboard has no such key
  // -1 is the answer for an unknown name, outside the range that real keys use.
  EXPECT_EQ(web::KeyNumber("Lang1"), -1);
  // A caller may pass KeyNumber's -1 straight on without testing it: the result is an empty list,
  // the same as for the unknown name.
  EXPECT_TRUE(web::ScanCodes(-1, true).empty());
  // KeyCount() is the first number past the last key, where a bounds check that is off by one
  // would show.
  EXPECT_TRUE(web::ScanCodes(web::KeyCount(), true).empty());
}

// Starts from SDL's scan codes, which name the key's place and not the letter printed on it. The
// mapping need not be one to one: SDL's NONUSHASH and BACKSLASH both give 2B, which is why the
// first is checked apart from the table.
TEST(PcKeys, TheWindowSendsEveryKeysCodesBySdlsScanCode) {
  for (const Key& key : kKeys) {
    // SDL's own name for the key goes into the message, since the scan code alone would print as a
    // bare number.
    EXPECT_EQ(window::ScanCodes(key.sdl, true), key.press) << SDL_GetScancodeName(key.sdl);
    // For Pause this expects an empty list, the same answer a key without a mapping gives; the
    // press above is what tells the two apart.
    EXPECT_EQ(window::ScanCodes(key.sdl, false), key.release) << SDL_GetScancodeName(key.sdl);
  }
  // The key left of Enter on a keyboard with 102 keys is the backslash key.
  EXPECT_EQ(window::ScanCodes(SDL_SCANCODE_NONUSHASH, true), (Codes{0x2B}));
  // Keys the PC keyboard lacks send nothing.
  for (const SDL_Scancode none : {SDL_SCANCODE_F13, SDL_SCANCODE_MUTE, SDL_SCANCODE_UNKNOWN}) {
    // One function key past F12, one media key and SDL's value for an unknown key stand for the
    // scan codes without a PC key.
    EXPECT_TRUE(window::ScanCodes(none, true).empty()) << SDL_GetScancodeName(none);
    // The release has to be empty as well, or the PC would see a key let go that was never
    // pressed.
    EXPECT_TRUE(window::ScanCodes(none, false).empty()) << SDL_GetScancodeName(none);
  }
}

}  // namespace
