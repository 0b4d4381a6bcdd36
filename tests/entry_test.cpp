// The program's frame: the display check, the farewell and every way out
// with its bytes on standard output and its exit status.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/palettes.h"
#include "platform/screen.h"
#include "show/show.h"
#include "tests/harness.h"

namespace {

using pc::Nanoseconds;
using testing_support::Events;
using testing_support::Ms;
using testing_support::RunShow;
using testing_support::TextRows;

const std::string kRefusal = "*** VGA Video Card not detected !\r\n";
const std::string kFarewell = "\r\n  Tolmerix\r\n";

// Esc held down from the start: the first hold ends at once, a quick way to
// the farewell.
pc::MachineConfig EscAtStart() {
  pc::MachineConfig config;
  config.keys = {{0, 0x01}};
  return config;
}

void ExpectHandlersPutBack(const pc::Machine& m) {
  for (uint8_t v : {pc::kTickVector, pc::kBreakVector, pc::kCriticalErrorVector}) {
    EXPECT_EQ(m.vector(v), m.machine_routine(v)) << "vector " << int{v};
  }
  EXPECT_TRUE(m.interrupts_enabled());
}

struct DisplayCase {
  const char* name;
  pc::DisplayAnswer answer;
  bool accepted;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << c.name;
}

class DisplayCheck : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayCheck, AcceptsOnlyAnActiveVgaColourDisplay) {
  const DisplayCase& c = GetParam();
  pc::MachineConfig config = EscAtStart();
  config.display = c.answer;
  const auto run = RunShow(config);
  ExpectHandlersPutBack(*run->machine);
  if (c.accepted) {
    EXPECT_EQ(run->result.status, 0);
    EXPECT_EQ(run->out.bytes, kFarewell);
    return;
  }
  EXPECT_EQ(run->result.status, 1);
  EXPECT_EQ(run->out.bytes, kRefusal);
  EXPECT_EQ(run->out.bytes.size(), 35u);
  // The display untouched: no mode set, no palette write, the command
  // line still on the text screen, the refusal below it, then DOS's prompt
  // after its CR LF, with the Esc left waiting read by its line editor.
  EXPECT_TRUE(Events(run->trace.text, "mode").empty());
  EXPECT_TRUE(Events(run->trace.text, "dac").empty());
  EXPECT_EQ(run->machine->mode(), 0x03);
  EXPECT_EQ(run->machine->dac(), pc::DefaultTextPalette());
  EXPECT_EQ(TextRows(*run->machine),
            (std::vector<std::string>{"C:\\>FAREWELL", kRefusal.substr(0, 33), "", "C:\\>\\"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DisplayCheck,
    testing::Values(DisplayCase{"VgaColour", {true, 0x08, 0x00}, true},
                    DisplayCase{"VgaColourWithMonochromeAlternate", {true, 0x08, 0x07}, true},
                    DisplayCase{"VgaMonochrome", {true, 0x07, 0x00}, false},
                    DisplayCase{"VgaOnlyTheAlternate", {true, 0x07, 0x08}, false},
                    DisplayCase{"McgaColour", {true, 0x0C, 0x00}, false},
                    DisplayCase{"McgaMonochrome", {true, 0x0B, 0x00}, false},
                    DisplayCase{"EgaColour", {true, 0x04, 0x00}, false},
                    DisplayCase{"Cga", {true, 0x02, 0x00}, false},
                    DisplayCase{"NoDisplay", {true, 0x00, 0x08}, false},
                    DisplayCase{"ServiceUnsupported", {false, 0x08, 0x08}, false},
                    DisplayCase{"ServiceUnsupportedNothingSet", {false, 0x00, 0x00}, false}),
    [](const testing::TestParamInfo<DisplayCase>& param) { return std::string(param.param.name); });

TEST(Farewell, CompletedRunEndsInTextModeWithTheFourteenBytes) {
  const auto run = RunShow();
  EXPECT_EQ(run->result.end, pc::RunResult::End::kExit);
  EXPECT_EQ(run->result.status, 0);
  EXPECT_EQ(run->out.bytes, kFarewell);
  EXPECT_EQ(run->out.bytes.size(), 14u);
  const pc::Machine& m = *run->machine;
  EXPECT_EQ(m.mode(), 0x03);
  // The text screen holds what DOS wrote on it: the two lines, then the
  // prompt after the CR LF the command interpreter writes before it, all in
  // the mode set's light grey on black.
  EXPECT_EQ(TextRows(m), (std::vector<std::string>{"", "  Tolmerix", "", "C:\\>"}));
  for (uint16_t cell : m.text())
    ASSERT_EQ(cell >> 8, 0x07);
  EXPECT_EQ(m.dac(), pc::DefaultTextPalette());
  ExpectHandlersPutBack(m);
  // Two lines, each one write: nothing the show drew went to standard output.
  const auto out = Events(run->trace.text, "out");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].fields[0], "0d0a");
  EXPECT_EQ(out[1].fields[0], "2020546f6c6d657269780d0a");
  // The farewell's mode set is the last one, and the program's last word.
  const auto modes = Events(run->trace.text, "mode");
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].fields[0], "13");
  EXPECT_EQ(modes[1].fields[0], "03");
  EXPECT_LT(modes[1].us, out[0].us);
}

TEST(Farewell, StartUpTakesTheBreakAndCriticalErrorVectorsAndGivesThemBack) {
  const auto run = RunShow(EscAtStart());
  const auto vectors = Events(run->trace.text, "vector");
  std::vector<std::string> seen;
  for (const auto& v : vectors)
    seen.push_back(v.fields[0] + " " + v.fields[1]);
  EXPECT_EQ(seen, (std::vector<std::string>{"23 program", "24 program", "1c program", "1c bios",
                                            "24 bios", "23 bios"}));
}

struct FaultCase {
  const char* name;
  pc::DisplayAnswer display;
  pc::OutputFault fault;
  std::string out;
  int status;
  uint8_t mode;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedWrite : public testing::TestWithParam<FaultCase> {};

TEST_P(FailedWrite, WritesTheRuntimeErrorLineAndEndsWithTheErrorNumber) {
  const FaultCase& c = GetParam();
  pc::MachineConfig config = EscAtStart();
  config.display = c.display;
  config.output_faults = {c.fault};
  const auto run = RunShow(config);
  EXPECT_EQ(run->out.bytes, c.out);
  EXPECT_EQ(run->result.status, c.status);
  EXPECT_EQ(run->machine->mode(), c.mode);
  ExpectHandlersPutBack(*run->machine);
  // The error line goes out one character at a time.
  const auto failed = Events(run->trace.text, "out-failed");
  ASSERT_EQ(failed.size(), 1u);
  size_t single = 0;
  for (const auto& e : Events(run->trace.text, "out"))
    single += e.fields[0].size() == 2;
  EXPECT_GE(single, std::string("Runtime error 000 at .\r\n").size());
}

const pc::DisplayAnswer kVga{true, 0x08, 0x00};
const pc::DisplayAnswer kMono{true, 0x07, 0x00};
using Kind = pc::WriteOutcome::Kind;

INSTANTIATE_TEST_SUITE_P(Lines, FailedWrite,
                         testing::Values(FaultCase{"RefusalDiskFull",
                                                   kMono,
                                                   {1, {Kind::kOsError, 28}},
                                                   "Runtime error 028 at CheckVga:1.\r\n",
                                                   28,
                                                   0x03},
                                         FaultCase{"RefusalCritical",
                                                   kMono,
                                                   {1, {Kind::kCritical, 0}},
                                                   "Runtime error 150 at CheckVga:1.\r\n",
                                                   150,
                                                   0x03},
                                         FaultCase{"EmptyLineIoError",
                                                   kVga,
                                                   {1, {Kind::kOsError, 5}},
                                                   "Runtime error 005 at Farewell:1.\r\n",
                                                   5,
                                                   0x03},
                                         FaultCase{"FarewellLineBrokenPipe",
                                                   kVga,
                                                   {2, {Kind::kOsError, 32}},
                                                   "\r\nRuntime error 032 at Farewell:2.\r\n",
                                                   32,
                                                   0x03},
                                         FaultCase{"FarewellLineDriveNotReady",
                                                   kVga,
                                                   {2, {Kind::kCritical, 2}},
                                                   "\r\nRuntime error 152 at Farewell:2.\r\n",
                                                   152,
                                                   0x03},
                                         FaultCase{"EmptyLineGeneralFailure",
                                                   kVga,
                                                   {1, {Kind::kCritical, 12}},
                                                   "Runtime error 162 at Farewell:1.\r\n",
                                                   162,
                                                   0x03}),
                         [](const testing::TestParamInfo<FaultCase>& param) {
                           return std::string(param.param.name);
                         });

TEST(ConsoleBreak, EndsWith255AndNothingFurtherLeavingTheDisplayAsItIs) {
  struct Case {
    double ms;
    uint8_t mode;
  };
  for (const Case c : {Case{0, 0x03}, Case{1, 0x13}, Case{500, 0x13}, Case{4000, 0x13}}) {
    pc::MachineConfig config;
    config.breaks = {Ms(c.ms)};
    const auto run = RunShow(config);
    EXPECT_EQ(run->result.status, 255) << c.ms;
    EXPECT_EQ(run->out.bytes, "") << c.ms;
    EXPECT_EQ(run->machine->mode(), c.mode) << c.ms;
    ExpectHandlersPutBack(*run->machine);
  }
}

TEST(ConsoleBreak, DuringStartUpPutsBackBothHandlersTheProgramFound) {
  // The start-up takes four calls of 10 us each; a break at any moment of
  // it must leave vectors 23h and 24h as the program found them.
  for (int us = 0; us <= 50; ++us) {
    pc::MachineConfig config;
    config.breaks = {static_cast<pc::Nanoseconds>(us) * 1000};
    const auto run = RunShow(config);
    EXPECT_EQ(run->result.status, 255) << us;
    ExpectHandlersPutBack(*run->machine);
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "break at " << us << " us";
      break;
    }
  }
}

// The way out: the critical-error handler put back (one 10 us call), then
// the break handler (another), then the exit. A break is delivered at the
// end of the call in which it falls due. Whenever it comes, both handlers
// the program found are back when it ends: a break during the first call
// still reaches the program's own handler, which goes out the same way.
TEST(ConsoleBreak, AtEachStepOfTheWayOutPutsBackBothHandlers) {
  struct Path {
    const char* name;
    pc::MachineConfig config;
    std::string out;
    int status;
  };
  pc::MachineConfig refused;
  refused.display = {true, 0x07, 0x00};
  const Path paths[] = {{"the farewell", EscAtStart(), kFarewell, 0},
                        {"the refusal", refused, kRefusal, 1}};
  struct Case {
    Nanoseconds after_last_line;  // the break's time, from the end of the last line
    int status;                   // 0: the path's own status
    const char* when;
  };
  constexpr Nanoseconds kCall = pc::timing::kServiceCallNs;
  const Case cases[] = {
      {0, 255, "as the last line ends"},
      {1, 255, "as the critical-error handler goes back"},
      {kCall / 2, 255, "while the critical-error handler goes back"},
      {kCall, 255, "as that call ends"},
      {kCall + 1, 255, "as the break handler goes back"},
      {2 * kCall - 1, 255, "while the break handler goes back"},
      {2 * kCall, 255, "as that call ends, the exit next"},
      {2 * kCall + 1, 0, "after the exit"},
  };
  for (const Path& path : paths) {
    // Without a break the program ends two calls after its last line.
    const auto reference = RunShow(path.config);
    ASSERT_EQ(reference->result.status, path.status) << path.name;
    const Nanoseconds last_line_end = reference->result.end_time - 2 * kCall;
    for (const Case& c : cases) {
      pc::MachineConfig config = path.config;
      config.breaks = {last_line_end + c.after_last_line};
      const auto run = RunShow(config);
      const std::string what = std::string(path.name) + ", a break " + c.when;
      EXPECT_EQ(run->result.status, c.status == 0 ? path.status : c.status) << what;
      EXPECT_EQ(run->out.bytes, path.out) << what;
      ExpectHandlersPutBack(*run->machine);
      if (testing::Test::HasFailure()) {
        ADD_FAILURE() << what;
        return;
      }
    }
  }
}

TEST(Determinism, TwoRunsWithTheSameInputsGiveTheSameTraceAndBytes) {
  pc::MachineConfig config;
  config.keys = {{Ms(300), 0x1E}, {Ms(310), 0x9E}, {Ms(7000), 0x01}};
  const auto a = RunShow(config);
  const auto b = RunShow(config);
  EXPECT_EQ(a->trace.text, b->trace.text);
  EXPECT_EQ(a->out.bytes, b->out.bytes);
  EXPECT_EQ(a->result.end_time, b->result.end_time);
  EXPECT_GT(a->trace.text.size(), 10'000u);
}

}  // namespace

namespace {

// What DOS shows once the program has ended: the lines that reached its
// console, written by the teletype from where the cursor stood; the prompt
// after the CR LF the command interpreter writes before every prompt; and
// what DOS's line editor made at the prompt of the keys left waiting in
// the keyboard buffer, the cursor after it.
TEST(DosScreen, ShowsWhatReachedTheConsoleThenThePromptAndTheKeysLeftWaiting) {
  struct Case {
    const char* name;
    pc::MachineConfig config;
    std::vector<std::string> rows;
    int cursor_row;
    int cursor_column;
    int status;
  };
  auto config = [](pc::DisplayAnswer display, std::vector<pc::KeyEvent> keys,
                   std::vector<pc::OutputFault> faults = {}, bool on_console = true) {
    pc::MachineConfig c;
    c.display = display;
    c.keys = std::move(keys);
    c.output_faults = std::move(faults);
    c.stdout_on_console = on_console;
    return c;
  };
  const pc::DisplayAnswer vga{true, 0x08, 0x00};
  const pc::DisplayAnswer mono{true, 0x07, 0x00};
  const std::vector<std::string> farewell = {"", "  Tolmerix", "", "C:\\>"};
  // The Esc that cut the show short, read by the line editor: the line
  // cancelled, a backslash, the cursor at the start of the next row.
  const std::vector<std::string> after_esc = {"", "  Tolmerix", "", "C:\\>\\"};
  const Case cases[] = {
      {"the end of the show", config(vga, {}), farewell, 3, 4, 0},
      {"Esc held from the start", config(vga, {{0, 0x01}}), after_esc, 4, 0, 0},
      {"Esc in the panel's hold", config(vga, {{Ms(2000), 0x01}, {Ms(2100), 0x81}}), after_esc, 4,
       0, 0},
      {"Esc in the thank-you hold", config(vga, {{Ms(10000), 0x01}}), after_esc, 4, 0, 0},
      {"a, b and c typed in the panel's hold",
       config(vga, {{Ms(1000), 0x1E},
                    {Ms(1050), 0x9E},
                    {Ms(1200), 0x30},
                    {Ms(1250), 0xB0},
                    {Ms(1400), 0x2E},
                    {Ms(1450), 0xAE}}),
       {"", "  Tolmerix", "", "C:\\>abc"},
       3,
       7,
       0},
      {"keys typed in the panel's hold, then Esc",
       config(vga, {{Ms(1000), 0x2A},  // Shift
                    {Ms(1100), 0x23},  // H
                    {Ms(1150), 0xAA},
                    {Ms(1200), 0x17},  // i
                    {Ms(2000), 0x01}}),
       {"", "  Tolmerix", "", "C:\\>Hi\\"},
       4,
       0,
       0},
      {"the refusal",
       config(mono, {}),
       {"C:\\>FAREWELL", "*** VGA Video Card not detected !", "", "C:\\>"},
       3,
       4,
       1},
      {"the refusal's line failing",
       config(mono, {}, {{1, {Kind::kOsError, 28}}}),
       {"C:\\>FAREWELL", "Runtime error 028 at CheckVga:1.", "", "C:\\>"},
       3,
       4,
       28},
      {"the empty line failing",
       config(vga, {}, {{1, {Kind::kCritical, 2}}}),
       {"Runtime error 152 at Farewell:1.", "", "C:\\>"},
       2,
       4,
       152},
      {"the farewell line failing",
       config(vga, {}, {{2, {Kind::kOsError, 32}}}),
       {"", "Runtime error 032 at Farewell:2.", "", "C:\\>"},
       3,
       4,
       32},
      {"the error line failing too",
       config(vga, {}, {{2, {Kind::kOsError, 5}}, {3, {Kind::kOsError, 5}}}),
       {"", "untime error 005 at Farewell:2.", "", "C:\\>"},
       3,
       4,
       5},
      // Redirected, the lines go to the file alone: the screen stays empty
      // and the prompt comes after DOS's CR LF from row 0.
      {"the end, redirected", config(vga, {}, {}, false), {"", "C:\\>"}, 1, 4, 0},
      {"Esc in the panel's hold, redirected",
       config(vga, {{Ms(2000), 0x01}}, {}, false),
       {"", "C:\\>\\"},
       2,
       0,
       0},
      {"the refusal, redirected",
       config(mono, {}, {}, false),
       {"C:\\>FAREWELL", "", "C:\\>"},
       2,
       4,
       1},
  };
  for (const Case& c : cases) {
    const auto run = RunShow(c.config);
    const pc::Machine& m = *run->machine;
    EXPECT_EQ(run->result.status, c.status) << c.name;
    EXPECT_EQ(m.mode(), 0x03) << c.name;
    EXPECT_EQ(TextRows(m), c.rows) << c.name;
    EXPECT_EQ(m.cursor_row(), c.cursor_row) << c.name;
    EXPECT_EQ(m.cursor_column(), c.cursor_column) << c.name;
    // And as pixels: each cell its glyph, light grey on black, the cursor's
    // underline in its cell in the frames its blink shows it.
    pc::RgbImage picture;
    pc::RenderScreen(m, testing_support::CursorShownFrom(m.now()), picture);
    EXPECT_EQ(testing_support::WrongTextPixels(picture, c.rows, c.cursor_row, c.cursor_column), 0)
        << c.name;
    // The trace names every byte that reached the screen: standard output's,
    // then the prompt right after the exit, then the line editor's echo.
    std::string shown;
    for (const auto& e : Events(run->trace.text, "console"))
      shown += e.fields[0];
    const auto events = testing_support::ParseTrace(run->trace.text);
    size_t exit = 0;
    while (exit < events.size() && events[exit].name != "exit")
      ++exit;
    ASSERT_LT(exit + 1, events.size()) << c.name;
    EXPECT_EQ(events[exit + 1].name, "console") << c.name;
    EXPECT_EQ(events[exit + 1].fields, std::vector<std::string>{"0d0a433a5c3e"}) << c.name;
    std::string expected_hex;
    if (c.config.stdout_on_console) {
      for (const char byte : run->out.bytes) {
        const auto ch = static_cast<unsigned char>(byte);
        expected_hex.push_back("0123456789abcdef"[ch >> 4]);
        expected_hex.push_back("0123456789abcdef"[ch & 15]);
      }
    }
    EXPECT_EQ(shown.substr(0, expected_hex.size() + 12), expected_hex + "0d0a433a5c3e") << c.name;
  }
}

// A break ends the program in whatever mode it is in; DOS's prompt then
// goes where the cursor stands, drawn by the teletype in mode 13h too.
TEST(DosScreen, PromptAfterABreakInTheShowIsDrawnOnTheGraphicsScreen) {
  pc::MachineConfig config;
  config.breaks = {Ms(2000)};
  const auto run = RunShow(config);
  const pc::Machine& m = *run->machine;
  ASSERT_EQ(run->result.status, 255);
  ASSERT_EQ(m.mode(), 0x13);
  // The last credits line left the cursor at column 21 of row 19: the
  // prompt starts the next row, over the portrait.
  EXPECT_EQ(m.cursor_row(), 20);
  EXPECT_EQ(m.cursor_column(), 4);
  for (int cell = 0; cell < 5; ++cell) {
    int lit = 0;
    for (int y = 160; y < 168; ++y) {
      for (int x = cell * 8; x < cell * 8 + 8; ++x)
        lit += m.video()[static_cast<size_t>(y * 320 + x)] == 0x07;
    }
    if (cell < 4)
      EXPECT_GT(lit, 4) << "cell " << cell;
    else
      EXPECT_EQ(lit, 0) << "cell " << cell;
  }
  const auto console = Events(run->trace.text, "console");
  ASSERT_EQ(console.size(), 1u);
  EXPECT_EQ(console[0].fields[0], "0d0a433a5c3e");
}

}  // namespace
