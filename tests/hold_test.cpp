// The timed hold: its length in ticks, the tick hook's lifetime, and Esc as
// the way out, seen through whole runs of the show.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/timing.h"
#include "show/show.h"
#include "tests/harness.h"

namespace {

using testing_support::Events;
using testing_support::GreyWrites;
using testing_support::Ms;
using testing_support::RunShow;

const std::string kFarewell = "\r\n  Tolmerix\r\n";

// A hold as the trace shows it: from the hook going in to the hook going out.
struct Hold {
  int64_t start_us;
  int64_t end_us;
  int ticks;  // ticks delivered while the hook was in
};

std::vector<Hold> Holds(const std::string& trace) {
  std::vector<Hold> holds;
  bool in = false;
  for (const auto& e : testing_support::ParseTrace(trace)) {
    if (e.name == "vector" && e.fields[0] == "1c") {
      if (e.fields[1] == "program") {
        holds.push_back({e.us, 0, 0});
        in = true;
      } else if (in) {
        holds.back().end_us = e.us;
        in = false;
      }
    } else if (e.name == "tick" && in) {
      ++holds.back().ticks;
    }
  }
  return holds;
}

// Palette writes of a run that goes straight through: the ramp, then the
// closing sequence. Only their number matters here.
constexpr size_t kRampWrites = 50;
constexpr size_t kWritesUpToFadeIn = 50 + 2500 + 2 + 24 + 50 + 1 + 50;
constexpr size_t kAllWrites = kWritesUpToFadeIn + 50;

TEST(Hold, WithoutKeysTheHoldsLast81And25TicksAndTheShowGoesOn) {
  const auto run = RunShow();
  const auto holds = Holds(run->trace.text);
  ASSERT_EQ(holds.size(), 2u);
  EXPECT_EQ(holds[0].ticks, 81);
  EXPECT_EQ(holds[1].ticks, 25);
  // More than limit and at most limit + 1 tick periods after the hook went
  // in, plus one pass of the poll (the trace counts whole microseconds).
  EXPECT_GT(holds[0].end_us - holds[0].start_us, 4'394'000);
  EXPECT_LE(holds[0].end_us - holds[0].start_us, 4'449'000 + 25);
  EXPECT_GT(holds[1].end_us - holds[1].start_us, 1'318'000);
  EXPECT_LE(holds[1].end_us - holds[1].start_us, 1'373'000 + 25);
  EXPECT_EQ(run->out.bytes, kFarewell);
  EXPECT_EQ(GreyWrites(run->trace.text).size(), kAllWrites);
  // The machine's own occupant of the hook was called for every tick, the
  // ticks of both holds included, and is back on the vector.
  const pc::Machine& m = *run->machine;
  EXPECT_EQ(m.machine_tick_calls(), m.ticks_delivered());
  EXPECT_EQ(m.vector(pc::kTickVector), m.machine_routine(pc::kTickVector));
}

// The earlier occupant must see each tick already counted.
uint16_t g_count_seen_by_old_hook;
void RecordCount(pc::InterruptRegisters& /*regs*/) {
  g_count_seen_by_old_hook = TickCount.load();
}

TEST(Hold, TickHandlerCountsFirstAndThenPassesTheTickOn) {
  TickCount.store(6);
  OldTimerHook = RecordCount;
  g_count_seen_by_old_hook = 0;
  pc::InterruptRegisters regs;
  TickHandler(regs);
  EXPECT_EQ(TickCount.load(), 7);
  EXPECT_EQ(g_count_seen_by_old_hook, 7);
}

TEST(Hold, EscAtTheFirstHoldGoesStraightToTheFarewell) {
  pc::MachineConfig config;
  config.keys = {{Ms(2000), 0x01}, {Ms(2100), 0x81}};
  const auto run = RunShow(config);
  EXPECT_EQ(run->result.status, 0);
  EXPECT_EQ(run->out.bytes, kFarewell);
  // Nothing of the closing sequence: the ramp is the only palette work, and
  // the screen goes from the portrait to text mode.
  EXPECT_EQ(GreyWrites(run->trace.text).size(), kRampWrites);
  EXPECT_TRUE(Events(run->trace.text, "cli").empty());
  const auto holds = Holds(run->trace.text);
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_GE(holds[0].end_us, 2'000'000);
  EXPECT_LE(holds[0].end_us, 2'000'002);
  // The hook is out before the farewell's mode set.
  const auto modes = Events(run->trace.text, "mode");
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_LE(holds[0].end_us, modes[1].us);
  EXPECT_EQ(run->machine->vector(pc::kTickVector), run->machine->machine_routine(pc::kTickVector));
  // The keys are still waiting for whatever reads the keyboard next.
  EXPECT_EQ(run->machine->type_ahead(), (std::vector<uint8_t>{0x01}));
}

TEST(Hold, EscAtTheSecondHoldSkipsTheFadeOut) {
  pc::MachineConfig config;
  config.keys = {{Ms(9900), 0x01}};
  const auto run = RunShow(config);
  EXPECT_EQ(run->result.status, 0);
  EXPECT_EQ(run->out.bytes, kFarewell);
  EXPECT_EQ(GreyWrites(run->trace.text).size(), kWritesUpToFadeIn);
  const auto holds = Holds(run->trace.text);
  ASSERT_EQ(holds.size(), 2u);
  EXPECT_EQ(holds[0].ticks, 81);
  EXPECT_GE(holds[1].end_us, 9'900'000);
  EXPECT_LE(holds[1].end_us, 9'900'002);
}

TEST(Hold, EscPressedDuringAFadeIsIgnoredThereAndEndsTheSecondHoldAtItsFirstPoll) {
  pc::MachineConfig config;
  config.keys = {{Ms(5000), 0x01}};  // during the portrait's fade, never released
  const auto run = RunShow(config);
  EXPECT_EQ(run->out.bytes, kFarewell);
  // Every fade up to the message's fade-in ran in full; then no fade-out.
  EXPECT_EQ(GreyWrites(run->trace.text).size(), kWritesUpToFadeIn);
  const auto holds = Holds(run->trace.text);
  ASSERT_EQ(holds.size(), 2u);
  EXPECT_EQ(holds[0].ticks, 81);
  EXPECT_EQ(holds[1].ticks, 0);
  // Hook in (10 us), one poll (1 us), hook out.
  EXPECT_LE(holds[1].end_us - holds[1].start_us, 12);
}

TEST(Hold, EscHeldDownWhenTheFirstHoldBeginsEndsItAtOnce) {
  pc::MachineConfig config;
  config.keys = {{Ms(10), 0x01}};  // while the panel is being drawn
  const auto run = RunShow(config);
  EXPECT_EQ(run->out.bytes, kFarewell);
  const auto holds = Holds(run->trace.text);
  ASSERT_EQ(holds.size(), 1u);
  EXPECT_LE(holds[0].end_us - holds[0].start_us, 12);
}

TEST(Hold, KeysThatAreNotAnEscPressChangeNothing) {
  struct Case {
    const char* name;
    std::vector<pc::KeyEvent> keys;
  };
  const Case cases[] = {
      {"EscReleaseAlone", {{Ms(1000), 0x81}, {Ms(9500), 0x81}}},
      {"OtherKeys", {{Ms(1000), 0x1E}, {Ms(1050), 0x9E}, {Ms(9500), 0x39}, {Ms(9600), 0xB9}}},
      {"EscPressedAndReleasedDuringTheFades", {{Ms(5000), 0x01}, {Ms(5100), 0x81}}},
      {"AnotherKeyOverAHeldEsc", {{Ms(5000), 0x01}, {Ms(5200), 0x1E}}},
  };
  for (const Case& c : cases) {
    pc::MachineConfig config;
    config.keys = c.keys;
    const auto run = RunShow(config);
    EXPECT_EQ(run->out.bytes, kFarewell) << c.name;
    EXPECT_EQ(GreyWrites(run->trace.text).size(), kAllWrites) << c.name;
    const auto holds = Holds(run->trace.text);
    ASSERT_EQ(holds.size(), 2u) << c.name;
    EXPECT_EQ(holds[0].ticks, 81) << c.name;
    EXPECT_EQ(holds[1].ticks, 25) << c.name;
  }
}

TEST(Hold, EscSentAgainAfterAnotherKeyCountsAgain) {
  pc::MachineConfig config;
  config.keys = {{Ms(5000), 0x01}, {Ms(5200), 0x1E}, {Ms(10000), 0x01}};
  const auto run = RunShow(config);
  EXPECT_EQ(run->out.bytes, kFarewell);
  EXPECT_EQ(GreyWrites(run->trace.text).size(), kWritesUpToFadeIn);
  EXPECT_EQ(run->machine->type_ahead(), (std::vector<uint8_t>{0x01, 0x1E, 0x01}));
}

// The first hold's last tick is tick 81 of the machine (the hook goes in
// before the first). Esc sent around it ends the hold before it, in the
// same pass, or not at all.
TEST(Hold, EscReadInThePassWhereTheTimeRunsOutStillEndsTheProgram) {
  const pc::Nanoseconds last_tick = pc::timing::TickNs(81);
  // One letter a run, in the order of the key's time: 'E' the hold ended by
  // Esc before its last tick, 'S' Esc read in the pass that saw the last
  // tick, 'L' the Esc came too late and the closing sequence ran.
  std::string outcomes;
  for (pc::Nanoseconds at = last_tick - 3000; at <= last_tick + 1000; at += 100) {
    pc::MachineConfig config;
    config.keys = {{at, 0x01}};
    const auto run = RunShow(config);
    ASSERT_EQ(run->out.bytes, kFarewell);
    if (GreyWrites(run->trace.text).size() > kRampWrites) {
      outcomes += 'L';
    } else {
      outcomes += TickCount.load() == 81 ? 'S' : 'E';
      EXPECT_GE(TickCount.load(), 80);
    }
  }
  const size_t first_s = outcomes.find('S');
  const size_t first_l = outcomes.find('L');
  ASSERT_NE(first_s, std::string::npos) << outcomes;
  ASSERT_NE(first_l, std::string::npos) << outcomes;
  EXPECT_GT(first_s, 0u) << outcomes;
  EXPECT_EQ(outcomes.find_first_not_of('E'), first_s) << outcomes;
  EXPECT_EQ(outcomes.find_first_not_of('S', first_s), first_l) << outcomes;
  EXPECT_EQ(outcomes.find_first_not_of('L', first_l), std::string::npos) << outcomes;
}

// A console break while the hook is in must not leave it there.
TEST(Hold, ConsoleBreakDuringEitherHoldPutsTheTickHookBack) {
  std::vector<double> times;
  for (double ms = 41.1; ms < 4449; ms += 317)
    times.push_back(ms);
  times.push_back(4448.9);
  for (double ms = 9387.4; ms < 10710; ms += 131)
    times.push_back(ms);
  for (const double ms : times) {
    pc::MachineConfig config;
    config.breaks = {Ms(ms)};
    const auto run = RunShow(config);
    const pc::Machine& m = *run->machine;
    EXPECT_EQ(run->result.status, 255) << ms;
    EXPECT_EQ(run->out.bytes, "") << ms;
    EXPECT_EQ(m.vector(pc::kTickVector), m.machine_routine(pc::kTickVector)) << ms;
    EXPECT_EQ(m.machine_tick_calls(), m.ticks_delivered()) << ms;
    EXPECT_EQ(m.vector(pc::kBreakVector), m.machine_routine(pc::kBreakVector)) << ms;
    EXPECT_EQ(m.mode(), 0x13) << ms;
  }
}

}  // namespace
