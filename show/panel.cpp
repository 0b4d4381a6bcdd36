// The first screen: the portrait on the left, the credits on the right.
#include "show/show.h"

uint8_t Level;

namespace {

constexpr uint8_t kGraphicsMode = 0x13;
constexpr uint8_t kCreditsColumn = 21;
constexpr uint8_t kCreditsColour = 50;
constexpr uint8_t kLastGrey = 49;

struct CreditsLine {
  uint8_t row;
  std::string_view text;
};

// Code page 437; "\x82" is e acute.
constexpr CreditsLine Credits[8] = {
    {2, "I'm Dorvan Halm"},
    {7, "I want to send"},
    {9, "a BIG thanks to"},
    {11, "WUM,"},
    {13,
     "T\x82"
     "vor Brunk,"},
    {15, "DJ Rilbar, Glimph"},
    {17, "and K-Vos for"},
    {19, "supporting me !"},
};

}  // namespace

void SetGrey(uint8_t index) {
  pc::PortOut(pc::kDacWriteIndexPort, index);
  pc::PortOut(pc::kDacDataPort, Level);
  pc::PortOut(pc::kDacDataPort, Level);
  pc::PortOut(pc::kDacDataPort, Level);
}

void WriteText(uint8_t column, uint8_t row, uint8_t colour, std::string_view text) {
  const uint8_t length = static_cast<uint8_t>(text.size());
  pc::SetCursor(0, row, column);
  pc::WriteString(0, 0, colour, row, column, reinterpret_cast<const uint8_t*>(text.data()), length);
}

void DrawPortrait() {
  for (int y = 0; y < kPortraitHeight; ++y) {
    for (int x = 0; x < kPortraitWidth; ++x) {
      pc::PokeVideo(static_cast<uint16_t>(y * 320 + x), Portrait[y * kPortraitWidth + x]);
    }
  }
}

void ShowPanel() {
  pc::SetMode(kGraphicsMode);
  // The ramp: entry i is grey i; Level stays at the last grey.
  Level = 0;
  for (;;) {
    SetGrey(Level);
    if (Level == kLastGrey)
      break;
    ++Level;
  }
  DrawPortrait();
  for (const CreditsLine& line : Credits) {
    WriteText(kCreditsColumn, line.row, kCreditsColour, line.text);
  }
}
