#include "hosts/terminal/keys.h"

#include <string_view>

#include "hosts/common/pc_keys.h"
#include "platform/machine.h"

namespace terminal {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kCtrlZ = 0x1A;
using hostkit::PcKey;

// The tap of the PC's `key`.
KeyAction Tap(PcKey key, bool shift = false) {
  const hostkit::SetOneCode code = hostkit::MakeCode(key);
  return {KeyAction::Kind::kTap, code.make, code.extended, shift};
}

const uint8_t kEscScanCode = hostkit::MakeCode(PcKey::kEscape).make;

// The US keyboard's character keys, the character of each unshifted and
// shifted.
struct Character {
  char plain;
  char shifted;
  PcKey key;
};
constexpr Character kCharacters[] = {
    {'1', '!', PcKey::kDigit1},      {'2', '@', PcKey::kDigit2},
    {'3', '#', PcKey::kDigit3},      {'4', '$', PcKey::kDigit4},
    {'5', '%', PcKey::kDigit5},      {'6', '^', PcKey::kDigit6},
    {'7', '&', PcKey::kDigit7},      {'8', '*', PcKey::kDigit8},
    {'9', '(', PcKey::kDigit9},      {'0', ')', PcKey::kDigit0},
    {'-', '_', PcKey::kMinus},       {'=', '+', PcKey::kEqual},
    {'q', 'Q', PcKey::kKeyQ},        {'w', 'W', PcKey::kKeyW},
    {'e', 'E', PcKey::kKeyE},        {'r', 'R', PcKey::kKeyR},
    {'t', 'T', PcKey::kKeyT},        {'y', 'Y', PcKey::kKeyY},
    {'u', 'U', PcKey::kKeyU},        {'i', 'I', PcKey::kKeyI},
    {'o', 'O', PcKey::kKeyO},        {'p', 'P', PcKey::kKeyP},
    {'[', '{', PcKey::kBracketLeft}, {']', '}', PcKey::kBracketRight},
    {'a', 'A', PcKey::kKeyA},        {'s', 'S', PcKey::kKeyS},
    {'d', 'D', PcKey::kKeyD},        {'f', 'F', PcKey::kKeyF},
    {'g', 'G', PcKey::kKeyG},        {'h', 'H', PcKey::kKeyH},
    {'j', 'J', PcKey::kKeyJ},        {'k', 'K', PcKey::kKeyK},
    {'l', 'L', PcKey::kKeyL},        {';', ':', PcKey::kSemicolon},
    {'\'', '"', PcKey::kQuote},      {'`', '~', PcKey::kBackquote},
    {'\\', '|', PcKey::kBackslash},  {'z', 'Z', PcKey::kKeyZ},
    {'x', 'X', PcKey::kKeyX},        {'c', 'C', PcKey::kKeyC},
    {'v', 'V', PcKey::kKeyV},        {'b', 'B', PcKey::kKeyB},
    {'n', 'N', PcKey::kKeyN},        {'m', 'M', PcKey::kKeyM},
    {',', '<', PcKey::kComma},       {'.', '>', PcKey::kPeriod},
    {'/', '?', PcKey::kSlash},
};

// The E0h-prefixed keys and the function keys, as the legacy sequences'
// final bytes name them.
bool FinalKey(char final_byte, KeyAction& key) {
  switch (final_byte) {
    case 'A':
      key = Tap(PcKey::kArrowUp);
      return true;
    case 'B':
      key = Tap(PcKey::kArrowDown);
      return true;
    case 'C':
      key = Tap(PcKey::kArrowRight);
      return true;
    case 'D':
      key = Tap(PcKey::kArrowLeft);
      return true;
    case 'H':
      key = Tap(PcKey::kHome);
      return true;
    case 'F':
      key = Tap(PcKey::kEnd);
      return true;
    case 'P':
      key = Tap(PcKey::kF1);
      return true;
    case 'Q':
      key = Tap(PcKey::kF2);
      return true;
    case 'R':
      key = Tap(PcKey::kF3);
      return true;
    case 'S':
      key = Tap(PcKey::kF4);
      return true;
    default:
      return false;
  }
}

// The keys of "CSI number ~".
bool TildeKey(int number, KeyAction& key) {
  struct Tilde {
    int number;
    PcKey key;
  };
  static constexpr Tilde kTildes[] = {
      {1, PcKey::kHome}, {7, PcKey::kHome}, {2, PcKey::kInsert}, {3, PcKey::kDelete},
      {4, PcKey::kEnd},  {8, PcKey::kEnd},  {5, PcKey::kPageUp}, {6, PcKey::kPageDown},
      {11, PcKey::kF1},  {12, PcKey::kF2},  {13, PcKey::kF3},    {14, PcKey::kF4},
      {15, PcKey::kF5},  {17, PcKey::kF6},  {18, PcKey::kF7},    {19, PcKey::kF8},
      {20, PcKey::kF9},  {21, PcKey::kF10}, {23, PcKey::kF11},   {24, PcKey::kF12},
  };
  for (const Tilde& tilde : kTildes) {
    if (tilde.number == number) {
      key = Tap(tilde.key);
      return true;
    }
  }
  return false;
}

// The parameters of a control sequence: ';' separates them, ':' their
// parts; a missing number is 0.
std::vector<std::vector<int>> Parameters(const std::string& text) {
  std::vector<std::vector<int>> params(1, std::vector<int>(1, 0));
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      int& value = params.back().back();
      if (value < 1'000'000)
        value = value * 10 + (c - '0');
    } else if (c == ';') {
      params.emplace_back(1, 0);
    } else if (c == ':') {
      params.back().push_back(0);
    }
  }
  return params;
}

int Part(const std::vector<std::vector<int>>& params, size_t index, size_t part, int missing) {
  if (index >= params.size() || part >= params[index].size() || params[index][part] == 0)
    return missing;
  return params[index][part];
}

// A key of a legacy sequence, turned into the press, repeat or release its
// kitty event type (the second part of the modifiers) says.
void WithEvent(KeyAction key, const std::vector<std::vector<int>>& params,
               std::vector<KeyAction>& out) {
  if (params.size() > 1 && params[1].size() > 1) {
    const int event = Part(params, 1, 1, 1);
    key.kind = event == 3 ? KeyAction::Kind::kRelease : KeyAction::Kind::kPress;
  }
  out.push_back(key);
}

}  // namespace

bool CharacterKey(uint8_t character, KeyAction& key) {
  key = {};
  switch (character) {
    case ' ':
      key = Tap(PcKey::kSpace);
      return true;
    case '\r':
    case '\n':
      key = Tap(PcKey::kEnter);
      return true;
    case '\t':
      key = Tap(PcKey::kTab);
      return true;
    case 0x7F:
    case 0x08:
      key = Tap(PcKey::kBackspace);
      return true;
    default:
      break;
  }
  for (const Character& k : kCharacters) {
    if (static_cast<uint8_t>(k.plain) == character ||
        static_cast<uint8_t>(k.shifted) == character) {
      key = Tap(k.key, static_cast<uint8_t>(k.shifted) == character);
      return true;
    }
  }
  return false;
}

void KeyDecoder::Feed(const char* data, size_t size, int64_t now_ns, std::vector<KeyAction>& out) {
  Expire(now_ns, out);
  now_ns_ = now_ns;
  for (size_t i = 0; i < size; ++i)
    Byte(static_cast<uint8_t>(data[i]), out);
}

void KeyDecoder::Expire(int64_t now_ns, std::vector<KeyAction>& out) {
  if (pending_.empty() || now_ns < esc_at_ + EscWait())
    return;
  // A lone ESC is the Esc key; an unfinished sequence is dropped.
  if (pending_ == "\x1B")
    out.push_back({KeyAction::Kind::kTap, kEscScanCode});
  pending_.clear();
  in_string_ = false;
}

// Inside a control string: bytes kept up to a bound, the rest only looked
// at for the end. An ESC not followed by '\\' breaks the string off and
// starts a sequence of its own.
void KeyDecoder::StringByte(uint8_t byte, std::vector<KeyAction>& out) {
  constexpr size_t kKept = 64;
  if (string_escape_) {
    string_escape_ = false;
    if (byte == '\\') {
      StringEnd();
      return;
    }
    in_string_ = false;
    StartEscape();
    Byte(byte, out);
    return;
  }
  if (byte == kEsc) {
    string_escape_ = true;
    return;
  }
  if (byte == 0x07) {  // BEL, which ends an OSC string too
    StringEnd();
    return;
  }
  if (pending_.size() < kKept)
    pending_.push_back(static_cast<char>(byte));
}

// The kitty graphics protocol's answer to the query: ESC _ G i=31 ; OK ST.
// The answer to the palette query: ESC ] 4 ; 255 ; rgb:... ST (or BEL),
// which only a terminal with 256 colours gives.
void KeyDecoder::StringEnd() {
  const std::string_view body = std::string_view(pending_).substr(2);
  if (pending_[1] == '_' && body.rfind("Gi=31", 0) == 0) {
    const size_t semicolon = body.find(';');
    if (semicolon != std::string_view::npos && body.substr(semicolon + 1) == "OK")
      answers_.kitty_graphics = true;
  }
  if (pending_[1] == ']' && body.rfind("4;255;rgb:", 0) == 0)
    answers_.colour_255 = true;
  pending_.clear();
  in_string_ = false;
}

void KeyDecoder::Byte(uint8_t byte, std::vector<KeyAction>& out) {
  if (in_string_) {
    StringByte(byte, out);
    return;
  }
  if (pending_.empty()) {
    KeyAction key;
    if (byte == kEsc)
      StartEscape();
    else if (byte == kCtrlC)
      out.push_back({KeyAction::Kind::kBreak});
    else if (byte == kCtrlZ)
      out.push_back({KeyAction::Kind::kSuspend});
    else if (CharacterKey(byte, key))
      out.push_back(key);
    return;
  }
  if (pending_.size() == 1) {
    if (byte == '[' || byte == 'O') {
      pending_.push_back(static_cast<char>(byte));
      return;
    }
    if (byte == '_' || byte == 'P' || byte == ']') {
      // APC, DCS, OSC: a control string, never a key.
      pending_.push_back(static_cast<char>(byte));
      in_string_ = true;
      string_escape_ = false;
      return;
    }
    pending_.clear();
    if (byte == kEsc) {
      // Esc, then the start of something else.
      out.push_back({KeyAction::Kind::kTap, kEscScanCode});
      StartEscape();
      return;
    }
    // Alt with a character: the character's key.
    Byte(byte, out);
    return;
  }
  if (byte == kEsc) {
    // A sequence broken off by a new one.
    StartEscape();
    return;
  }
  pending_.push_back(static_cast<char>(byte));
  if (pending_ == "\x1B[[")
    return;  // the Linux console's function keys: ESC [ [ A to ESC [ [ E
  const bool ss3 = pending_[1] == 'O';
  if ((ss3 || (byte >= 0x40 && byte <= 0x7E)) && pending_.size() > 2) {
    Sequence(out);
    pending_.clear();
  } else if (pending_.size() > 64) {
    pending_.clear();  // nothing a keyboard sends
  }
}

void KeyDecoder::Sequence(std::vector<KeyAction>& out) {
  const char final_byte = pending_.back();
  KeyAction key;
  if (pending_[1] == 'O') {
    if (FinalKey(final_byte, key))
      out.push_back(key);
    return;
  }
  std::string body = pending_.substr(2, pending_.size() - 3);
  if (body == "[") {
    // The Linux console's F1-F5.
    static constexpr PcKey kConsoleKeys[] = {PcKey::kF1, PcKey::kF2, PcKey::kF3, PcKey::kF4,
                                             PcKey::kF5};
    if (final_byte >= 'A' && final_byte <= 'E')
      out.push_back(Tap(kConsoleKeys[final_byte - 'A']));
    return;
  }
  const char marker = body.empty() ? '\0' : body[0];
  if (marker == '?' || marker == '>' || marker == '<' || marker == '=') {
    // The terminal's answers to the queries at start.
    if (marker == '?' && final_byte == 'u')
      answers_.kitty_keyboard = true;
    if (marker == '?' && final_byte == 'c') {
      answers_.attributes = true;
      for (const auto& attribute : Parameters(body.substr(1))) {
        if (attribute.front() == 4)
          answers_.sixel = true;
      }
    }
    return;
  }
  const auto params = Parameters(body);
  if (final_byte == 't') {
    // The sizes asked of it: a cell (6), the text area (4), in pixels.
    const int height = Part(params, 1, 0, 0);
    const int width = Part(params, 2, 0, 0);
    if (Part(params, 0, 0, 0) == 6) {
      answers_.cell_width = width;
      answers_.cell_height = height;
    } else if (Part(params, 0, 0, 0) == 4) {
      answers_.text_width = width;
      answers_.text_height = height;
    }
    return;
  }
  if (final_byte == 'u') {
    Kitty(params, out);
    return;
  }
  if (final_byte == '~') {
    if (TildeKey(Part(params, 0, 0, 0), key))
      WithEvent(key, params, out);
    return;
  }
  // "CSI R" is also the answer to a cursor position query: no key.
  if (final_byte != 'R' && FinalKey(final_byte, key))
    WithEvent(key, params, out);
}

void KeyDecoder::Kitty(const std::vector<std::vector<int>>& params, std::vector<KeyAction>& out) {
  const int code = Part(params, 0, 0, 0);
  const int modifiers = Part(params, 1, 0, 1) - 1;
  const int event = Part(params, 1, 1, 1);
  constexpr int kCtrl = 4;
  constexpr int kOtherModifiers = 2 | 8 | 16 | 32;  // Alt, Super, Hyper, Meta
  if ((modifiers & kCtrl) != 0 && (modifiers & kOtherModifiers) == 0) {
    if (event == 1 && code == 'c')
      out.push_back({KeyAction::Kind::kBreak});
    else if (event == 1 && code == 'z')
      out.push_back({KeyAction::Kind::kSuspend});
    if (code == 'c' || code == 'z')
      return;
  }
  KeyAction key;
  if (code == kEsc)
    key = {KeyAction::Kind::kTap, kEscScanCode};
  else if (code > 0 && code < 0x80 && CharacterKey(static_cast<uint8_t>(code), key))
    key.shift = false;  // Shift is a key of its own here
  else
    return;  // a key the PC keyboard lacks
  key.kind = event == 3 ? KeyAction::Kind::kRelease : KeyAction::Kind::kPress;
  out.push_back(key);
}

void KeepWhatTheKeyboardTakes(std::vector<uint8_t>& codes, size_t buffer_room) {
  if (codes.empty())
    return;
  const uint8_t last = codes.back();
  size_t kept = 0;
  bool last_kept = false;
  for (size_t i = 0; i < codes.size() && buffer_room > 0; ++i) {
    if (!pc::TypesIntoBuffer(codes[i]))
      continue;
    codes[kept++] = codes[i];
    --buffer_room;
    last_kept = i + 1 == codes.size();
  }
  if (!last_kept)
    codes[kept++] = last;
  codes.resize(kept);
}

}  // namespace terminal
