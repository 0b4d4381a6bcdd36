// The closing sequence: the panel taken down by palette fades, then the
// thank-you message faded in, held and faded out.
#include "show/show.h"

namespace {

// Dims the screen by rewriting palette entries, not pixels: each step waits a run of retrace
// polls, then SetGrey writes the shared Level. Each fade sets its own starting Level. Clears
// follow the fades that darken what they remove.
constexpr uint8_t kBackground = 0;
constexpr uint8_t kLastPortraitEntry = 49;
constexpr uint8_t kCreditsColour = 50;
constexpr uint8_t kThanksColour = 49;
constexpr std::string_view kThanks = "Thank You for using ZQ !";

// A run of polls: `polls` polls in a row with nothing between them.
void WaitRetraces(int polls) {
  // Polls are not frames: one retrace spans about 64 status reads, so 128 polls take roughly two
  // frames.
  for (int i = 0; i < polls; ++i)
    WaitRetrace();
}

}  // namespace

void WaitRetrace() {
  pc::PollPort(pc::kInputStatusPort,
               [](uint8_t status) { return (status & pc::kRetraceBit) != 0; });
}

void FadePortrait() {
  Level = 49;
  for (;;) {
    WaitRetraces(128);
    for (uint8_t entry = 0;; ++entry) {
      SetGrey(entry);
      if (entry == kLastPortraitEntry)
        break;
    }
    // Tested after the writes, so level 0 is shown, and before the decrement, which would wrap to
    // 255.
    if (Level == 0)
      break;
    --Level;
  }
}

// Must precede FlashBackground: once entry 0 is lit, leftover nonzero portrait pixels would show
// black against it.
void ClearPortrait() {
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 160; ++x)
      pc::PokeVideo(static_cast<uint16_t>(y * 320 + x), 0);
  }
}

void FlashBackground() {
  Level = 25;
  SetGrey(kBackground);
  Level = 49;
  SetGrey(kCreditsColour);
  WaitRetraces(128);
  Level = 24;
  for (;;) {
    WaitRetraces(64);
    SetGrey(kBackground);
    if (Level == 1)
      break;
    --Level;
  }
}

void FadeCredits() {
  Level = 49;
  for (;;) {
    WaitRetraces(100);
    SetGrey(kCreditsColour);
    if (Level == 0)
      break;
    --Level;
  }
}

void ClearVideo() {
  // The clear takes about 65.5 ms, longer than a 54.9 ms tick, so a tick falling due waits for
  // EnableInterrupts.
  pc::DisableInterrupts();
  for (uint32_t word = 0; word < 32768; ++word) {
    pc::PokeVideoWord(static_cast<uint16_t>(word * 2), 0);
  }
  pc::EnableInterrupts();
}

void FadeInThanks() {
  Level = 0;
  for (;;) {
    WaitRetraces(128);
    SetGrey(kThanksColour);
    if (Level == 49)
      break;
    ++Level;
  }
}

void FadeOutThanks() {
  Level = 49;
  for (;;) {
    WaitRetraces(128);
    SetGrey(kThanksColour);
    if (Level == 0)
      break;
    --Level;
  }
}

void ClosingSequence() {
  FadePortrait();
  ClearPortrait();
  FlashBackground();
  FadeCredits();
  ClearVideo();
  Level = 0;
  SetGrey(kThanksColour);
  WriteText(8, 11, kThanksColour, kThanks);
  FadeInThanks();
  // Esc ends the program inside this call, skipping FadeOutThanks.
  HoldOrEscape(24);
  FadeOutThanks();
}
