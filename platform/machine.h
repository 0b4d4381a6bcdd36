// machine.h -- the emulated PC behind pc.h, as hosts and tests drive it.
//
// A Machine runs one program once, on the caller's thread, in virtual time.
// Its timeline depends only on its configuration and on what hosts send it
// at given virtual times: the same inputs give the same run, byte for byte.
// Hosts that show the run in real time pace that timeline from their
// callbacks; they never change it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"
#include "platform/pc.h"
#include "platform/timing.h"

namespace pc {

using timing::Nanoseconds;

// The answer of the display-combination service.
struct DisplayAnswer {
  bool supported = true;  // false: the BIOS does not know the service
  uint8_t active = 0x08;
  uint8_t alternate = 0x00;
};

struct KeyEvent {
  Nanoseconds at;
  uint8_t code;  // a scan code as the keyboard sends it (press, or release with bit 7)
};

// What became of one write to standard output.
struct WriteOutcome {
  enum class Kind { kOk, kOsError, kCritical };
  Kind kind = Kind::kOk;
  uint8_t code = 0;  // the OS error code, or the critical device error code
  // On a failure: how many of the bytes reached the device before it.
  size_t written = 0;
};

// Makes the `line`-th write to standard output (counted from 1) fail.
struct OutputFault {
  int line = 0;
  WriteOutcome failure;
};

// Where standard output goes.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all `size` bytes or reports why not.
  virtual WriteOutcome Write(const uint8_t* data, size_t size) = 0;
};

// Standard output kept in memory, for tests and recordings.
class BufferSink final : public OutputSink {
 public:
  WriteOutcome Write(const uint8_t* data, size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return {};
  }
  std::string bytes;
};

// Writes all `size` bytes to `fd`: again after a partial write or an
// interrupted call, and, where the descriptor is non-blocking and cannot
// take more just now (EAGAIN), once poll(2) says it can, as a blocking
// write would have waited. 0, or the error number of the failure;
// `written`, where given, is set to how many bytes went out.
int WriteAll(int fd, const void* data, size_t size, size_t* written = nullptr);

// Standard output on a file descriptor: one write(2) call a line, through
// WriteAll, every failure an OS error. The caller ignores SIGPIPE, so a
// reader that has gone is the error EPIPE.
class FdSink final : public OutputSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  WriteOutcome Write(const uint8_t* data, size_t size) override;

 private:
  int fd_;
};

// One line per event: "<virtual microseconds> <event> <fields>".
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Line(std::string_view line) = 0;
};

class StringTrace final : public TraceSink {
 public:
  void Line(std::string_view line) override {
    text.append(line);
    text.push_back('\n');
  }
  std::string text;
};

class Machine;

// A host is told of the moments it may act on: each retrace (the moment a
// monitor takes up a new frame), each mode set, and the virtual times it
// asked to be woken at. From these callbacks it may send keys and breaks
// and ask for the next wake-up; it must not call the program's services.
class Host {
 public:
  virtual ~Host() = default;
  virtual void OnRetrace(Machine& /*machine*/) {}
  virtual void OnModeSet(Machine& /*machine*/) {}
  virtual void OnWake(Machine& /*machine*/) {}
};

struct MachineConfig {
  DisplayAnswer display;
  std::vector<KeyEvent> keys;       // sent at their virtual times
  std::vector<Nanoseconds> breaks;  // console breaks at these virtual times
  std::vector<OutputFault> output_faults;
  // Port 60h before any key is sent: Enter's release, the key that started
  // the program from the prompt.
  uint8_t initial_scan_code = 0x9C;
  // Standard output is DOS's console: what reaches it is also written on
  // the screen through the BIOS teletype. False: as if it were redirected
  // to a file, the bytes go to the sink alone and the screen is left as it
  // is.
  bool stdout_on_console = true;
  // A run still going at this virtual time is stopped (a safety net for
  // tests; the show ends long before).
  Nanoseconds time_limit = 600'000'000'000;
};

struct RunResult {
  enum class End { kExit, kReturned, kTimeLimit };
  End end = End::kExit;
  uint8_t status = 0;
  Nanoseconds end_time = 0;
};

// The command the program is started with at DOS's prompt (the machine's
// screen at start shows it): afterwards the template of DOS's line editor.
inline constexpr std::string_view kStartCommand = "FAREWELL";

// The two display modes the machine knows.
inline constexpr uint8_t kModeText = 0x03;
inline constexpr uint8_t kModeGraphics = 0x13;

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;
inline constexpr size_t kVideoWindowBytes = 65536;

using Rgb6 = std::array<uint8_t, 3>;  // red, green, blue, 0..63

// The BIOS keyboard buffer holds this many keys (16 words, one always left
// free so that a full buffer differs from an empty one); the keyboard
// controller holds one code, the last it was sent (port 60h).
inline constexpr size_t kTypeAheadKeys = 15;
// Whether the BIOS types a code into its buffer: a press of a key that is
// not a shift or lock key.
bool TypesIntoBuffer(uint8_t code);

// The 8x8 code page 437 font the BIOS draws with in mode 13h: glyph c is
// bytes 8c..8c+7, top row first, bit 7 the left pixel.
extern const uint8_t kFont8x8[256 * 8];
// The VGA's 8x16 code page 437 font of text mode, laid out alike: glyph c
// is bytes 16c..16c+15.
extern const uint8_t kFont8x16[256 * 16];

class Machine {
 public:
  Machine(MachineConfig config, OutputSink& out, TraceSink* trace = nullptr, Host* host = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Runs `program` from its first instruction until it exits (or returns,
  // or reaches the time limit). A machine runs one program once. Only an
  // exit brings back DOS's prompt: a program that returns (a fragment a
  // test runs) leaves the screen as it was.
  RunResult Run(void (*program)());

  // --- For hosts, from their callbacks.
  Nanoseconds now() const { return reads_.now; }
  void SendKey(uint8_t code);  // the keyboard sends `code` now
  void SendBreak();            // Ctrl-Break now
  void WakeAt(Nanoseconds at);

  // --- What a monitor, a test or a recorder sees.
  uint8_t mode() const { return mode_; }
  const std::array<uint8_t, kVideoWindowBytes>& video() const { return video_; }
  const std::array<Rgb6, 256>& dac() const { return dac_; }
  // Counts the writes to what the monitor shows (video memory, the DAC,
  // the text screen, the mode). While it stays the same, so does the
  // screen; a write may also leave the screen as it was.
  uint64_t screen_writes() const { return screen_writes_; }
  // Text screen of mode 3: character in the low byte, attribute in the high.
  const std::array<uint16_t, kTextColumns * kTextRows>& text() const { return text_; }
  uint8_t cursor_row(uint8_t page = 0) const { return cursor_[page & 7][0]; }
  uint8_t cursor_column(uint8_t page = 0) const { return cursor_[page & 7][1]; }
  InterruptRoutine vector(uint8_t number) const { return vectors_[number]; }
  bool IsMachineRoutine(InterruptRoutine routine) const;
  InterruptRoutine machine_routine(uint8_t number) const;
  bool interrupts_enabled() const { return interrupts_enabled_; }
  uint8_t scan_code() const { return reads_.keyboard_data; }
  // The virtual time of the last read of port 60h that reached the
  // machine's service (-1 before the first). Reads between two
  // events are served without it, so a program that keeps polling the
  // keyboard is seen here at least once between any two retrace edges.
  Nanoseconds keyboard_read_at() const { return keyboard_read_at_; }
  // The keys waiting in the BIOS keyboard buffer when the program ended
  // (the program takes none), as their scan codes and with the characters
  // they typed: what DOS's line editor then reads at the prompt
  // (console.cpp).
  const std::vector<uint8_t>& type_ahead() const { return type_ahead_; }
  const std::vector<TypedKey>& typed_keys() const { return typed_keys_; }
  // Calls of the machine's own occupant of vector 1Ch.
  int64_t machine_tick_calls() const { return machine_tick_calls_; }
  // Timer ticks handed to vector 1Ch, and those lost because an earlier one
  // was still held while interrupts were disabled.
  int64_t ticks_delivered() const { return ticks_delivered_; }
  int64_t ticks_lost() const { return ticks_lost_; }
  int64_t frames() const { return retrace_index_; }
  bool in_retrace() const { return in_retrace_; }

  // --- The services behind pc.h.
  InterruptRoutine GetVector(uint8_t number);
  void SetVector(uint8_t number, InterruptRoutine routine);
  void SetInterruptFlag(bool enabled);
  void SetMode(uint8_t mode);
  DisplayCombination ReadDisplayCombination();
  void SetCursor(uint8_t page, uint8_t row, uint8_t column);
  void WriteString(uint8_t write_mode, uint8_t page, uint8_t colour, uint8_t row, uint8_t column,
                   const uint8_t* text, uint16_t length);
  void PortOut(uint16_t port, uint8_t value);
  uint8_t PortIn(uint16_t port) {
    uint8_t value;
    if (port == kInputStatusPort) {
      value = reads_.input_status;
    } else if (port == kKeyboardDataPort) {
      value = reads_.keyboard_data;
      keyboard_read_at_ = reads_.now;
    } else {
      value = 0xFF;
    }
    Advance(timing::kPortReadNs);
    return value;
  }
  void PokeVideo(uint16_t offset, uint8_t value) {
    video_[offset] = value;
    ++screen_writes_;
    Advance(timing::kVideoByteNs);
  }
  void PokeVideoWord(uint16_t offset, uint16_t value) {
    video_[offset] = static_cast<uint8_t>(value);
    video_[static_cast<uint16_t>(offset + 1)] = static_cast<uint8_t>(value >> 8);
    ++screen_writes_;
    Advance(timing::kVideoWordNs);
  }
  uint16_t WriteStdout(const uint8_t* data, uint16_t length);
  // Ends the program; the command interpreter then puts its prompt on the
  // console after CR LF, and DOS's line editor reads the keys left waiting
  // (console.cpp).
  [[noreturn]] void Exit(uint8_t status);

  // Routines of the machine's own, the occupants of the vectors at start.
  void MachineTickRoutine() { ++machine_tick_calls_; }

 private:
  void Advance(Nanoseconds cost) {
    reads_.now += cost;
    if (reads_.now >= next_event_)
      Service();
  }
  void Service();
  void DeliverInterrupts();
  void Reschedule();
  void Emit(std::string_view event);
  void EmitAt(Nanoseconds at, std::string_view event);
  void DrawGlyph(uint8_t row, uint8_t column, uint8_t character, uint8_t colour);

  // DOS's console (console.cpp): bytes as DOS writes them to the screen
  // (tabs expanded), each through the BIOS teletype, with a `console`
  // event; and the prompt after the program.
  void ConsoleWrite(const uint8_t* data, size_t size);
  void ConsoleWrite(std::string_view text);
  void ShowPrompt();
  void ReadWaitingKeys();
  void Teletype(uint8_t byte);
  void TeletypeLineFeed(uint8_t& row, uint8_t column);

  MachineConfig config_;
  OutputSink& out_;
  TraceSink* trace_;
  Host* host_;

  // The virtual time, and what the ports 3DAh and 60h read, where pc::PortIn
  // reads them without a call.
  detail::PortReadState reads_;
  Nanoseconds next_event_ = 0;

  // Display.
  uint8_t mode_ = kModeText;
  std::array<uint8_t, kVideoWindowBytes> video_{};
  std::array<uint16_t, kTextColumns * kTextRows> text_{};
  std::array<Rgb6, 256> dac_{};
  uint8_t dac_index_ = 0;
  uint8_t dac_component_ = 0;
  Rgb6 dac_latch_{};
  std::array<std::array<uint8_t, 2>, 8> cursor_{};
  int64_t retrace_index_ = 0;  // retraces begun so far
  bool in_retrace_ = false;    // reads_.input_status follows it
  Nanoseconds retrace_start_;
  Nanoseconds retrace_end_;

  // Timer.
  int64_t tick_index_ = 0;  // ticks fallen due so far
  Nanoseconds next_tick_;
  bool tick_pending_ = false;
  int64_t ticks_delivered_ = 0;
  int64_t ticks_lost_ = 0;
  int64_t machine_tick_calls_ = 0;

  // Keyboard and breaks. The last code sent is reads_.keyboard_data.
  BiosKeyboard keyboard_;
  std::vector<uint8_t> type_ahead_;
  std::vector<TypedKey> typed_keys_;
  std::vector<KeyEvent> keys_;  // sorted by time; next_key_ is the next to send
  size_t next_key_ = 0;
  std::vector<Nanoseconds> breaks_;
  size_t next_break_ = 0;
  int breaks_pending_ = 0;

  // CPU and DOS.
  std::array<InterruptRoutine, 256> vectors_{};
  bool interrupts_enabled_ = true;
  bool in_interrupt_ = false;
  int writes_ = 0;
  Nanoseconds wake_at_ = timing::kNever;
  Nanoseconds keyboard_read_at_ = -1;
  uint64_t screen_writes_ = 0;

  bool ran_ = false;
};

// The machine the program runs on right now (set while Machine::Run runs).
Machine& CurrentMachine();

}  // namespace pc
