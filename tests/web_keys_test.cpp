// What the web page hands to the emulated PC, natively: the keys a browser
// names as set-1 scan codes, the display answer of ?display=, and the key
// feed that keeps auto-repeat and quick taps from misleading the PC.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hosts/common/key_feed.h"
#include "hosts/web/keys.h"
#include "tests/harness.h"

namespace {

using testing_support::Events;
using testing_support::Ms;
using testing_support::ProbeHost;
using testing_support::RunShow;
using Codes = std::vector<uint8_t>;

TEST(WebKeys, BrowserKeyNamesAsSetOneScanCodes) {
  struct Case {
    const char* code;
    Codes press;
    Codes release;
  };
  const Case cases[] = {
      {"Escape", {0x01}, {0x81}},
      {"KeyA", {0x1E}, {0x9E}},
      {"Digit0", {0x0B}, {0x8B}},
      {"Enter", {0x1C}, {0x9C}},
      {"F12", {0x58}, {0xD8}},
      {"IntlBackslash", {0x56}, {0xD6}},
      {"NumpadEnter", {0xE0, 0x1C}, {0xE0, 0x9C}},  // extended: after E0h
      {"ControlRight", {0xE0, 0x1D}, {0xE0, 0x9D}},
      {"ArrowUp", {0xE0, 0x48}, {0xE0, 0xC8}},
      {"Delete", {0xE0, 0x53}, {0xE0, 0xD3}},
      {"MetaLeft", {0xE0, 0x5B}, {0xE0, 0xDB}},
      {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},  // all on the press
      {"PrintScreen", {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
      {"Lang1", {}, {}},  // the PC keyboard has no such key
      {"", {}, {}},
      {"escape", {}, {}},  // the names are exact
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::ScanCodes(c.code, true), c.press) << c.code;
    EXPECT_EQ(web::ScanCodes(c.code, false), c.release) << c.code;
  }
}

// Each key has a number of its own, which gives back the same codes.
TEST(WebKeys, KeyNumbersAreDistinctAndGiveTheKeysCodes) {
  const char* const names[] = {"Escape",    "KeyQ",  "ShiftLeft",   "NumpadEnter", "Enter",
                               "ArrowDown", "Pause", "PrintScreen", "F11"};
  std::set<int> seen;
  for (const char* name : names) {
    const int number = web::KeyNumber(name);
    ASSERT_GE(number, 0) << name;
    ASSERT_LT(number, web::KeyCount()) << name;
    EXPECT_TRUE(seen.insert(number).second) << name;
    for (const bool pressed : {true, false})
      EXPECT_EQ(web::ScanCodes(number, pressed), web::ScanCodes(name, pressed)) << name;
  }
  EXPECT_EQ(web::KeyNumber("Lang1"), -1);
  EXPECT_TRUE(web::ScanCodes(-1, true).empty());
  EXPECT_TRUE(web::ScanCodes(web::KeyCount(), true).empty());
}

TEST(WebDisplay, QueryValuesAsDisplayAnswers) {
  struct Case {
    const char* text;
    bool ok;
    pc::DisplayAnswer answer;
  };
  const Case cases[] = {
      {"08", true, {true, 0x08, 0x00}},
      {"07", true, {true, 0x07, 0x00}},
      {"8", true, {true, 0x08, 0x00}},
      {"08,07", true, {true, 0x08, 0x07}},
      {"0b,Ff", true, {true, 0x0B, 0xFF}},
      {"none", true, {false, 0x00, 0x00}},
      {"", false, {}},
      {"vga", false, {}},
      {"0x08", false, {}},
      {"123", false, {}},
      {"08,", false, {}},
      {",08", false, {}},
      {"08,07,06", false, {}},
      {"None", false, {}},
  };
  for (const Case& c : cases) {
    pc::DisplayAnswer answer{true, 0x55, 0x66};
    EXPECT_EQ(web::ParseDisplay(c.text, answer), c.ok) << c.text;
    const pc::DisplayAnswer expected = c.ok ? c.answer : pc::DisplayAnswer{true, 0x55, 0x66};
    EXPECT_EQ(answer.supported, expected.supported) << c.text;
    EXPECT_EQ(answer.active, expected.active) << c.text;
    EXPECT_EQ(answer.alternate, expected.alternate) << c.text;
  }
}

// --- The key feed, on the show's machine: what reaches port 60h, and
// when, read from the trace.

struct Sent {
  int64_t us;
  std::string code;
  bool operator==(const Sent& o) const { return us == o.us && code == o.code; }
};

std::vector<Sent> KeysSent(const std::string& trace) {
  std::vector<Sent> sent;
  for (const auto& e : Events(trace, "key"))
    sent.push_back({e.us, e.fields.at(0)});
  return sent;
}

// Moves of keys at virtual times during the first hold, as a host gets
// them from a browser.
struct Move {
  double ms;
  const char* key;
  bool pressed;
};

std::string RunWithFeed(const std::vector<Move>& moves, double release_all_at_ms = -1) {
  hostkit::KeyFeed feed(web::KeyCount());
  ProbeHost host;
  for (const Move& m : moves) {
    host.At(Ms(m.ms), [&feed, m](pc::Machine& machine) {
      feed.Key(machine, web::KeyNumber(m.key), m.pressed, web::ScanCodes(m.key, m.pressed));
    });
  }
  if (release_all_at_ms >= 0) {
    host.At(Ms(release_all_at_ms), [&feed](pc::Machine& machine) {
      feed.ReleaseAll(machine, [](int key) { return web::ScanCodes(key, false); });
    });
  }
  // The releases held back go out at the host's next chance after their
  // time: here every millisecond.
  for (int ms = 1; ms < 400; ++ms)
    host.At(Ms(ms), [&feed](pc::Machine& machine) { feed.SendDue(machine); });
  return RunShow({}, &host)->trace.text;
}

TEST(WebKeyFeed, AutoRepeatSendsOnePress) {
  const auto sent = KeysSent(RunWithFeed(
      {{100, "KeyA", true}, {130, "KeyA", true}, {160, "KeyA", true}, {200, "KeyA", false}}));
  EXPECT_EQ(sent, (std::vector<Sent>{{100000, "1e"}, {200000, "9e"}}));
}

TEST(WebKeyFeed, ReleaseInTheMomentOfThePressIsHeldBackSoThePcSeesThePress) {
  const auto sent = KeysSent(RunWithFeed({{100, "KeyA", true}, {100, "KeyA", false}}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Sent{100000, "1e"}));
  EXPECT_EQ(sent[1].code, "9e");
  EXPECT_GE(sent[1].us, 100000 + hostkit::KeyFeed::kShortestHoldNs / 1000);
  EXPECT_LT(sent[1].us, 100000 + hostkit::KeyFeed::kShortestHoldNs / 1000 + 1100);
}

TEST(WebKeyFeed, APressSendsTheReleasesHeldBackFirst) {
  const auto sent =
      KeysSent(RunWithFeed({{100, "KeyA", true}, {100, "KeyA", false}, {105, "ArrowUp", true}}));
  EXPECT_EQ(sent,
            (std::vector<Sent>{{100000, "1e"}, {105000, "9e"}, {105000, "e0"}, {105000, "48"}}));
}

TEST(WebKeyFeed, LosingTheKeyboardReleasesWhatIsDown) {
  const auto sent = KeysSent(
      RunWithFeed({{100, "ShiftLeft", true}, {110, "KeyB", true}, {120, "KeyB", false}}, 150));
  EXPECT_EQ(sent,
            (std::vector<Sent>{{100000, "2a"}, {110000, "30"}, {120000, "b0"}, {150000, "aa"}}));
}

TEST(WebKeyFeed, KeysThePcLacksSendNothing) {
  EXPECT_TRUE(KeysSent(RunWithFeed({{100, "Lang1", true}, {120, "Lang1", false}})).empty());
}

}  // namespace
