// keys.h -- what the terminal's input bytes mean to the PC's keyboard.
//
// A terminal sends characters and escape sequences, not key presses. The
// decoder turns them into PC scan codes (set 1): a character or a legacy
// sequence is a tap (press now, release a little later), a kitty keyboard
// protocol event is a real press, repeat or release. A bare ESC byte not
// followed by the rest of a sequence within kEscWaitNs is the Esc key.
// Ctrl+C is the console break and Ctrl+Z the suspend key. The terminal's
// answers to the host's queries come the same way, and are taken note of.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace terminal {

struct KeyAction {
  enum class Kind {
    kTap,      // press now, release later
    kPress,    // the key went down (or repeats)
    kRelease,  // the key came up
    kBreak,    // Ctrl+C: the console break
    kSuspend,  // Ctrl+Z: stop the program for now
  };
  Kind kind = Kind::kTap;
  uint8_t code = 0;       // scan code of the key's press
  bool extended = false;  // sent after an E0h prefix (arrows, Insert, ...)
  bool shift = false;     // a tap typed with Shift held (capitals, symbols)

  bool operator==(const KeyAction&) const = default;
};

// What the terminal answered to the queries at start.
struct TerminalAnswers {
  bool kitty_keyboard = false;  // the kitty keyboard protocol's flags (CSI ? flags u)
  bool attributes = false;      // the primary device attributes (CSI ? ... c)
  bool sixel = false;           // 4, sixel graphics, among them
  bool kitty_graphics = false;  // the kitty graphics query (id 31) answered OK
  bool colour_255 = false;      // colour 255 of its palette told (OSC 4 ; 255 ; rgb:...)
  int cell_width = 0;           // a cell in pixels (CSI 6 ; height ; width t)
  int cell_height = 0;
  int text_width = 0;  // the text area in pixels (CSI 4 ; height ; width t)
  int text_height = 0;
};

class KeyDecoder {
 public:
  // How long a bare ESC waits for the rest of a sequence.
  static constexpr int64_t kEscWaitNs = 6'000'000;
  // How long it waits while the terminal's answers are still to come: a
  // late answer may reach the program split after its ESC.
  static constexpr int64_t kAnswerEscWaitNs = 150'000'000;

  // The answers to the queries are awaited until wall time `until_ns`, or
  // until the last of them (the primary device attributes) is in.
  void AwaitAnswersUntil(int64_t until_ns) { answers_until_ = until_ns; }

  // Takes bytes that arrived at wall time `now_ns`; appends the keys they
  // complete.
  void Feed(const char* data, size_t size, int64_t now_ns, std::vector<KeyAction>& out);
  // Settles a lone ESC whose wait is over by `now_ns`.
  void Expire(int64_t now_ns, std::vector<KeyAction>& out);
  // Wall time at which a pending ESC settles, or -1 when none waits.
  int64_t deadline() const { return pending_.empty() ? -1 : esc_at_ + EscWait(); }

  // Answers of the terminal seen so far. Control strings (APC, DCS, OSC)
  // are never keys.
  const TerminalAnswers& answers() const { return answers_; }
  bool kitty_reply_seen() const { return answers_.kitty_keyboard; }
  bool attributes_seen() const { return answers_.attributes; }

 private:
  int64_t EscWait() const {
    return !answers_.attributes && esc_at_ < answers_until_ ? kAnswerEscWaitNs : kEscWaitNs;
  }
  void StartEscape() {
    pending_.assign(1, '\x1B');
    esc_at_ = now_ns_;
  }
  void Byte(uint8_t byte, std::vector<KeyAction>& out);
  void Sequence(std::vector<KeyAction>& out);
  void Kitty(const std::vector<std::vector<int>>& params, std::vector<KeyAction>& out);
  void StringByte(uint8_t byte, std::vector<KeyAction>& out);
  void StringEnd();

  std::string pending_;  // an escape sequence begun but not complete
  int64_t esc_at_ = 0;   // when its ESC arrived
  int64_t answers_until_ = 0;
  int64_t now_ns_ = 0;  // arrival of the bytes being decoded
  // A control string (ESC _, ESC P or ESC ]) begun: its first bytes, kept
  // up to a bound, until ST (ESC \) or BEL ends it.
  bool in_string_ = false;
  bool string_escape_ = false;  // the last byte was an ESC within it
  TerminalAnswers answers_;
};

// The tap for one ASCII character typed on a US keyboard, if it has a key.
bool CharacterKey(uint8_t character, KeyAction& key);

// Scan codes that reach the PC's keyboard at one and the same moment leave
// only two traces: the BIOS types the presses into its buffer while it has
// room (`buffer_room` more keys), and port 60h holds the last code. Keeps
// just those codes, in order: the first presses that fit the buffer, then
// the last code. The machine ends in the same state as with all of them,
// and however much a terminal sends, no more than buffer_room + 1 codes go.
void KeepWhatTheKeyboardTakes(std::vector<uint8_t>& codes, size_t buffer_room);

}  // namespace terminal
