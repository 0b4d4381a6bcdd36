// The one rule of taps and repeats (hostkit::KeyFeed) that the window, the
// terminal and the web page share, and where the window's keys go: on the
// show's machine, what reaches port 60h and when, read from the trace.
#include "hosts/common/key_feed.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/common/pc_keys.h"
#include "hosts/window/key_routing.h"
#include "tests/harness.h"

namespace {

using testing_support::Events;
using testing_support::Ms;
using testing_support::ProbeHost;
using testing_support::RunShow;

// One byte of a key's scan code as the trace's "key" events record it: the virtual time in
// microseconds and the byte as two lowercase hex digits. Key moves go in as probes on a ProbeHost,
// the show runs once to its end, and KeysSent then reads these back for comparison, so a test sees
// what the machine got rather than what the feed meant to send.
struct Sent {
  int64_t us;
  std::string code;
  bool operator==(const Sent& o) const { return us == o.us && code == o.code; }
};

// Keeps the trace's order. A key with several bytes gives one entry a byte, all at the same time:
// ArrowUp pressed at 105 ms is {105000, "e0"} and {105000, "48"}.
std::vector<Sent> KeysSent(const std::string& trace) {
  std::vector<Sent> sent;
  for (const auto& e : Events(trace, "key"))
    sent.push_back({e.us, e.fields.at(0)});
  return sent;
}

// Moves of keys at virtual times during the first hold, by their names.
struct Move {
  double ms;
  const char* key;
  bool pressed;
};

// The key's number in the form KeyFeed takes it, or -1 for a name the PC keyboard has no key for.
int Number(const char* name) {
  const auto key = hostkit::KeyNamed(name);
  return key ? static_cast<int>(*key) : -1;
}

// A negative number must stop here, before the cast to PcKey: it yields no bytes, which is how
// "Lang1" passes through the feed without sending.
std::vector<uint8_t> Codes(int number, bool pressed) {
  if (number < 0)
    return {};
  return hostkit::ScanCodes(static_cast<hostkit::PcKey>(number), pressed);
}

// Plays `moves` through one KeyFeed during a full run and returns the bytes that arrived. The
// probes hold `feed` by reference, which works because RunShow finishes before this function
// returns. A negative `release_all_at_ms` means the keyboard is never lost.
std::vector<Sent> RunWithFeed(const std::vector<Move>& moves, double release_all_at_ms = -1) {
  hostkit::KeyFeed feed(hostkit::kPcKeyCount);
  ProbeHost host;
  for (const Move& m : moves) {
    // `m` is captured by value, since the loop's reference is gone by the time the probe runs.
    host.At(Ms(m.ms), [&feed, m](pc::Machine& machine) {
      feed.Key(machine, Number(m.key), m.pressed, Codes(Number(m.key), m.pressed));
    });
  }
  if (release_all_at_ms >= 0) {
    host.At(Ms(release_all_at_ms), [&feed](pc::Machine& machine) {
      // The feed knows keys by number alone, so it is handed a way to turn each number into its
      // release bytes.
      feed.ReleaseAll(machine, [](int key) { return Codes(key, false); });
    });
  }
  // The releases held back go out at the host's next chance after their
  // time: here every millisecond.
  for (int ms = 1; ms < 400; ++ms)
    host.At(Ms(ms), [&feed](pc::Machine& machine) { feed.SendDue(machine); });
  return KeysSent(RunShow({}, &host)->trace.text);
}

TEST(KeyFeed, AutoRepeatSendsThePressAgainAsTheKeyboardsTypematicDoes) {
  EXPECT_EQ(
      RunWithFeed(
          {{100, "KeyA", true}, {130, "KeyA", true}, {160, "KeyA", true}, {200, "KeyA", false}}),
      (std::vector<Sent>{{100000, "1e"}, {130000, "1e"}, {160000, "1e"}, {200000, "9e"}}));
}

TEST(KeyFeed, ReleaseInTheMomentOfThePressIsHeldBackSoThePcSeesThePress) {
  // Both moves fall on 100 ms, so the press has had no time at all on the machine when the release
  // comes.
  const auto sent = RunWithFeed({{100, "KeyA", true}, {100, "KeyA", false}});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Sent{100000, "1e"}));
  EXPECT_EQ(sent[1].code, "9e");
  EXPECT_GE(sent[1].us, 100000 + hostkit::KeyFeed::kShortestHoldNs / 1000);
  // The release waits for the next SendDue probe, at most 1 ms after it is due. The other 100 us
  // leave room for a probe that runs at the first machine call after its time.
  EXPECT_LT(sent[1].us, 100000 + hostkit::KeyFeed::kShortestHoldNs / 1000 + 1100);
}

TEST(KeyFeed, APressSendsTheReleasesHeldBackFirst) {
  // The 9e comes at 105 ms, ahead of the arrow's bytes, so the order of moves is kept. This needs
  // a shortest hold of more than 4 ms: otherwise the SendDue probe at 104 ms would already have
  // sent it.
  EXPECT_EQ(RunWithFeed({{100, "KeyA", true}, {100, "KeyA", false}, {105, "ArrowUp", true}}),
            (std::vector<Sent>{{100000, "1e"}, {105000, "9e"}, {105000, "e0"}, {105000, "48"}}));
}

TEST(KeyFeed, LosingTheKeyboardReleasesWhatIsDown) {
  // At 150 ms Shift is still down and gets its aa. B was released at 120 ms and must not get a
  // second b0.
  EXPECT_EQ(RunWithFeed({{100, "ShiftLeft", true}, {110, "KeyB", true}, {120, "KeyB", false}}, 150),
            (std::vector<Sent>{{100000, "2a"}, {110000, "30"}, {120000, "b0"}, {150000, "aa"}}));
}

TEST(KeyFeed, KeysThePcLacksSendNothing) {
  EXPECT_TRUE(RunWithFeed({{100, "Lang1", true}, {120, "Lang1", false}}).empty());
}

// --- The window's keys, as SDL gives them.

struct WindowMove {
  double ms;
  SDL_Scancode key;
  bool pressed;
  // The modifiers SDL would report with the event. They are given separately from the moves, so a
  // test can set Ctrl here without the PC ever being sent a Ctrl key.
  uint16_t mod = KMOD_NONE;
  // Nonzero for a press that is SDL's auto-repeat.
  uint8_t repeat = 0;
};

// What the router did with the keys: bytes passed to the PC, and how often it asked for something
// from the window instead.
struct WindowRun {
  std::vector<Sent> sent;
  int screenshots = 0;
  int fullscreens = 0;
  int breaks = 0;
  double ended_ms = 0;  // when the program ended, in virtual time
};

// The counters fill up while the show runs, through the probes' reference to `run`; `sent` and
// `ended_ms` can be read only afterwards.
WindowRun RunWithWindowKeys(const std::vector<WindowMove>& moves) {
  window::KeyRouter router;
  WindowRun run;
  ProbeHost host;
  for (const WindowMove& m : moves) {
    host.At(Ms(m.ms), [&router, &run, m](pc::Machine& machine) {
      // Zeroed first, so fields not set below, such as the keysym's `sym`, hold 0. The routing is
      // tested on scan code, modifiers and repeat.
      SDL_KeyboardEvent event{};
      event.type = m.pressed ? SDL_KEYDOWN : SDL_KEYUP;
      event.state = m.pressed ? SDL_PRESSED : SDL_RELEASED;
      event.repeat = m.repeat;
      event.keysym.scancode = m.key;
      event.keysym.mod = m.mod;
      const window::KeyRoute route = router.Key(machine, event);
      run.screenshots += route.screenshot ? 1 : 0;
      run.fullscreens += route.fullscreen ? 1 : 0;
      run.breaks += route.console_break ? 1 : 0;
    });
  }
  for (int ms = 1; ms < 400; ++ms)
    host.At(Ms(ms), [&router](pc::Machine& machine) { router.SendDueReleases(machine); });
  const auto show = RunShow({}, &host);
  run.sent = KeysSent(show->trace.text);
  // The machine's clock counts nanoseconds.
  run.ended_ms = static_cast<double>(show->machine->now()) / 1e6;
  return run;
}

TEST(WindowKeys, CtrlF5IsTheWindowsScreenshotAndNeverReachesThePc) {
  // Ctrl let go first or F5 first: either way only Ctrl reaches the PC.
  const WindowRun ctrl_first = RunWithWindowKeys({{100, SDL_SCANCODE_LCTRL, true, KMOD_LCTRL},
                                                  {110, SDL_SCANCODE_F5, true, KMOD_LCTRL},
                                                  {150, SDL_SCANCODE_F5, true, KMOD_LCTRL, 1},
                                                  {160, SDL_SCANCODE_LCTRL, false},
                                                  {170, SDL_SCANCODE_F5, false}});
  // F5 goes up at 170 ms with Ctrl already gone from its modifiers. The router has to remember
  // that it kept the press, or a lone bf would show up here.
  EXPECT_EQ(ctrl_first.sent, (std::vector<Sent>{{100000, "1d"}, {160000, "9d"}}));
  // The repeat at 150 ms takes no second picture.
  EXPECT_EQ(ctrl_first.screenshots, 1);
  const WindowRun f5_first = RunWithWindowKeys({{100, SDL_SCANCODE_LCTRL, true, KMOD_LCTRL},
                                                {110, SDL_SCANCODE_F5, true, KMOD_LCTRL},
                                                {120, SDL_SCANCODE_F5, false, KMOD_LCTRL},
                                                {130, SDL_SCANCODE_LCTRL, false}});
  EXPECT_EQ(f5_first.sent, (std::vector<Sent>{{100000, "1d"}, {130000, "9d"}}));
  EXPECT_EQ(f5_first.screenshots, 1);
  // F5 alone is the PC's.
  const WindowRun f5 =
      RunWithWindowKeys({{100, SDL_SCANCODE_F5, true}, {120, SDL_SCANCODE_F5, false}});
  EXPECT_EQ(f5.sent, (std::vector<Sent>{{100000, "3f"}, {120000, "bf"}}));
  EXPECT_EQ(f5.screenshots, 0);
}

// Press and release in one moment, as a quick tap often reaches the
// window: the hold sees Esc and the show ends at once, long before the
// hold's own end.
TEST(WindowKeys, AQuickTapsReleaseIsHeldBackSoAFastEscIsSeen) {
  const WindowRun run =
      RunWithWindowKeys({{100, SDL_SCANCODE_ESCAPE, true}, {100, SDL_SCANCODE_ESCAPE, false}});
  ASSERT_FALSE(run.sent.empty());
  EXPECT_EQ(run.sent[0], (Sent{100000, "01"}));
  // Left alone, the first hold alone lasts over four seconds, so an end before 1000 ms can only
  // come from the Esc.
  EXPECT_LT(run.ended_ms, 1000) << "the hold missed the Esc";
  // A does not end the hold, so the show is still running when the delayed release falls due and
  // both bytes can be checked.
  const WindowRun held =
      RunWithWindowKeys({{100, SDL_SCANCODE_A, true}, {100, SDL_SCANCODE_A, false}});
  ASSERT_EQ(held.sent.size(), 2u);
  EXPECT_EQ(held.sent[0], (Sent{100000, "1e"}));
  EXPECT_EQ(held.sent[1].code, "9e");
  EXPECT_GE(held.sent[1].us, 100000 + hostkit::KeyFeed::kShortestHoldNs / 1000);
}

TEST(WindowKeys, AltEnterIsTheWindowsAndCtrlCAndCtrlBreakAreBreaks) {
  const WindowRun run = RunWithWindowKeys({{100, SDL_SCANCODE_RETURN, true, KMOD_LALT},
                                           {110, SDL_SCANCODE_RETURN, false, KMOD_LALT},
                                           {120, SDL_SCANCODE_C, true, KMOD_LCTRL},
                                           {125, SDL_SCANCODE_C, true, KMOD_LCTRL, 1},
                                           {130, SDL_SCANCODE_C, false, KMOD_LCTRL},
                                           {140, SDL_SCANCODE_PAUSE, true, KMOD_LCTRL},
                                           {145, SDL_SCANCODE_PAUSE, true, KMOD_LCTRL, 1},
                                           {150, SDL_SCANCODE_PAUSE, false, KMOD_LCTRL}});
  EXPECT_EQ(run.fullscreens, 1);
  EXPECT_EQ(run.breaks, 2);  // each once, repeats or not
  // Enter with Alt leaves no byte, press or release. C still reaches the PC besides causing the
  // break, its repeat included. Ctrl+Break sends make and break codes together on the press, so
  // its repeat and its release add nothing. No 1d appears because the moves never press Ctrl
  // itself.
  EXPECT_EQ(run.sent, (std::vector<Sent>{{120000, "2e"},
                                         {125000, "2e"},
                                         {130000, "ae"},
                                         {140000, "e0"},
                                         {140000, "46"},
                                         {140000, "e0"},
                                         {140000, "c6"}}));
}

}  // namespace
