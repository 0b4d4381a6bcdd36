// Seeded random scenarios on the emulated PC: keys pressed and released at
// random virtual times (Esc among them), console breaks, failed writes to
// standard output (OS errors and critical errors) and every kind of display
// answer. Each run is checked against a model of the scenario that says,
// from the show's rules and the machine's costs alone, what must come out:
// which hold (if any) Esc ends, when the first line is written, and where
// the first break lands among the calls of the way out.
//
// FAREWELL_PROPERTY_SEED=<seed> replays one scenario (the failure message
// names it); FAREWELL_PROPERTY_SCENARIOS=<n> changes how many are run.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/timing.h"
#include "tests/harness.h"

namespace {

using pc::Nanoseconds;
using pc::WriteOutcome;
namespace timing = pc::timing;

constexpr Nanoseconds kUs = 1000;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultScenarios = 240;  // the sanitizers make each run far slower
#else
constexpr int kDefaultScenarios = 2000;
#endif
constexpr int kShards = 8;
constexpr uint64_t kFirstSeed = 0x5EED0000;

// SplitMix64: the same numbers from a seed on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  int64_t Below(int64_t n) { return static_cast<int64_t>(Next() % static_cast<uint64_t>(n)); }
  int64_t Between(int64_t lo, int64_t hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

// The run without keys, breaks or faults, as its trace shows it: where the
// holds put their handler on the tick hook and took it off, and when the
// farewell's mode set came.
struct Reference {
  Nanoseconds hold_in[2];
  Nanoseconds hold_out[2];
  Nanoseconds farewell_mode;
};

const Reference& TheReference() {
  static const Reference reference = [] {
    Reference r{};
    const auto run = testing_support::RunShow();
    int in = 0;
    int out = 0;
    for (const auto& e : testing_support::ParseTrace(run->trace.text)) {
      if (e.name == "vector" && e.fields[0] == "1c") {
        if (e.fields[1] == "program" && in < 2)
          r.hold_in[in++] = e.us * kUs;
        else if (e.fields[1] == "bios" && out < 2)
          r.hold_out[out++] = e.us * kUs;
      } else if (e.name == "mode" && e.fields[0] == "03") {
        r.farewell_mode = e.us * kUs;
      }
    }
    // The trace counts whole microseconds. Every call of the show costs
    // whole microseconds but CLI and STI (100 ns each, once a run), so its
    // times are less than half a microsecond short of the true ones; the
    // scenarios' events, half-way between two microseconds, fall on the
    // same side of every call's start and end either way.
    EXPECT_LT(run->result.end_time % kUs, kUs / 2);
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 2);
    return r;
  }();
  return reference;
}

struct Scenario {
  pc::MachineConfig config;
  std::string Describe() const;
};

std::string Scenario::Describe() const {
  std::ostringstream s;
  const pc::DisplayAnswer& d = config.display;
  s << "display " << (d.supported ? "" : "unsupported ") << std::hex << int{d.active} << ","
    << int{d.alternate} << std::dec;
  for (const pc::KeyEvent& k : config.keys)
    s << " key " << k.at << "ns:" << std::hex << int{k.code} << std::dec;
  for (Nanoseconds b : config.breaks)
    s << " break " << b << "ns";
  for (const pc::OutputFault& f : config.output_faults) {
    s << " fail-output " << f.line << ":"
      << (f.failure.kind == WriteOutcome::Kind::kCritical ? "critical:" : "")
      << int{f.failure.code};
  }
  return s.str();
}

// A virtual time for an event: anywhere in the run, or close to one of the
// moments where it matters most. Always half-way between two microseconds,
// so that it never coincides with the start or end of a call.
enum class Near { kAnything, kKey, kBreak };
Nanoseconds EventTime(Random& rng, const Reference& ref, Near near, Nanoseconds esc_at) {
  static constexpr int kKeyMoments[] = {0, 2, 2, 3, 4};
  const int h = static_cast<int>(rng.Below(2));
  const int moment =
      near == Near::kKey ? kKeyMoments[rng.Below(5)] : static_cast<int>(rng.Below(9));
  Nanoseconds us = 0;
  switch (moment) {
    case 0:
      us = rng.Between(0, 12'300'000);
      break;
    case 1:
      us = rng.Between(0, 2500);  // the start-up, the refusal and its run-time error
      break;
    case 2:
      us = rng.Between(ref.hold_in[h], ref.hold_out[h]) / kUs;
      break;
    case 3:
      us = ref.hold_in[h] / kUs + rng.Between(-100, 100);
      break;
    case 4:
      us = ref.hold_out[h] / kUs + rng.Between(-100, 100);
      break;
    case 5:
      us = ref.farewell_mode / kUs + rng.Between(-50, 2300);  // the farewell without Esc
      break;
    case 6:
      // The farewell's lines and their run-time errors without Esc.
      us = (ref.farewell_mode + timing::kSetModeNs) / kUs +
           rng.Between(-20, rng.Chance(50) ? 200 : 2000);
      break;
    case 7:
      us = esc_at / kUs + rng.Between(-5, 2300);  // the way out that Esc starts
      break;
    default:
      us = (esc_at + timing::kSetModeNs) / kUs + rng.Between(-20, rng.Chance(50) ? 200 : 2000);
      break;
  }
  return std::max<Nanoseconds>(us, 0) * kUs + kUs / 2;
}

Scenario Generate(uint64_t seed, const Reference& ref) {
  Random rng(seed);
  Scenario s;
  pc::DisplayAnswer& d = s.config.display;
  d.supported = !rng.Chance(5);
  d.active = rng.Chance(85) ? 0x08 : static_cast<uint8_t>(rng.Below(256));
  d.alternate = static_cast<uint8_t>(rng.Below(256));

  static constexpr uint8_t kCodes[] = {0x01, 0x01, 0x01, 0x01, 0x81, 0x81, 0x1C,
                                       0x9C, 0x1E, 0x9E, 0x2A, 0xAA, 0x39};
  Nanoseconds esc_at = ref.hold_in[rng.Below(2)] + rng.Between(0, 200) * kUs;
  const int keys = static_cast<int>(rng.Between(rng.Chance(90) ? 1 : 0, 6));
  for (int i = 0; i < keys; ++i) {
    pc::KeyEvent key{};
    // Now and then two codes at the same moment: the later one is what
    // port 60h shows.
    key.at = (i > 0 && rng.Chance(10)) ? s.config.keys.back().at
                                       : EventTime(rng, ref, Near::kKey, esc_at);
    key.code = kCodes[rng.Below(sizeof kCodes)];
    if (key.code == 0x01)
      esc_at = key.at;
    s.config.keys.push_back(key);
  }
  const int breaks = rng.Chance(55) ? 0 : static_cast<int>(rng.Between(1, 2));
  for (int i = 0; i < breaks; ++i)
    s.config.breaks.push_back(EventTime(rng, ref, Near::kBreak, esc_at));
  const int faults = rng.Chance(45) ? 0 : static_cast<int>(rng.Between(1, 3));
  for (int i = 0; i < faults; ++i) {
    pc::OutputFault f;
    f.line = static_cast<int>(rng.Chance(60) ? rng.Between(1, 3) : rng.Between(1, 50));
    if (rng.Chance(40)) {
      f.failure = {WriteOutcome::Kind::kCritical, static_cast<uint8_t>(rng.Below(16))};
    } else {
      f.failure = {WriteOutcome::Kind::kOsError, static_cast<uint8_t>(rng.Between(1, 255))};
    }
    s.config.output_faults.push_back(f);
  }
  return s;
}

struct Expected {
  std::string out;
  int status;
  std::string why;
  // When Esc ends a hold before any break: the moment the hook goes out.
  std::optional<Nanoseconds> esc_hook_out = std::nullopt;
};

// What the scenario must give, worked out from the show's rules:
//  - Only an active VGA with a colour display (08h, the service supported)
//    gets the show; anything else gets the refusal line after the start-up.
//  - A hold polls port 60h once a read from the call after the hook goes
//    in, until the tick count passes its limit (the reference run's hook
//    out) or a read shows 01h: the last code sent at or before that read.
//    That read's end is when the hook goes out; then the farewell's mode
//    set, and its first line.
//  - A break delivered before the first write ends the program with 255
//    and nothing written. Later, it is delivered at the end of the call
//    during which it falls due: after a line, after a character of a
//    run-time error, or after a handler is put back (where DOS's own break
//    handling ends the program, also with 255). After the exit it is never
//    seen.
//  - The N-th write fails as the scenario says. A checked line that fails
//    brings "Runtime error NNN at PLACE." one unchecked character a write
//    and the error number as the status: the OS error, or 150 + K for
//    critical error K. A failed character is simply missing.
std::optional<Nanoseconds> Hook(Nanoseconds at) {
  return at == timing::kNever ? std::nullopt : std::optional(at);
}

Expected Model(const pc::MachineConfig& c, const Reference& ref) {
  std::vector<pc::KeyEvent> keys = c.keys;
  std::stable_sort(keys.begin(), keys.end(),
                   [](const pc::KeyEvent& a, const pc::KeyEvent& b) { return a.at < b.at; });
  auto code_at = [&](Nanoseconds t) {
    uint8_t code = c.initial_scan_code;
    for (const pc::KeyEvent& k : keys) {
      if (k.at <= t)
        code = k.code;
    }
    return code;
  };
  const Nanoseconds first_break =
      c.breaks.empty() ? timing::kNever : *std::min_element(c.breaks.begin(), c.breaks.end());
  auto fault = [&](int n) -> const WriteOutcome* {
    for (const pc::OutputFault& f : c.output_faults) {
      if (f.line == n)
        return &f.failure;
    }
    return nullptr;
  };

  struct Line {
    std::string text;
    std::string place;
  };
  std::vector<Line> lines;
  Nanoseconds t = 0;  // when the first write starts
  int final_status = 0;
  std::string why;
  Nanoseconds esc_hook_out = timing::kNever;
  const bool vga = c.display.supported && c.display.active == 0x08;
  if (!vga) {
    // Two vectors read and set, then the display service.
    t = 5 * timing::kServiceCallNs;
    lines = {{"*** VGA Video Card not detected !", "CheckVga:1"}};
    final_status = 1;
    why = "refused";
  } else {
    std::optional<Nanoseconds> hook_out;
    for (int h = 0; h < 2 && !hook_out; ++h) {
      const Nanoseconds first_read = ref.hold_in[h] + timing::kServiceCallNs;
      const Nanoseconds last_read = ref.hold_out[h] - timing::kPortReadNs;
      std::optional<Nanoseconds> seen;
      if (code_at(first_read) == 0x01)
        seen = first_read;
      for (size_t i = 0; i < keys.size() && !seen; ++i) {
        if (keys[i].at <= first_read || keys[i].at > last_read)
          continue;
        // The first read that starts at or after the key.
        const Nanoseconds read = first_read + (keys[i].at - first_read + timing::kPortReadNs - 1) /
                                                  timing::kPortReadNs * timing::kPortReadNs;
        if (code_at(read) == 0x01)
          seen = read;
      }
      if (seen) {
        hook_out = *seen + timing::kPortReadNs;
        esc_hook_out = *hook_out;
        why = "Esc in hold " + std::to_string(h + 1);
      }
    }
    if (!hook_out)
      why = "no Esc";
    const Nanoseconds mode_set = hook_out ? *hook_out + timing::kServiceCallNs : ref.farewell_mode;
    t = mode_set + timing::kSetModeNs;
    lines = {{"", "Farewell:1"}, {"  Tolmerix", "Farewell:2"}};
  }
  if (first_break <= t) {
    return {"", 255, why + ", break before the first write",
            first_break > esc_hook_out ? std::optional(esc_hook_out) : std::nullopt};
  }

  std::string out;
  int writes = 0;
  int status = final_status;
  auto write = [&](const std::string& bytes) {
    ++writes;
    const WriteOutcome* f = fault(writes);
    if (f == nullptr)
      out += bytes;
    t += timing::kDosWriteNs + static_cast<Nanoseconds>(bytes.size()) * timing::kDosWriteByteNs;
    return f;
  };
  for (const Line& line : lines) {
    const WriteOutcome* failed = write(line.text + "\r\n");
    if (first_break <= t)
      return {out, 255, why + ", break after a line", Hook(esc_hook_out)};
    if (failed == nullptr)
      continue;
    const int error =
        failed->kind == WriteOutcome::Kind::kCritical ? 150 + failed->code : failed->code;
    const std::string message = "Runtime error " + std::to_string(error / 100 % 10) +
                                std::to_string(error / 10 % 10) + std::to_string(error % 10) +
                                " at " + line.place + ".\r\n";
    for (char ch : message) {
      write(std::string(1, ch));
      if (first_break <= t)
        return {out, 255, why + ", break in a run-time error", Hook(esc_hook_out)};
    }
    status = error;
    why += ", run-time error";
    break;
  }
  // The break and critical-error handlers put back, then the exit.
  for (int v = 0; v < 2; ++v) {
    t += timing::kServiceCallNs;
    if (first_break <= t)
      return {out, 255, why + ", break while the handlers go back", Hook(esc_hook_out)};
  }
  return {out, status, why, Hook(esc_hook_out)};
}

// The last "mode 03" of a trace and everything after it.
bool DrawsAfterTextMode(const std::string& trace, std::string* what) {
  const auto events = testing_support::ParseTrace(trace);
  size_t last_mode3 = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].name == "mode" && events[i].fields[0] == "03")
      last_mode3 = i;
  }
  for (size_t i = last_mode3; i < events.size(); ++i) {
    if (events[i].name == "dac" || events[i].name == "string") {
      *what = std::to_string(events[i].us) + " " + events[i].name;
      return true;
    }
  }
  return false;
}

void CheckScenario(uint64_t seed) {
  const Reference& ref = TheReference();
  const Scenario scenario = Generate(seed, ref);
  const Expected expected = Model(scenario.config, ref);
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay: FAREWELL_PROPERTY_SEED=" +
               std::to_string(seed) + "): " + scenario.Describe() + "; model: " + expected.why);

  const auto run = testing_support::RunShow(scenario.config);
  const pc::Machine& m = *run->machine;
  ASSERT_EQ(run->result.end, pc::RunResult::End::kExit);
  EXPECT_EQ(run->out.bytes, expected.out);
  EXPECT_EQ(run->result.status, expected.status);
  if (expected.esc_hook_out) {
    const auto hooks = testing_support::Events(run->trace.text, "vector");
    int64_t last_out_us = -1;
    for (const auto& e : hooks) {
      if (e.fields[0] == "1c" && e.fields[1] == "bios")
        last_out_us = e.us;
    }
    EXPECT_EQ(last_out_us, *expected.esc_hook_out / kUs) << "the hold Esc ended went out then";
  }
  EXPECT_EQ(m.vector(pc::kTickVector), m.machine_routine(pc::kTickVector));
  EXPECT_EQ(m.machine_tick_calls(), m.ticks_delivered());
  EXPECT_TRUE(m.interrupts_enabled());
  std::string drawn;
  EXPECT_FALSE(DrawsAfterTextMode(run->trace.text, &drawn)) << drawn;
  if (m.mode() == pc::kModeText) {
    EXPECT_TRUE(std::all_of(m.video().begin(), m.video().end(), [](uint8_t b) { return b == 0; }));
  }

  const auto again = testing_support::RunShow(scenario.config);
  EXPECT_EQ(again->trace.text, run->trace.text) << "the same scenario gave another trace";
  EXPECT_EQ(again->out.bytes, run->out.bytes);
}

int ScenarioCount() {
  const char* n = std::getenv("FAREWELL_PROPERTY_SCENARIOS");
  return n != nullptr ? std::atoi(n) : kDefaultScenarios;
}

class Scenarios : public testing::TestWithParam<int> {};

TEST_P(Scenarios, EveryWayOutHasItsBytesStatusAndCleanMachine) {
  const int shard = GetParam();
  if (const char* one = std::getenv("FAREWELL_PROPERTY_SEED")) {
    const uint64_t seed = std::strtoull(one, nullptr, 0);
    if (seed % kShards != static_cast<uint64_t>(shard))
      GTEST_SKIP() << "FAREWELL_PROPERTY_SEED=" << seed << " replays one seed, another shard's";
    CheckScenario(seed);
    return;
  }
  for (int i = shard; i < ScenarioCount(); i += kShards) {
    CheckScenario(kFirstSeed + static_cast<uint64_t>(i));
    if (HasFailure())
      return;  // one failing seed is enough to go on
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, Scenarios, testing::Range(0, kShards));

// The model itself, on hand-picked scenarios whose outcome is plain.
TEST(ScenarioModel, KnowsTheObviousWaysOut) {
  const Reference& ref = TheReference();
  struct Case {
    const char* name;
    pc::MachineConfig config;
    std::string out;
    int status;
  };
  const std::string farewell = "\r\n  Tolmerix\r\n";
  pc::MachineConfig refused;
  refused.display = {true, 0x07, 0x08};
  pc::MachineConfig esc_early;
  esc_early.keys = {{500, 0x01}};
  pc::MachineConfig esc_released_before_hold;
  esc_released_before_hold.keys = {{500, 0x01}, {1500, 0x81}};
  pc::MachineConfig break_in_hold;
  break_in_hold.breaks = {ref.hold_in[0] + 1'000'500};
  pc::MachineConfig failed_second_line = esc_early;
  failed_second_line.output_faults = {{2, {WriteOutcome::Kind::kOsError, 28}}};
  pc::MachineConfig break_after_first_line = esc_early;
  // Hook out at 11 us into the hold, then 10 us, the mode set and the
  // first line's 52 us.
  break_after_first_line.breaks = {ref.hold_in[0] + 11'000 + 10'000 + 2'000'000 + 30'500};
  const Case cases[] = {
      {"refused", refused, "*** VGA Video Card not detected !\r\n", 1},
      {"Esc before the first hold", esc_early, farewell, 0},
      {"Esc released before the first hold", esc_released_before_hold, farewell, 0},
      {"break in the first hold", break_in_hold, "", 255},
      {"second line fails", failed_second_line, "\r\nRuntime error 028 at Farewell:2.\r\n", 28},
      {"break during the first line", break_after_first_line, "\r\n", 255},
  };
  for (const Case& c : cases) {
    const Expected e = Model(c.config, ref);
    EXPECT_EQ(e.out, c.out) << c.name;
    EXPECT_EQ(e.status, c.status) << c.name;
  }
}

}  // namespace
