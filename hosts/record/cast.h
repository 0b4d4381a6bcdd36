// cast.h -- the run as the terminal host draws it, as an asciicast.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "hosts/common/screen_watch.h"
#include "hosts/terminal/cells.h"
#include "platform/machine.h"

namespace record {

// Writes an asciicast v2 file (asciinema's): a header of the terminal's
// size, then an event for each thing the terminal host would write to a
// terminal of that size, at its virtual moment, in seconds: the alternate
// screen as the show sets mode 13h, the half-block picture at each retrace
// where it changed (the terminal host's own cell painter, in 24-bit
// colour, the credits as characters where the cells are too coarse for
// their glyphs), the main screen again as it returns to text mode (or as
// the run ends, where it ended in mode 13h), and the show's standard
// output where DOS's console shows it, the farewell last.
class CastRecording {
 public:
  static constexpr int kDefaultColumns = 80;
  static constexpr int kDefaultRows = 25;

  CastRecording();
  // Writes the header. False when it could not be written.
  bool Start(std::FILE* stream, int columns, int rows);
  void OnModeSet(const pc::Machine& machine);
  void OnRetrace(const pc::Machine& machine);
  // The show's standard output, as it reached the console.
  void OnOutput(pc::Nanoseconds at, std::string_view bytes);
  // False when anything failed to be written.
  bool Finish(pc::Nanoseconds end);

 private:
  void Event(pc::Nanoseconds at, std::string_view bytes);

  std::FILE* stream_ = nullptr;
  terminal::CellPainter painter_;
  hostkit::ScreenWatch watch_;
  bool graphics_ = false;
  pc::Nanoseconds last_ = 0;  // the last event's moment
  std::string out_;
  std::string line_;
  bool failed_ = false;
};

// A string as a JSON string's contents: UTF-8 kept, control characters,
// quotes and backslashes escaped, a byte that is not UTF-8 as U+FFFD.
void AppendJsonString(std::string& out, std::string_view bytes);

}  // namespace record
