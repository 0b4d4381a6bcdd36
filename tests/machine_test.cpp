// The emulated PC on its own: ports, DAC, retrace, timer, keyboard, breaks
// and DOS output, driven by small programs of the tests' own.
#include "platform/machine.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/palettes.h"
#include "tests/harness.h"

namespace {

using pc::Nanoseconds;
using testing_support::Ms;

// State the small programs below leave for the test to look at.
std::vector<Nanoseconds> g_times;
std::vector<uint8_t> g_values;
int g_calls = 0;

void Reset() {
  g_times.clear();
  g_values.clear();
  g_calls = 0;
}

pc::RunResult RunProgram(pc::Machine& machine, void (*program)()) {
  Reset();
  return machine.Run(program);
}

TEST(Machine, DacTakesThreeDataWritesAndMovesToTheNextEntry) {
  pc::BufferSink out;
  pc::StringTrace trace;
  pc::Machine machine({}, out, &trace);
  RunProgram(
      machine, +[] {
        pc::SetMode(0x13);
        pc::PortOut(0x3C8, 5);
        for (int v : {1, 2, 3, 4, 5, 70})
          pc::PortOut(0x3C9, static_cast<uint8_t>(v));
        pc::PortOut(0x3C9, 9);  // half an entry: not in yet
        pc::Exit(0);
      });
  EXPECT_EQ(machine.dac()[5], (pc::Rgb6{1, 2, 3}));
  EXPECT_EQ(machine.dac()[6], (pc::Rgb6{4, 5, 70 & 63}));
  EXPECT_EQ(machine.dac()[7], pc::DefaultGraphicsPalette()[7]);
  const auto dac = testing_support::Events(trace.text, "dac");
  ASSERT_EQ(dac.size(), 2u);
  EXPECT_EQ(dac[0].fields, (std::vector<std::string>{"5", "1", "2", "3"}));
  EXPECT_EQ(dac[1].fields, (std::vector<std::string>{"6", "4", "5", "6"}));
}

TEST(Machine, ModeSetsClearTheScreenAndLoadTheirPalettes) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  RunProgram(
      machine, +[] {
        pc::SetMode(0x13);
        pc::PokeVideo(100, 7);
        pc::PokeVideoWord(0xFFFF, 0x0201);  // wraps within the window
        g_values.push_back(0);
        // Returns rather than exits: no prompt is drawn over the screen.
      });
  EXPECT_EQ(machine.mode(), 0x13);
  EXPECT_EQ(machine.video()[100], 7);
  EXPECT_EQ(machine.video()[0xFFFF], 1);
  EXPECT_EQ(machine.video()[0], 2);
  // Entry 50 of the default palette is a green.
  EXPECT_EQ(machine.dac()[50], (pc::Rgb6{0, 63, 31}));
  EXPECT_EQ(machine.dac()[15], (pc::Rgb6{63, 63, 63}));
  EXPECT_EQ(machine.dac()[255], (pc::Rgb6{0, 0, 0}));

  pc::Machine text_machine({}, out);
  RunProgram(
      text_machine, +[] {
        pc::SetMode(0x13);
        pc::PokeVideo(5, 5);
        pc::SetMode(0x03);
      });
  EXPECT_EQ(text_machine.mode(), 0x03);
  for (uint16_t cell : text_machine.text())
    ASSERT_EQ(cell, 0x0720);
  EXPECT_EQ(text_machine.cursor_row(), 0);
  EXPECT_EQ(text_machine.cursor_column(), 0);
  EXPECT_EQ(text_machine.dac()[7], (pc::Rgb6{42, 42, 42}));
  EXPECT_EQ(text_machine.dac()[20], (pc::Rgb6{42, 21, 0}));
}

// Reads the status port for `ms` and records every change of bit 3.
void WatchRetrace() {
  const pc::Nanoseconds until = Ms(100);
  bool last = false;
  while (pc::CurrentMachine().now() < until) {
    const bool on = (pc::PortIn(0x3DA) & 0x08) != 0;
    if (on != last)
      g_times.push_back(pc::CurrentMachine().now());
    last = on;
  }
  pc::Exit(0);
}

TEST(Machine, RetraceFlagIsSetFor64MicrosecondsOfEvery14msFrame) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  RunProgram(machine, WatchRetrace);
  ASSERT_GE(g_times.size(), 12u);
  for (size_t i = 0; i + 1 < g_times.size(); i += 2) {
    const Nanoseconds on_for = g_times[i + 1] - g_times[i];
    EXPECT_NEAR(static_cast<double>(on_for), 63'555, 1'000) << "retrace " << i / 2;
    if (i + 2 < g_times.size()) {
      EXPECT_NEAR(static_cast<double>(g_times[i + 2] - g_times[i]), 14'268'123, 1'000);
    }
  }
}

TEST(Machine, TimerTicksAt18Point2HzToTheTickVector) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  RunProgram(
      machine, +[] {
        while (pc::CurrentMachine().now() < Ms(1000))
          pc::PortIn(0x60);
        pc::Exit(0);
      });
  // 1 s / 54.925 ms: ticks 1..18.
  EXPECT_EQ(machine.machine_tick_calls(), 18);
  EXPECT_EQ(machine.ticks_delivered(), 18);
}

void CountTick(pc::InterruptRegisters& /*regs*/) {
  ++g_calls;
  g_times.push_back(pc::CurrentMachine().now());
}

TEST(Machine, TickDueWhileInterruptsAreOffArrivesRightAfterTheyAreOn) {
  pc::BufferSink out;
  pc::StringTrace trace;
  pc::Machine machine({}, out, &trace);
  RunProgram(
      machine, +[] {
        pc::SetVector(0x1C, CountTick);
        pc::DisableInterrupts();
        // Tick 1 falls due at 54.9 ms, tick 2 at 109.9 ms: only one is held.
        while (pc::CurrentMachine().now() < Ms(120))
          pc::PokeVideo(0, 0);
        g_values.push_back(static_cast<uint8_t>(g_calls));
        pc::EnableInterrupts();
        g_values.push_back(static_cast<uint8_t>(g_calls));
        pc::Exit(0);
      });
  ASSERT_EQ(g_values.size(), 2u);
  EXPECT_EQ(g_values[0], 0);
  EXPECT_EQ(g_values[1], 1);
  EXPECT_EQ(machine.ticks_lost(), 1);
  ASSERT_EQ(g_times.size(), 1u);
  EXPECT_GE(g_times[0], Ms(120));
  // The trace shows the tick after the sti.
  const auto events = testing_support::ParseTrace(trace.text);
  size_t sti = 0;
  size_t tick = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == "sti")
      sti = i;
    if (events[i].name == "tick")
      tick = i;
  }
  EXPECT_GT(tick, sti);
}

TEST(Machine, KeyboardPortHoldsTheLastCodeAndPressesGoToTheTypeAheadBuffer) {
  pc::MachineConfig config;
  config.keys = {{Ms(10), 0x1E}, {Ms(20), 0x9E}, {Ms(30), 0x2A}, {Ms(40), 0x01}};
  pc::BufferSink out;
  pc::Machine machine(config, out);
  EXPECT_EQ(machine.scan_code(), 0x9C);
  RunProgram(
      machine, +[] {
        for (int ms : {5, 15, 25, 35, 45}) {
          while (pc::CurrentMachine().now() < Ms(ms))
            pc::PortIn(0x3DA);
          g_values.push_back(pc::PortIn(0x60));
          g_values.push_back(pc::PortIn(0x60));  // reading takes nothing away
        }
        pc::Exit(0);
      });
  EXPECT_EQ(g_values,
            (std::vector<uint8_t>{0x9C, 0x9C, 0x1E, 0x1E, 0x9E, 0x9E, 0x2A, 0x2A, 0x01, 0x01}));
  // Releases and Shift do not type; 'A' and Esc do.
  EXPECT_EQ(machine.type_ahead(), (std::vector<uint8_t>{0x1E, 0x01}));
}

TEST(Machine, TypeAheadBufferKeepsFifteenKeys) {
  pc::MachineConfig config;
  for (int i = 0; i < 20; ++i)
    config.keys.push_back({Ms(1 + i), static_cast<uint8_t>(0x02 + i)});
  pc::BufferSink out;
  pc::Machine machine(config, out);
  RunProgram(
      machine, +[] {
        while (pc::CurrentMachine().now() < Ms(50))
          pc::PortIn(0x60);
        pc::Exit(0);
      });
  ASSERT_EQ(machine.type_ahead().size(), 15u);
  EXPECT_EQ(machine.type_ahead().front(), 0x02);
  EXPECT_EQ(machine.type_ahead().back(), 0x10);
}

// The BIOS's keyboard interrupt turns the codes the keyboard sends into the
// characters it types, with the shift state it keeps (a US keyboard).
TEST(Machine, TypedKeysCarryTheCharactersTheBiosMakesOfThem) {
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;
    std::string characters;  // '\0' for a key that types none
  };
  const Case cases[] = {
      {"letters, digits and punctuation", {0x1E, 0x0B, 0x33, 0x39, 0x2B, 0x29}, "a0, \\`"},
      {"with Shift held", {0x2A, 0x1E, 0x03, 0x28, 0xAA, 0x1E}, "A@\"a"},
      {"with the right Shift", {0x36, 0x10, 0xB6, 0x10}, "Qq"},
      {"Caps Lock: letters only, Shift undoes it", {0x3A, 0xBA, 0x1E, 0x02, 0x2A, 0x1E}, "A1a"},
      {"Caps Lock held repeats its press, toggles once", {0x3A, 0x3A, 0x3A, 0xBA, 0x1E}, "A"},
      {"Ctrl with letters and Enter",
       {0x1D, 0x2E, 0x1E, 0x1C, 0x9D, 0x2E},
       "\x03\x01\x0a"
       "c"},
      {"Enter, Esc, Backspace, Tab", {0x1C, 0x01, 0x0E, 0x0F}, "\x0d\x1b\x08\x09"},
      {"function keys and Alt type no character",
       {0x3B, 0x38, 0x1E, 0xB8, 0x57},
       std::string(3, '\0')},
      {"the keypad with Num Lock, as at start", {0x47, 0x4F, 0x53, 0x4A, 0x37}, "71.-*"},
      {"the keypad without Num Lock: cursor keys",
       {0x45, 0xC5, 0x48, 0x4E},
       std::string(1, '\0') + "+"},
      {"the grey keys after E0h",
       {0xE0, 0x48, 0xE0, 0x35, 0xE0, 0x1C},
       std::string(1, '\0') + "/\x0d"},
      {"the keyboard's own shift around a grey key",
       {0xE0, 0x2A, 0xE0, 0x52, 0xE0, 0xAA, 0x1E},
       std::string(1, '\0') + "a"},
  };
  for (const Case& c : cases) {
    pc::MachineConfig config;
    for (size_t i = 0; i < c.codes.size(); ++i)
      config.keys.push_back({Ms(1 + static_cast<double>(i)), c.codes[i]});
    pc::BufferSink out;
    pc::Machine machine(config, out);
    RunProgram(
        machine, +[] {
          while (pc::CurrentMachine().now() < Ms(50))
            pc::PortIn(0x60);
        });
    std::string typed;
    for (const pc::TypedKey& key : machine.typed_keys())
      typed.push_back(static_cast<char>(key.character));
    EXPECT_EQ(typed, c.characters) << c.name;
    ASSERT_EQ(machine.typed_keys().size(), machine.type_ahead().size()) << c.name;
    for (size_t i = 0; i < machine.type_ahead().size(); ++i)
      EXPECT_EQ(machine.typed_keys()[i].code, machine.type_ahead()[i]) << c.name;
  }
}

// At the prompt DOS's line editor reads the keys the program left waiting.
TEST(DosConsole, LineEditorAtThePromptReadsTheKeysLeftWaiting) {
  struct Case {
    const char* name;
    std::vector<uint8_t> codes;  // presses, one a millisecond
    std::vector<std::string> rows;
    int cursor_row;
    int cursor_column;
  };
  constexpr uint8_t a = 0x1E, b = 0x30, c = 0x2E, esc = 0x01, bs = 0x0E, enter = 0x1C, tab = 0x0F,
                    ctrl = 0x1D, f1 = 0x3B, f3 = 0x3D, left = 0x4B, right = 0x4D, del = 0x53;
  const Case cases[] = {
      {"characters echo", {a, b, c}, {"", "C:\\>abc"}, 1, 7},
      {"Backspace erases the last", {a, b, bs, c}, {"", "C:\\>ac"}, 1, 6},
      {"Backspace on an empty line does nothing", {bs, bs}, {"", "C:\\>"}, 1, 4},
      {"Esc cancels: a backslash, then the next row", {esc}, {"", "C:\\>\\"}, 2, 0},
      {"after Esc the line goes on below", {a, b, esc, c}, {"", "C:\\>ab\\", "c"}, 2, 1},
      {"Backspace after Esc stays on the new line", {a, esc, bs, b}, {"", "C:\\>a\\", "b"}, 2, 1},
      {"Enter on an empty line: a new prompt after an empty row",
       {enter},
       {"", "C:\\>", "", "C:\\>"},
       3,
       4},
      {"Enter after an erased line is Enter on an empty one",
       {a, bs, enter, b},
       {"", "C:\\>", "", "C:\\>b"},
       3,
       5},
      {"Enter on a line runs it: the echo stops", {a, enter, b, c}, {"", "C:\\>a"}, 1, 5},
      {"Esc then Enter", {esc, enter}, {"", "C:\\>\\", "", "", "C:\\>"}, 4, 4},
      {"a tab: blanks to the next stop", {tab, a}, {"", "C:\\>    a"}, 1, 9},
      {"Backspace erases a whole tab", {a, tab, bs, b}, {"", "C:\\>ab"}, 1, 6},
      {"a control character as ^ and its letter", {ctrl, a}, {"", "C:\\>^A"}, 1, 6},
      {"Backspace erases both", {ctrl, a, bs}, {"", "C:\\>"}, 1, 4},
      {"Ctrl+C: ^C and a new prompt", {a, ctrl, c}, {"", "C:\\>a^C", "", "C:\\>"}, 3, 4},
      {"F2, F5, Ins and the up arrow are passed over",
       {0x3C, 0x3F, 0xE0, 0x52, 0xE0, 0x48, a},
       {"", "C:\\>a"},
       1,
       5},
      // The template: the command the program was started with.
      {"F3 copies the template: the command again", {f3}, {"", "C:\\>FAREWELL"}, 1, 12},
      {"F1 and the right arrow copy one character each",
       {f1, f1, 0xE0, right},
       {"", "C:\\>FAR"},
       1,
       7},
      {"a typed character takes a template character's place",
       {a, f3},
       {"", "C:\\>aAREWELL"},
       1,
       12},
      {"Del skips a template character", {0xE0, del, f3}, {"", "C:\\>AREWELL"}, 1, 11},
      {"the left arrow erases, and the place goes back",
       {f1, f1, 0xE0, left, f3},
       {"", "C:\\>FAREWELL"},
       1,
       12},
      {"after Esc the template starts again", {f1, esc, f3}, {"", "C:\\>F\\", "FAREWELL"}, 2, 8},
      {"the keypad's 6 with Num Lock is a digit, not the right arrow",
       {right},
       {"", "C:\\>6"},
       1,
       5},
      {"the buffer's fifteen keys and no more",
       std::vector<uint8_t>(20, a),
       {"", "C:\\>aaaaaaaaaaaaaaa"},
       1,
       19},
  };
  for (const Case& k : cases) {
    pc::MachineConfig config;
    bool ctrl_held = false;
    double ms = 1;
    for (const uint8_t code : k.codes) {
      config.keys.push_back({Ms(ms++), code});
      // Ctrl is let go after the key it goes with.
      if (ctrl_held && code != 0xE0) {
        config.keys.push_back({Ms(ms++), static_cast<uint8_t>(ctrl | 0x80)});
        ctrl_held = false;
      }
      ctrl_held = ctrl_held || code == ctrl;
    }
    pc::BufferSink out;
    pc::Machine machine(config, out);
    RunProgram(
        machine, +[] {
          pc::SetMode(0x03);
          while (pc::CurrentMachine().now() < Ms(100))
            pc::PortIn(0x60);
          pc::Exit(0);
        });
    EXPECT_EQ(testing_support::TextRows(machine), k.rows) << k.name;
    EXPECT_EQ(machine.cursor_row(), k.cursor_row) << k.name;
    EXPECT_EQ(machine.cursor_column(), k.cursor_column) << k.name;
    EXPECT_EQ(out.bytes, "") << k.name << ": the echo is not the program's output";
  }
}

void CountBreak(pc::InterruptRegisters& /*regs*/) {
  g_times.push_back(pc::CurrentMachine().now());
  pc::Exit(255);
}

TEST(Machine, ConsoleBreakReachesTheBreakVectorBetweenCallsAndWaitsForSti) {
  pc::MachineConfig config;
  config.breaks = {Ms(10)};
  pc::BufferSink out;
  pc::Machine machine(config, out);
  const pc::RunResult result = RunProgram(
      machine, +[] {
        pc::SetVector(0x23, CountBreak);
        pc::DisableInterrupts();
        while (pc::CurrentMachine().now() < Ms(20))
          pc::PortIn(0x60);
        g_values.push_back(1);
        pc::EnableInterrupts();
        g_values.push_back(2);  // never reached
        pc::Exit(0);
      });
  EXPECT_EQ(result.end, pc::RunResult::End::kExit);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(g_values, (std::vector<uint8_t>{1}));
  ASSERT_EQ(g_times.size(), 1u);
  EXPECT_GE(g_times[0], Ms(20));
}

TEST(Machine, WithoutAHandlerOfItsOwnABreakEndsTheProgramWith255) {
  pc::MachineConfig config;
  config.breaks = {0};
  pc::BufferSink out;
  pc::Machine machine(config, out);
  const pc::RunResult result = RunProgram(
      machine, +[] {
        for (;;)
          pc::PortIn(0x60);
      });
  EXPECT_EQ(result.status, 255);
}

void RetryingCritical(pc::InterruptRegisters& regs) {
  g_values.push_back(static_cast<uint8_t>(regs.di));
  regs.al = pc::kCriticalRetry;
}
void IgnoringCritical(pc::InterruptRegisters& regs) {
  regs.al = pc::kCriticalIgnore;
}

TEST(Machine, CriticalErrorAsksTheCriticalErrorVector) {
  pc::MachineConfig config;
  config.output_faults = {{1, {pc::WriteOutcome::Kind::kCritical, 2}},
                          {2, {pc::WriteOutcome::Kind::kCritical, 9}},
                          {3, {pc::WriteOutcome::Kind::kCritical, 4}},
                          {4, {pc::WriteOutcome::Kind::kOsError, 28}}};
  pc::BufferSink out;
  pc::Machine machine(config, out);
  RunProgram(
      machine, +[] {
        const uint8_t a = 'a', b = 'b', c = 'c', d = 'd';
        g_values.push_back(static_cast<uint8_t>(pc::WriteStdout(&a, 1)));  // machine's own: fail
        pc::SetVector(0x24, RetryingCritical);
        g_values.push_back(static_cast<uint8_t>(pc::WriteStdout(&b, 1)));  // retried: written
        pc::SetVector(0x24, IgnoringCritical);
        g_values.push_back(static_cast<uint8_t>(pc::WriteStdout(&c, 1)));  // ignored: not written
        g_values.push_back(static_cast<uint8_t>(pc::WriteStdout(&d, 1)));  // OS error
        pc::Exit(0);
      });
  EXPECT_EQ(g_values, (std::vector<uint8_t>{83, 9, 0, 0, 28}));
  EXPECT_EQ(out.bytes, "b");
}

TEST(Machine, ExitHandsControlBackWithTheStatus) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  const pc::RunResult result = RunProgram(
      machine, +[] { pc::Exit(42); });
  EXPECT_EQ(result.end, pc::RunResult::End::kExit);
  EXPECT_EQ(result.status, 42);
  pc::Machine returning({}, out);
  EXPECT_EQ(RunProgram(
                returning, +[] {})
                .end,
            pc::RunResult::End::kReturned);
}

TEST(Machine, TimeLimitStopsARunThatNeverEnds) {
  pc::MachineConfig config;
  config.time_limit = Ms(50);
  pc::BufferSink out;
  pc::Machine machine(config, out);
  const pc::RunResult result = RunProgram(
      machine, +[] {
        for (;;)
          pc::PortIn(0x3DA);
      });
  EXPECT_EQ(result.end, pc::RunResult::End::kTimeLimit);
  EXPECT_GE(result.end_time, Ms(50));
}

TEST(Machine, HostKeysArriveAtTheVirtualTimeTheyAreSent) {
  testing_support::ProbeHost host;
  host.At(Ms(30), [](pc::Machine& m) { m.SendKey(0x01); });
  pc::BufferSink out;
  pc::Machine machine({}, out, nullptr, &host);
  host.Start(machine);
  RunProgram(
      machine, +[] {
        while (pc::PortIn(0x60) != 0x01) {
        }
        g_times.push_back(pc::CurrentMachine().now());
        pc::Exit(0);
      });
  ASSERT_EQ(g_times.size(), 1u);
  EXPECT_GE(g_times[0], Ms(30));
  EXPECT_LE(g_times[0], Ms(30) + 3'000);
}

// --- pc::PollPort against the loop of pc::PortIn it stands for.

// How a poll's `done` decides, one for each kind of poll the show makes and
// for the kinds the header allows besides.
enum class Until {
  kRetrace,  // the retrace bit is set
  kHold,     // more ticks than the limit, or Esc (the hold's two tests, in its order)
  kTicks,    // more ticks than the limit, whatever the port reads
  kCodes,    // the port reads codes[i] in the i-th poll
  kCalls,    // another port, where done is asked after each read: that many reads
};

struct PollCase {
  const char* name = "";
  uint16_t port = 0;
  Until until = Until::kRetrace;
  int limit = 0;              // kHold, kTicks: ticks; kCalls: reads
  int polls = 1;              // polls in a row, with nothing between them
  bool off_the_grid = false;  // a port write first: reads end 250 ns past whole microseconds
  std::vector<pc::KeyEvent> keys = {};
  std::vector<Nanoseconds> breaks = {};
  std::vector<Nanoseconds> host_escs = {};  // a host sends Esc at these times
  std::vector<uint8_t> codes = {};          // kCodes
};

// What done was asked about: the value read and the ticks the program had
// counted.
struct Asked {
  uint8_t value;
  int ticks;
  friend bool operator==(const Asked&, const Asked&) = default;
};

// What one run of a case shows.
struct PollOutcome {
  std::string trace;
  int calls = 0;  // calls of done
  // What done was asked about, in order, each run of the same question
  // once: a loop of PortIn asks it at every read, PollPort once a quiet
  // span, and both must ask the same questions in the same order.
  std::vector<Asked> asked;
  std::vector<std::pair<Nanoseconds, size_t>> ticks;  // each tick: the time, questions so far
  std::vector<Nanoseconds> poll_ends;                 // the clock after each poll
  pc::RunResult result;
};

const PollCase* g_case = nullptr;
bool g_with_poll_port = false;
PollOutcome* g_outcome = nullptr;
int g_ticks = 0;
uint8_t g_scan_code = 0;
size_t g_poll = 0;  // the poll under way, from 0

bool PollDone(uint8_t value) {
  PollOutcome& o = *g_outcome;
  ++o.calls;
  const Asked asked{value, g_ticks};
  if (o.asked.empty() || !(o.asked.back() == asked))
    o.asked.push_back(asked);
  switch (g_case->until) {
    case Until::kRetrace:
      return (value & pc::kRetraceBit) != 0;
    case Until::kHold:
      g_scan_code = value;
      if (g_ticks > g_case->limit)
        return true;
      if (g_scan_code == 0x01)
        return true;
      return false;
    case Until::kTicks:
      return g_ticks > g_case->limit;
    case Until::kCodes:
      return value == g_case->codes.at(g_poll);
    case Until::kCalls:
      return o.calls % g_case->limit == 0;
  }
  return true;
}

void MarkTick(pc::InterruptRegisters& /*regs*/) {
  ++g_ticks;
  g_outcome->ticks.emplace_back(pc::CurrentMachine().now(), g_outcome->asked.size());
}

void PollProgram() {
  pc::SetVector(pc::kTickVector, MarkTick);
  if (g_case->off_the_grid)
    pc::PortOut(0x80, 0);
  for (g_poll = 0; g_poll < static_cast<size_t>(g_case->polls); ++g_poll) {
    if (g_with_poll_port) {
      pc::PollPort(g_case->port, PollDone);
    } else {
      while (!PollDone(pc::PortIn(g_case->port))) {
      }
    }
    g_outcome->poll_ends.push_back(pc::CurrentMachine().now());
  }
  pc::Exit(0);
}

PollOutcome RunPollCase(const PollCase& c, bool with_poll_port) {
  PollOutcome outcome;
  g_case = &c;
  g_with_poll_port = with_poll_port;
  g_outcome = &outcome;
  g_ticks = 0;
  g_scan_code = 0;
  pc::MachineConfig config;
  config.keys = c.keys;
  config.breaks = c.breaks;
  testing_support::ProbeHost host;
  for (Nanoseconds at : c.host_escs)
    host.At(at, [](pc::Machine& m) { m.SendKey(0x01); });
  pc::BufferSink out;
  pc::StringTrace trace;
  pc::Machine machine(config, out, &trace, &host);
  host.Start(machine);
  outcome.result = machine.Run(PollProgram);
  outcome.trace = trace.text;
  g_outcome = nullptr;
  return outcome;
}

// Polls of 60h for the code each key sends, the keys on whole milliseconds
// (reads that start on the last quiet moment before an event), then for
// the Esc a host sends from its wake-up.
const PollCase kKeysOnWholeMilliseconds = {
    .name = "polls of 60h for each code, keys on whole milliseconds",
    .port = pc::kKeyboardDataPort,
    .until = Until::kCodes,
    .polls = 5,
    .keys = {{Ms(10), 0x1E}, {Ms(11), 0x9E}, {Ms(12), 0x01}, {Ms(13), 0x81}},
    .host_escs = {Ms(25)},
    .codes = {0x1E, 0x9E, 0x01, 0x81, 0x01},
};
const PollCase kOtherPort = {
    .name = "reads of another port, every one of them the machine's",
    .port = 0x201,
    .until = Until::kCalls,
    .limit = 5'000,
    .polls = 3,
    .keys = {{Ms(2), 0x01}},
};

const PollCase kPollCases[] = {
    {.name = "retrace waits in a row, from the start",
     .port = pc::kInputStatusPort,
     .until = Until::kRetrace,
     .polls = 12},
    {.name = "retrace waits off the microsecond grid",
     .port = pc::kInputStatusPort,
     .until = Until::kRetrace,
     .polls = 12,
     .off_the_grid = true},
    {.name = "retrace waits across keys and a host's wake-ups",
     .port = pc::kInputStatusPort,
     .until = Until::kRetrace,
     .polls = 8,
     .keys = {{Ms(20), 0x1E}, {Ms(20) + 500, 0x9E}},
     .host_escs = {Ms(7) + 123, Ms(33)}},
    {.name = "a hold to its limit, ticks arriving mid-poll",
     .port = pc::kKeyboardDataPort,
     .until = Until::kHold,
     .limit = 3,
     .polls = 1},
    {.name = "a hold to its limit off the grid, keys other than Esc mid-poll",
     .port = pc::kKeyboardDataPort,
     .until = Until::kHold,
     .limit = 2,
     .polls = 1,
     .off_the_grid = true,
     .keys = {{Ms(60), 0x1E}, {Ms(61), 0x9E}, {Ms(90), 0x81}}},
    {.name = "a hold cut by Esc from the keyboard",
     .port = pc::kKeyboardDataPort,
     .until = Until::kHold,
     .limit = 80,
     .polls = 1,
     .keys = {{Ms(70), 0x01}}},
    {.name = "a hold cut by Esc a host sends between ticks",
     .port = pc::kKeyboardDataPort,
     .until = Until::kHold,
     .limit = 80,
     .polls = 1,
     .off_the_grid = true,
     .host_escs = {Ms(80) + 333}},
    {.name = "a hold whose Esc comes with its last tick",
     .port = pc::kKeyboardDataPort,
     .until = Until::kHold,
     .limit = 1,
     .polls = 1,
     .keys = {{pc::timing::TickNs(2), 0x01}}},
    {.name = "a hold ended by a console break",
     .port = pc::kKeyboardDataPort,
     .until = Until::kHold,
     .limit = 80,
     .polls = 1,
     .breaks = {Ms(40) + 10}},
    {.name = "3DAh polled until ticks pass a limit, across retraces",
     .port = pc::kInputStatusPort,
     .until = Until::kTicks,
     .limit = 2,
     .polls = 1,
     .off_the_grid = true},
    kKeysOnWholeMilliseconds,
    kOtherPort,
};

TEST(PollPort, ReadsAsTheLoopOfPortInItStandsFor) {
  for (const PollCase& c : kPollCases) {
    SCOPED_TRACE(c.name);
    const PollOutcome loop = RunPollCase(c, false);
    const PollOutcome poll = RunPollCase(c, true);
    EXPECT_EQ(poll.trace, loop.trace);
    EXPECT_EQ(poll.asked, loop.asked);
    EXPECT_EQ(poll.ticks, loop.ticks);
    EXPECT_EQ(poll.poll_ends, loop.poll_ends);
    EXPECT_EQ(poll.result.end_time, loop.result.end_time);
    EXPECT_EQ(poll.result.status, loop.result.status);
    EXPECT_GT(loop.calls, c.polls);
    if (c.port == pc::kInputStatusPort || c.port == pc::kKeyboardDataPort) {
      // Once a quiet span: far fewer questions than reads.
      EXPECT_LT(poll.calls * 10, loop.calls);
    } else {
      EXPECT_EQ(poll.calls, loop.calls);
    }
  }
}

TEST(PollPort, EveryReadCostsOneReadAndSeesWhatPortInWould) {
  // Polls of 60h from 10 us (after the tick hook's set): a key sent at a
  // whole millisecond arrives at the end of the read that starts on the
  // last quiet moment before it, which still sees the code before; the next
  // read sees it and ends the poll a read later. The host's Esc comes from
  // its wake-up at 25 ms in the same way.
  const PollOutcome codes = RunPollCase(kKeysOnWholeMilliseconds, true);
  const Nanoseconds read = pc::timing::kPortReadNs;
  EXPECT_EQ(codes.poll_ends, (std::vector<Nanoseconds>{Ms(10) + read, Ms(11) + read, Ms(12) + read,
                                                       Ms(13) + read, Ms(25) + read}));

  // Another port: the machine answers FFh to each read, at the same cost.
  const PollOutcome others = RunPollCase(kOtherPort, true);
  EXPECT_EQ(others.asked, (std::vector<Asked>{{0xFF, 0}}));
  ASSERT_EQ(others.poll_ends.size(), 3u);
  EXPECT_EQ(others.poll_ends[2], 10'000 + 15'000 * read);
}

}  // namespace

namespace {

// What one test program writes to standard output, in its own writes.
std::vector<std::string> g_writes;

void WriteAll() {
  for (const std::string& w : g_writes)
    pc::WriteStdout(reinterpret_cast<const uint8_t*>(w.data()), static_cast<uint16_t>(w.size()));
}

TEST(DosConsole, TeletypeObeysControlsWrapsAndScrolls) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> rows;  // from the top of the screen
    uint8_t row;
    uint8_t column;
  };
  const std::string full_row(80, 'x');
  std::vector<std::string> many_lines;
  for (int i = 0; i < 26; ++i)
    many_lines.push_back("line " + std::to_string(i) + "\r\n");
  std::vector<std::string> scrolled = {};
  for (int i = 2; i < 26; ++i)
    scrolled.push_back("line " + std::to_string(i));
  const Case cases[] = {
      {"CR LF", {"ab\r\ncd"}, {"ab", "cd"}, 1, 2},
      {"LF alone keeps the column", {"ab\ncd"}, {"ab", "  cd"}, 1, 4},
      {"CR alone overwrites", {"abc\rX"}, {"Xbc"}, 0, 1},
      {"backspace, none before column 0", {"\bab\bX"}, {"aX"}, 0, 2},
      {"bell draws nothing", {"a\ab"}, {"ab"}, 0, 2},
      {"tab to the next multiple of 8", {"a\tb\t\tc"}, {"a       b               c"}, 0, 25},
      {"the 80th column wraps", {full_row + "y"}, {full_row, "y"}, 1, 1},
      {"every byte else is a glyph",
       {std::string("\x01\x82\x00z", 4)},
       {std::string("\x01\x82\x00z", 4)},
       0,
       4},
      {"a line feed on the last row scrolls", many_lines, scrolled, 24, 0},
  };
  for (const Case& c : cases) {
    pc::BufferSink out;
    pc::StringTrace trace;
    pc::Machine machine({}, out, &trace);
    g_writes = c.writes;
    RunProgram(
        machine, +[] {
          pc::SetMode(0x03);
          WriteAll();
        });
    std::vector<std::string> rows = testing_support::TextRows(machine);
    EXPECT_EQ(rows, c.rows) << c.name;
    EXPECT_EQ(machine.cursor_row(), c.row) << c.name;
    EXPECT_EQ(machine.cursor_column(), c.column) << c.name;
    // The host's standard output gets the bytes as they were, and the
    // trace a console event for each write.
    std::string all;
    for (const std::string& w : c.writes)
      all += w;
    EXPECT_EQ(out.bytes, all) << c.name;
    EXPECT_EQ(testing_support::Events(trace.text, "console").size(), c.writes.size()) << c.name;
  }
}

TEST(DosConsole, TeletypeInMode13hDrawsInLightGreyAndScrollsByCells) {
  pc::BufferSink out;
  pc::Machine machine({}, out);
  RunProgram(
      machine, +[] {
        pc::SetMode(0x13);
        pc::PokeVideo(0, 0x33);        // a pixel of the top row of cells, scrolled away
        pc::PokeVideo(8 * 320, 0x44);  // one of the second row, scrolled to the top
        pc::SetCursor(0, 24, 39);
        const uint8_t text[] = {'A', 'B'};  // 'A' in the last cell, then a scroll
        pc::WriteStdout(text, 2);
      });
  EXPECT_EQ(machine.video()[0], 0x44);
  EXPECT_EQ(machine.cursor_row(), 24);
  EXPECT_EQ(machine.cursor_column(), 1);
  // 'A' moved up to row 23 with the scroll, 'B' on row 24: lit pixels in
  // colour 7 only, in those two cells.
  auto lit = [&](int row, int column) {
    int n = 0;
    for (int y = row * 8; y < row * 8 + 8; ++y) {
      for (int x = column * 8; x < column * 8 + 8; ++x) {
        const uint8_t v = machine.video()[static_cast<size_t>(y * 320 + x)];
        EXPECT_TRUE(v == 0 || v == 7) << int{v};
        n += v == 7;
      }
    }
    return n;
  };
  EXPECT_GT(lit(23, 39), 4);
  EXPECT_GT(lit(24, 0), 4);
  EXPECT_EQ(lit(24, 39), 0);
}

// A sink that takes `room` bytes and then fails as a full disk does.
class FullAfter final : public pc::OutputSink {
 public:
  explicit FullAfter(size_t room) : room_(room) {}
  pc::WriteOutcome Write(const uint8_t* data, size_t size) override {
    const size_t n = std::min(size, room_);
    bytes.append(reinterpret_cast<const char*>(data), n);
    room_ -= n;
    if (n == size)
      return {};
    return {pc::WriteOutcome::Kind::kOsError, 28, n};
  }
  std::string bytes;

 private:
  size_t room_;
};

TEST(DosConsole, ShowsOnlyWhatReachedTheDevice) {
  struct Case {
    const char* name;
    size_t room;
    bool on_console;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"all of it", 100, true, {"hello", "world"}},
      {"the device full halfway", 9, true, {"hello", "wo"}},
      {"the device full from the start", 0, true, {}},
      {"redirected: nothing on the screen", 100, false, {}},
  };
  for (const Case& c : cases) {
    FullAfter out(c.room);
    pc::StringTrace trace;
    pc::MachineConfig config;
    config.stdout_on_console = c.on_console;
    pc::Machine machine(config, out, &trace);
    g_writes = {"hello\r\n", "world\r\n"};
    RunProgram(
        machine, +[] {
          pc::SetMode(0x03);
          WriteAll();
        });
    EXPECT_EQ(testing_support::TextRows(machine), c.rows) << c.name;
    std::string shown;
    for (const auto& e : testing_support::Events(trace.text, "console"))
      shown += e.fields[0];
    std::string reached_hex;
    for (const char byte : out.bytes) {
      const auto ch = static_cast<unsigned char>(byte);
      reached_hex.push_back("0123456789abcdef"[ch >> 4]);
      reached_hex.push_back("0123456789abcdef"[ch & 15]);
    }
    EXPECT_EQ(shown, c.on_console ? reached_hex : "") << c.name;
  }
}

TEST(DosConsole, PromptComesAfterTheCrLfOfTheCommandInterpreter) {
  struct Case {
    const char* name;
    std::string written;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"after a whole line: an empty row between", "bye\r\n", {"bye", "", "C:\\>"}},
      {"after half a line", "bye", {"bye", "C:\\>"}},
      {"after nothing", "", {"", "C:\\>"}},
  };
  for (const Case& c : cases) {
    pc::BufferSink out;
    pc::StringTrace trace;
    pc::Machine machine({}, out, &trace);
    g_writes = {c.written};
    const pc::RunResult result = RunProgram(
        machine, +[] {
          pc::SetMode(0x03);
          WriteAll();
          pc::Exit(3);
        });
    EXPECT_EQ(result.status, 3) << c.name;
    EXPECT_EQ(testing_support::TextRows(machine), c.rows) << c.name;
    EXPECT_EQ(machine.cursor_row(), c.rows.size() - 1) << c.name;
    EXPECT_EQ(machine.cursor_column(), 4) << c.name;
    EXPECT_EQ(out.bytes, c.written) << c.name << ": the prompt is not the program's output";
  }
}

}  // namespace
