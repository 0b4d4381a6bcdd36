// DOS's console: standard output on the screen, through the BIOS teletype,
// and the command interpreter's prompt once the program has ended.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/trace_text.h"

namespace pc {
namespace {

// What the command interpreter writes when the program has ended.
constexpr std::string_view kPrompt = "C:\\>";

// The colour the teletype draws in, in mode 13h: DOS's console passes the
// text mode's light grey.
constexpr uint8_t kTeletypeColour = 0x07;

constexpr uint8_t kBell = 0x07;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCarriageReturn = 0x0D;

}  // namespace

void Machine::ConsoleWrite(const uint8_t* data, size_t size) {
  ++screen_writes_;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == kTab) {
      // DOS expands a tab into blanks up to the next multiple of 8 columns.
      do {
        Teletype(' ');
      } while (cursor_[0][1] % 8 != 0);
    } else {
      Teletype(data[i]);
    }
  }
  if (trace_ != nullptr) {
    std::string event = "console ";
    trace_text::AppendHex(event, data, size);
    Emit(event);
  }
}

void Machine::ShowPrompt() {
  std::string prompt;
  if (cursor_[0][1] != 0)
    prompt = "\r\n";  // the prompt starts a line of its own
  prompt.append(kPrompt);
  ConsoleWrite(reinterpret_cast<const uint8_t*>(prompt.data()), prompt.size());
}

// INT 10h AH=0Eh on page 0: CR, LF, backspace and bell are obeyed; any
// other byte is drawn at the cursor (in text mode the cell keeps its
// attribute), and the cursor moves on, to the next row after the last
// column. A line feed on the last row scrolls the screen up one row.
void Machine::Teletype(uint8_t byte) {
  const bool graphics = mode_ == kModeGraphics;
  const int columns = graphics ? kScreenWidth / 8 : kTextColumns;
  const int rows = graphics ? kScreenHeight / 8 : kTextRows;
  // A cursor the program set beyond the grid is taken from its last cell.
  uint8_t row = static_cast<uint8_t>(std::min<int>(cursor_[0][0], rows - 1));
  uint8_t column = static_cast<uint8_t>(std::min<int>(cursor_[0][1], columns - 1));
  switch (byte) {
    case kBell:
      break;
    case kBackspace:
      if (column > 0)
        --column;
      break;
    case kLineFeed:
      TeletypeLineFeed(row, column);
      break;
    case kCarriageReturn:
      column = 0;
      break;
    default:
      if (graphics) {
        DrawGlyph(row, column, byte, kTeletypeColour);
      } else {
        uint16_t& cell = text_[static_cast<size_t>(row * kTextColumns + column)];
        cell = static_cast<uint16_t>((cell & 0xFF00) | byte);
      }
      if (++column == columns) {
        column = 0;
        TeletypeLineFeed(row, column);
      }
      break;
  }
  cursor_[0] = {row, column};
}

void Machine::TeletypeLineFeed(uint8_t& row, uint8_t column) {
  if (mode_ == kModeGraphics) {
    if (row + 1 < kScreenHeight / 8) {
      ++row;
      return;
    }
    // Up by one row of 8x8 cells; the new bottom row is colour 0.
    constexpr size_t kRowBytes = static_cast<size_t>(kScreenWidth) * 8;
    constexpr size_t kScreenBytes = static_cast<size_t>(kScreenWidth) * kScreenHeight;
    std::memmove(video_.data(), video_.data() + kRowBytes, kScreenBytes - kRowBytes);
    std::fill(video_.begin() + static_cast<std::ptrdiff_t>(kScreenBytes - kRowBytes),
              video_.begin() + static_cast<std::ptrdiff_t>(kScreenBytes), uint8_t{0});
    return;
  }
  if (row + 1 < kTextRows) {
    ++row;
    return;
  }
  // Up by one row; the new bottom row is blank, in the attribute of the
  // cell the cursor stands on.
  const uint16_t blank = static_cast<uint16_t>(
      (text_[static_cast<size_t>(row * kTextColumns + column)] & 0xFF00) | ' ');
  std::copy(text_.begin() + kTextColumns, text_.end(), text_.begin());
  std::fill(text_.end() - kTextColumns, text_.end(), blank);
}

}  // namespace pc
