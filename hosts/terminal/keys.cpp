#include "hosts/terminal/keys.h"

#include <cstring>
#include <string_view>

#include "platform/machine.h"

namespace terminal {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kEscScanCode = 0x01;

// Scan codes of the US keyboard's character keys, row by row, unshifted
// and shifted.
struct KeyRow {
  uint8_t first_code;
  const char* plain;
  const char* shifted;
};
constexpr KeyRow kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

// The E0h-prefixed keys and the function keys, as the legacy sequences'
// final bytes name them.
bool FinalKey(char final_byte, KeyAction& key) {
  switch (final_byte) {
    case 'A':
      key = {KeyAction::Kind::kTap, 0x48, true};  // Up
      return true;
    case 'B':
      key = {KeyAction::Kind::kTap, 0x50, true};  // Down
      return true;
    case 'C':
      key = {KeyAction::Kind::kTap, 0x4D, true};  // Right
      return true;
    case 'D':
      key = {KeyAction::Kind::kTap, 0x4B, true};  // Left
      return true;
    case 'H':
      key = {KeyAction::Kind::kTap, 0x47, true};  // Home
      return true;
    case 'F':
      key = {KeyAction::Kind::kTap, 0x4F, true};  // End
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      key = {KeyAction::Kind::kTap, static_cast<uint8_t>(0x3B + (final_byte - 'P'))};  // F1-F4
      return true;
    default:
      return false;
  }
}

// The keys of "CSI number ~".
bool TildeKey(int number, KeyAction& key) {
  switch (number) {
    case 1:
    case 7:
      key = {KeyAction::Kind::kTap, 0x47, true};  // Home
      return true;
    case 2:
      key = {KeyAction::Kind::kTap, 0x52, true};  // Insert
      return true;
    case 3:
      key = {KeyAction::Kind::kTap, 0x53, true};  // Delete
      return true;
    case 4:
    case 8:
      key = {KeyAction::Kind::kTap, 0x4F, true};  // End
      return true;
    case 5:
      key = {KeyAction::Kind::kTap, 0x49, true};  // Page Up
      return true;
    case 6:
      key = {KeyAction::Kind::kTap, 0x51, true};  // Page Down
      return true;
    case 23:
      key = {KeyAction::Kind::kTap, 0x57};  // F11
      return true;
    case 24:
      key = {KeyAction::Kind::kTap, 0x58};  // F12
      return true;
    default:
      break;
  }
  if (number >= 11 && number <= 15) {  // F1-F5
    key = {KeyAction::Kind::kTap, static_cast<uint8_t>(0x3B + number - 11)};
    return true;
  }
  if (number >= 17 && number <= 21) {  // F6-F10
    key = {KeyAction::Kind::kTap, static_cast<uint8_t>(0x40 + number - 17)};
    return true;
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
      key.code = 0x39;
      return true;
    case '\r':
    case '\n':
      key.code = 0x1C;
      return true;
    case '\t':
      key.code = 0x0F;
      return true;
    case 0x7F:
    case 0x08:
      key.code = 0x0E;
      return true;
    default:
      break;
  }
  if (character == 0)
    return false;
  for (const KeyRow& row : kRows) {
    for (bool shifted : {false, true}) {
      const char* keys = shifted ? row.shifted : row.plain;
      const char* at = std::strchr(keys, static_cast<char>(character));
      if (at != nullptr) {
        key.code = static_cast<uint8_t>(row.first_code + (at - keys));
        key.shift = shifted;
        return true;
      }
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
  if (pending_.empty() || now_ns < esc_at_ + kEscWaitNs)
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
    if (final_byte >= 'A' && final_byte <= 'E')
      out.push_back({KeyAction::Kind::kTap, static_cast<uint8_t>(0x3B + (final_byte - 'A'))});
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
