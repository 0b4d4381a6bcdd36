// The pacer's schedule, on a wall clock of the test's own: the show runs
// with no cost of its own, and the wall clock moves only while the host
// waits. Every frame must then come out exactly at its virtual time, keys
// must be dated as promised, and the waits must be as few as promised.
#include "hosts/common/pacer.h"

#include <gtest/gtest.h>

#include <vector>

#include "hosts/common/screen_watch.h"
#include "platform/machine.h"
#include "show/show.h"

namespace {

using pc::Nanoseconds;

Nanoseconds wall_ns = 0;
Nanoseconds FakeWall() {
  return wall_ns;
}

struct Arrival {
  Nanoseconds wall;  // when the key reaches the host
  uint8_t code;
};

struct Handed {
  Nanoseconds arrived;
  Nanoseconds at;  // the machine's virtual time when it got the key
};

struct Shown {
  Nanoseconds retrace;  // virtual
  Nanoseconds wall;
};

// A host that shows nothing but notes when each changed frame would have
// been shown, and types keys at given wall-clock times.
class FakeHost final : public pc::Host {
 public:
  explicit FakeHost(std::vector<Arrival> keys) : keys_(std::move(keys)) {}

  void OnRetrace(pc::Machine& machine) override {
    Pace(machine);
    const bool changed = watch_.Changed(machine);
    if (changed)
      shown.push_back({machine.now(), wall_ns});
    pacer.Frame(machine, changed);
  }
  void OnModeSet(pc::Machine& machine) override { Pace(machine); }
  void OnWake(pc::Machine& machine) override { Pace(machine); }

  hostkit::Pacer pacer{1'000'000, &FakeWall};
  std::vector<Handed> handed;
  std::vector<Shown> shown;
  int waits = 0;
  int waits_in_holds = 0;

 private:
  void Pace(pc::Machine& machine) {
    pacer.Pace(
        machine, [&](Nanoseconds ns) { Wait(machine, ns); }, [&] { return Act(machine); });
  }

  // Waits as a host does: until the time is up, or until a key comes.
  void Wait(const pc::Machine& machine, Nanoseconds ns) {
    ++waits;
    if (!machine.IsMachineRoutine(machine.vector(pc::kTickVector)))
      ++waits_in_holds;
    Nanoseconds until = wall_ns + std::max<Nanoseconds>(ns, 0);
    if (next_ < keys_.size() && keys_[next_].wall < until)
      until = std::max(wall_ns, keys_[next_].wall);
    wall_ns = until;
  }

  bool Act(pc::Machine& machine) {
    bool any = false;
    while (next_ < keys_.size() && keys_[next_].wall <= wall_ns) {
      machine.SendKey(keys_[next_].code);
      handed.push_back({keys_[next_].wall, machine.now()});
      ++next_;
      any = true;
    }
    return any;
  }

  std::vector<Arrival> keys_;
  size_t next_ = 0;
  hostkit::ScreenWatch watch_;
};

struct ShowRun {
  pc::RunResult result;
  std::string out;
};

ShowRun RunShow(FakeHost& host) {
  wall_ns = 0;
  pc::BufferSink out;
  pc::Machine machine(pc::MachineConfig{}, out, nullptr, &host);
  host.pacer.Start(machine);
  const pc::RunResult result = machine.Run(ShowMain);
  return {result, out.bytes};
}

constexpr Nanoseconds kMs = 1'000'000;

}  // namespace

// Without keys: every frame that changed comes out exactly at its retrace,
// the end of each hold included (the first frame of the fade after it), and
// the run takes its virtual length of wall time.
TEST(Pacer, EveryChangedFrameComesOutAtItsRetrace) {
  FakeHost host({});
  const ShowRun run = RunShow(host);
  ASSERT_EQ(run.result.status, 0);
  ASSERT_GT(host.shown.size(), 200u);
  for (const Shown& frame : host.shown)
    EXPECT_EQ(frame.wall, frame.retrace) << "frame at " << frame.retrace;
  EXPECT_GE(wall_ns, run.result.end_time - kMs);
  EXPECT_LE(wall_ns, run.result.end_time);
}

// The holds cost about one wait a tick (106 ticks in both), after the
// millisecond stops of the frame or two in which each hold's screen is
// first shown; the rest of the show (some 6.5 s, 460 retraces) about one a
// retrace. A show of 12.2 s paced in 1 ms slices would wait over 12,000
// times.
TEST(Pacer, WaitsAboutOnceATickInTheHoldsAndOnceAFrameElsewhere) {
  FakeHost host({});
  RunShow(host);
  EXPECT_GT(host.waits_in_holds, 81 + 25);
  EXPECT_LE(host.waits_in_holds, 81 + 25 + 2 * 2 * 15);
  EXPECT_LE(host.waits, 700);
}

// A key that comes while the program polls over a still screen reaches it
// at the moment it came (at the end of the port read then under way); one
// that comes during a fade waits for the next stop, a frame at most.
TEST(Pacer, KeysAreDatedAtTheirArrivalInAHoldAndWithinAFrameElsewhere) {
  struct Case {
    const char* name;
    Nanoseconds wall;
    uint8_t code;
    bool exact;
    int status;
  };
  const Case cases[] = {
      {"Esc in the first hold", 2'000'123'456, 0x01, true, 0},
      {"Esc just after the hold's third tick", pc::timing::TickNs(3) + 5'000, 0x01, true, 0},
      {"a letter in the first hold", 1'234'567'891, 0x1E, true, 0},
      {"Esc during the portrait's fade", 5'500'000'321, 0x01, false, 0},
      {"Esc in the second hold", 10'200'000'007, 0x01, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host({{c.wall, c.code}});
    const ShowRun run = RunShow(host);
    EXPECT_EQ(run.result.status, c.status);
    ASSERT_EQ(host.handed.size(), 1u);
    const Handed& key = host.handed[0];
    if (c.exact) {
      EXPECT_GE(key.at, c.wall);
      EXPECT_LE(key.at, c.wall + pc::timing::kPortReadNs);
    } else {
      EXPECT_GE(key.at, c.wall);
      EXPECT_LE(key.at, c.wall + pc::timing::kFramePeriodNs);
    }
    // Never shown before its time, whatever the key did.
    for (const Shown& frame : host.shown)
      EXPECT_EQ(frame.wall, frame.retrace) << "frame at " << frame.retrace;
  }
}

// Esc in a hold ends the show a mode set and a line later, with the wall
// clock no further on than the virtual one.
TEST(Pacer, EscInAHoldEndsTheShowWithoutWaitingForTheNextTick) {
  const Nanoseconds esc = 3'000'000'000;
  FakeHost host({{esc, 0x01}});
  const ShowRun run = RunShow(host);
  ASSERT_EQ(run.result.status, 0);
  EXPECT_LT(run.result.end_time - esc, 3 * kMs);
  EXPECT_LE(wall_ns, run.result.end_time);
  EXPECT_NE(run.out.find("Tolmerix"), std::string::npos);
}
