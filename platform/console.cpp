// DOS's console: standard output on the screen, through the BIOS teletype;
// and once the program has ended, the command interpreter's prompt and DOS's
// line editor reading the keys left waiting in the keyboard buffer.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
constexpr uint8_t kControlC = 0x03;
constexpr uint8_t kEscape = 0x1B;

// The columns between `column` and the next tab stop.
int TabWidth(int column) {
  return 8 - column % 8;
}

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

void Machine::ConsoleWrite(std::string_view text) {
  ConsoleWrite(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// COMMAND.COM begins every prompt with CR LF: after a program that ended its
// last line the prompt follows an empty row.
void Machine::ShowPrompt() {
  std::string prompt = "\r\n";
  prompt.append(kPrompt);
  ConsoleWrite(prompt);
}

// The prompt reads a line through DOS's buffered input (INT 21h AH=0Ah),
// which takes the keys waiting in the buffer first. What it does with each:
// a character is echoed (a control character as ^ and its letter, a tab as
// blanks to the next stop); Backspace (or the left arrow) erases the last
// one; Esc cancels the line, writes a backslash and goes on at the start of
// the next row; Ctrl+C writes ^C and the prompt comes again; Enter on an
// empty line gives a new prompt. Enter after a line that holds something
// hands it to the command interpreter, which runs it: what the command then
// does is no part of the show's end, so the screen is left at that moment,
// the keys after it unread.
//
// The editor keeps the line typed before, the command that started the
// program, as its template, and a place in it that moves on with each
// character of the line (and back with Backspace): F1 and the right arrow
// copy the template's next character, F3 the rest of it, Del skips one.
// Esc and a new prompt take the place back to the template's start. The
// other keys that type no character (F2, F4 and F5, which take another key
// or make a new template, Ins, the other cursor and function keys) are
// passed over.
void Machine::ReadWaitingKeys() {
  constexpr uint8_t kF1 = 0x3B, kF3 = 0x3D, kLeft = 0x4B, kRight = 0x4D, kDelete = 0x53;
  std::vector<int> widths;  // the columns each character of the line took
  size_t place = 0;         // in the template
  const auto echo = [&](uint8_t c) {
    if (c == kTab) {
      const int width = TabWidth(cursor_[0][1]);
      widths.push_back(width);
      ConsoleWrite(std::string(static_cast<size_t>(width), ' '));
    } else if (c < 0x20) {
      widths.push_back(2);
      const char shown[] = {'^', static_cast<char>(c + 0x40)};
      ConsoleWrite(std::string_view(shown, 2));
    } else {
      widths.push_back(1);
      ConsoleWrite(&c, 1);
    }
    ++place;
  };
  const auto erase = [&] {
    if (widths.empty())
      return;
    std::string back;
    for (int i = 0; i < widths.back(); ++i)
      back += "\b \b";
    widths.pop_back();
    place = place > 0 ? place - 1 : 0;
    ConsoleWrite(back);
  };
  const auto new_line = [&] {
    widths.clear();
    place = 0;
  };
  for (const TypedKey& key : typed_keys_) {
    const uint8_t c = key.character;
    if (c == 0) {
      if (key.code == kF1 || key.code == kRight) {
        if (place < kStartCommand.size())
          echo(static_cast<uint8_t>(kStartCommand[place]));
      } else if (key.code == kF3) {
        while (place < kStartCommand.size())
          echo(static_cast<uint8_t>(kStartCommand[place]));
      } else if (key.code == kDelete) {
        ++place;
      } else if (key.code == kLeft) {
        erase();
      }
    } else if (c == kCarriageReturn) {
      if (!widths.empty())
        return;
      ConsoleWrite("\r\n");
      ShowPrompt();
      new_line();
    } else if (c == kEscape) {
      ConsoleWrite("\\\r\n");
      new_line();
    } else if (c == kControlC) {
      ConsoleWrite("^C\r\n");
      ShowPrompt();
      new_line();
    } else if (c == kBackspace) {
      erase();
    } else {
      echo(c);
    }
  }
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
