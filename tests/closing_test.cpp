// The closing sequence: every palette write of it in order, the polls that
// pace each one, the state after each step, the clears and the message.
#include <array>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/timing.h"
#include "show/show.h"
#include "tests/harness.h"

namespace {

using pc::Nanoseconds;
using testing_support::Events;
using testing_support::GreyWrite;
using testing_support::GreyWrites;
using testing_support::RunShow;

const std::string kThanks = "Thank You for using ZQ !";

// The palette writes of a run without keys, as (entry, level), in order.
std::vector<GreyWrite> ExpectedWrites() {
  std::vector<GreyWrite> w;
  auto add = [&w](int entry, int level) { w.push_back({0, entry, level}); };
  for (int i = 0; i <= 49; ++i)
    add(i, i);  // the panel's ramp
  for (int level = 49; level >= 0; --level) {
    for (int entry = 0; entry <= 49; ++entry)
      add(entry, level);  // FadePortrait
  }
  add(0, 25);  // the flash
  add(50, 49);
  for (int level = 24; level >= 1; --level)
    add(0, level);
  for (int level = 49; level >= 0; --level)
    add(50, level);  // FadeCredits
  add(49, 0);        // the message's colour, unlit
  for (int level = 0; level <= 49; ++level)
    add(49, level);  // FadeInThanks
  for (int level = 49; level >= 0; --level)
    add(49, level);  // FadeOutThanks
  return w;
}

TEST(Closing, PaletteWritesAreExactlyTheScriptedFadesInOrder) {
  const auto run = RunShow();
  const auto writes = GreyWrites(run->trace.text);
  const auto expected = ExpectedWrites();
  ASSERT_EQ(writes.size(), expected.size());
  for (size_t i = 0; i < writes.size(); ++i) {
    ASSERT_EQ(writes[i], expected[i]) << "write " << i << " at " << writes[i].us << " us: entry "
                                      << writes[i].entry << " level " << writes[i].level;
  }
  EXPECT_EQ(Level, 0);
}

// A trace that keeps the exact virtual time of each line.
class NsTrace final : public pc::TraceSink {
 public:
  void Line(std::string_view line) override {
    const size_t space = line.find(' ');
    lines.push_back({pc::CurrentMachine().now(), std::string(line.substr(space + 1))});
  }
  struct Entry {
    Nanoseconds at;
    std::string event;
  };
  std::vector<Entry> lines;
};

// When a run of `polls` polls that starts at `start` ends: every status
// read takes one port-read time and sees the flag while the frame is in
// its retrace; a poll ends at the first read that sees it.
Nanoseconds RunEnd(Nanoseconds start, int polls) {
  using namespace pc::timing;
  Nanoseconds t = start;
  int64_t frame = 0;
  while (RetraceEndNs(frame) <= t)
    ++frame;
  for (int done = 0; done < polls;) {
    while (RetraceEndNs(frame) <= t)
      ++frame;
    const bool set = t >= RetraceStartNs(frame);
    t += kPortReadNs;
    if (set)
      ++done;
  }
  return t;
}

// SetGrey is four port writes; the entry takes its colour on the last.
constexpr Nanoseconds kSetGreyNs = 4 * pc::timing::kPortWriteNs;
constexpr Nanoseconds kColourInNs = 3 * pc::timing::kPortWriteNs;

TEST(Closing, EveryFadeStepWaitsItsRunOfPollsThenWritesAtOnce) {
  NsTrace trace;
  pc::BufferSink out;
  pc::Machine machine({}, out, &trace);
  machine.Run(ShowMain);

  // Where each fade's first run begins: after the call before it.
  std::vector<Nanoseconds> dac;
  Nanoseconds hold_ends[2] = {0, 0};
  Nanoseconds message_at = 0;
  int holds = 0;
  for (const auto& e : trace.lines) {
    if (e.event.rfind("dac ", 0) == 0)
      dac.push_back(e.at);
    if (e.event == "vector 1c bios")
      hold_ends[holds++] = e.at + pc::timing::kServiceCallNs;
    if (e.event.rfind("string 11 8 49 ", 0) == 0) {
      message_at = e.at + pc::timing::kServiceCallNs +
                   static_cast<Nanoseconds>(kThanks.size()) * pc::timing::kGlyphNs;
    }
  }
  ASSERT_EQ(dac.size(), ExpectedWrites().size());
  ASSERT_EQ(holds, 2);

  size_t i = 50;  // past the ramp
  // Walks one fade: `steps` runs of `polls` polls, each followed by
  // `entries` SetGrey calls, the first run from `start`.
  auto fade = [&](Nanoseconds start, int steps, int polls, int entries,
                  const char* name) -> Nanoseconds {
    Nanoseconds t = start;
    for (int step = 0; step < steps; ++step) {
      t = RunEnd(t, polls);
      for (int e = 0; e < entries; ++e) {
        if (dac[i] != t + kColourInNs) {
          ADD_FAILURE() << name << " step " << step << " entry " << e << ": written at " << dac[i]
                        << " ns, due at " << t + kColourInNs;
          return t;
        }
        t += kSetGreyNs;
        ++i;
      }
    }
    return t;
  };
  fade(hold_ends[0], 50, 128, 50, "FadePortrait");
  // The flash: two writes with nothing between, then 128 polls and 24 runs
  // of 64.
  const Nanoseconds flash = dac[i];
  EXPECT_EQ(dac[i + 1], flash + kSetGreyNs);
  i += 2;
  Nanoseconds t = RunEnd(flash - kColourInNs + 2 * kSetGreyNs, 128);
  t = fade(t, 24, 64, 1, "FlashBackground");
  fade(t, 50, 100, 1, "FadeCredits");
  ++i;  // the message's colour, set unlit before it is drawn
  fade(message_at, 50, 128, 1, "FadeInThanks");
  fade(hold_ends[1], 50, 128, 1, "FadeOutThanks");
  EXPECT_EQ(i, dac.size());
}

// The palette and video memory as each step of the sequence leaves them.
struct State {
  int entry0;
  int entries1to48;  // -1: not all the same
  int entry49;
  int entry50;
  bool left_half_portrait;
  bool left_half_zero;
  bool right_half_credits_only;  // only 0 and 50 right of x 160
  bool all_zero;
  bool message_only;  // 0 but for the message's lit pixels, which are 49
};

bool MessageOnly(const std::array<uint8_t, pc::kVideoWindowBytes>& video) {
  std::array<uint8_t, pc::kVideoWindowBytes> expected{};
  for (size_t i = 0; i < kThanks.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(kThanks[i]);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (pc::kFont8x8[c * 8 + y] & (0x80 >> x)) {
          expected[static_cast<size_t>((88 + y) * 320 + 64 + static_cast<int>(i) * 8 + x)] = 49;
        }
      }
    }
  }
  return video == expected;
}

std::vector<State> g_states;

void Snap() {
  const pc::Machine& m = pc::CurrentMachine();
  const auto& dac = m.dac();
  const auto& v = m.video();
  State s{};
  s.entry0 = dac[0][0];
  s.entries1to48 = dac[1][0];
  for (size_t e = 1; e <= 48; ++e) {
    if (dac[e] != dac[1])
      s.entries1to48 = -1;
  }
  s.entry49 = dac[49][0];
  s.entry50 = dac[50][0];
  s.left_half_portrait = s.left_half_zero = s.right_half_credits_only = true;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const uint8_t p = v[static_cast<size_t>(y * 320 + x)];
      if (x < 160) {
        s.left_half_portrait &= p == Portrait[y * 160 + x];
        s.left_half_zero &= p == 0;
      } else {
        s.right_half_credits_only &= p == 0 || p == 50;
      }
    }
  }
  s.all_zero = true;
  for (uint8_t p : v)
    s.all_zero &= p == 0;
  s.message_only = MessageOnly(v);
  g_states.push_back(s);
}

// Runs the panel and then the sequence's steps one by one, as the show's
// closing sequence calls them, looking at the machine after each.
void StepByStep() {
  ShowPanel();
  Snap();
  FadePortrait();
  Snap();
  ClearPortrait();
  Snap();
  FlashBackground();
  Snap();
  FadeCredits();
  Snap();
  // Something behind the visible screen, for the full clear to remove.
  for (uint32_t i = 64000; i < 65536; ++i)
    pc::PokeVideo(static_cast<uint16_t>(i), 0xAA);
  ClearVideo();
  Snap();
  Level = 0;
  SetGrey(49);
  WriteText(8, 11, 49, kThanks);
  Snap();
  FadeInThanks();
  Snap();
  FadeOutThanks();
  Snap();
  pc::Exit(0);
}

TEST(Closing, EachStepLeavesThePaletteAndVideoMemoryAsScripted) {
  g_states.clear();
  pc::BufferSink out;
  pc::Machine machine({}, out);
  machine.Run(StepByStep);
  ASSERT_EQ(g_states.size(), 9u);
  const int default50 = 0;  // entry 50 of the default palette: red 0 (a green)
  // entry0, 1-48, 49, 50, portrait, left zero, right credits only, all zero, message only
  const State expected[] = {
      {0, -1, 49, default50, true, false, true, false, false},  // the panel
      {0, 0, 0, default50, true, false, true, false, false},    // 1 FadePortrait
      {0, 0, 0, default50, false, true, true, false, false},    // 2 ClearPortrait
      {1, 0, 0, 49, false, true, true, false, false},           // 3 FlashBackground
      {1, 0, 0, 0, false, true, true, false, false},            // 4 FadeCredits
      {1, 0, 0, 0, false, true, true, true, false},             // 5 ClearVideo
      {1, 0, 0, 0, false, false, false, false, true},           // 6, 7 the message, unlit
      {1, 0, 49, 0, false, false, false, false, true},          // 8 FadeInThanks
      {1, 0, 0, 0, false, false, false, false, true},           // 10 FadeOutThanks
  };
  const char* names[] = {"panel",   "FadePortrait", "ClearPortrait",
                         "Flash",   "FadeCredits",  "ClearVideo",
                         "message", "FadeInThanks", "FadeOutThanks"};
  for (size_t k = 0; k < 9; ++k) {
    const State& s = g_states[k];
    const State& e = expected[k];
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(s.entry0, e.entry0);
    EXPECT_EQ(s.entries1to48, e.entries1to48);
    EXPECT_EQ(s.entry49, e.entry49);
    EXPECT_EQ(s.entry50, e.entry50);
    EXPECT_EQ(s.left_half_portrait, e.left_half_portrait);
    EXPECT_EQ(s.left_half_zero, e.left_half_zero);
    EXPECT_EQ(s.right_half_credits_only, e.right_half_credits_only);
    EXPECT_EQ(s.all_zero, e.all_zero);
    EXPECT_EQ(s.message_only, e.message_only);
  }
  // Greys are greys: the last step leaves entries 0, 49 and 50 at red =
  // green = blue.
  for (const size_t e : {size_t{0}, size_t{49}, size_t{50}}) {
    EXPECT_EQ(machine.dac()[e][0], machine.dac()[e][1]);
    EXPECT_EQ(machine.dac()[e][0], machine.dac()[e][2]);
  }
}

TEST(Closing, InterruptsAreOffExactlyAroundTheFullClearAndItsTickArrivesAfter) {
  const auto run = RunShow();
  const auto events = testing_support::ParseTrace(run->trace.text);
  size_t cli = 0;
  size_t sti = 0;
  for (size_t k = 0; k < events.size(); ++k) {
    if (events[k].name == "cli") {
      EXPECT_EQ(cli, 0u) << "a second cli";
      cli = k;
    }
    if (events[k].name == "sti")
      sti = k;
  }
  ASSERT_GT(cli, 0u);
  ASSERT_GT(sti, cli);
  // 32,768 word stores, nothing else: no palette write, no tick in between.
  EXPECT_NEAR(static_cast<double>(events[sti].us - events[cli].us), 65'536, 2);
  for (size_t k = cli + 1; k < sti; ++k) {
    EXPECT_NE(events[k].name, "tick");
    EXPECT_NE(events[k].name, "dac");
  }
  // The clear outlasts a tick period, so a tick fell due during it: it is
  // the first thing after interrupts come back.
  ASSERT_LT(sti + 1, events.size());
  EXPECT_EQ(events[sti + 1].name, "tick");
  EXPECT_EQ(events[sti + 1].us, events[sti].us);
  // The palette write before is the credits' last, the one after it the
  // message's colour.
  const auto dac_before = [&] {
    for (size_t k = cli; k-- > 0;) {
      if (events[k].name == "dac")
        return events[k].fields;
    }
    return std::vector<std::string>{};
  }();
  EXPECT_EQ(dac_before, (std::vector<std::string>{"50", "0", "0", "0"}));
}

TEST(Closing, MessageIsCentredInRow11InColour49) {
  const auto strings = Events(RunShow()->trace.text, "string");
  ASSERT_EQ(strings.size(), 9u);
  const auto& message = strings.back();
  EXPECT_EQ(message.fields[0], "11");
  // 24 characters from column 8: 8 columns free on either side of 40.
  EXPECT_EQ(message.fields[1], "8");
  EXPECT_EQ(message.fields[2], "49");
  EXPECT_EQ(message.fields[3], "5468616e6b20596f7520666f72207573696e67205a512021");
}

}  // namespace
