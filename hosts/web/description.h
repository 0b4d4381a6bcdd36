// description.h -- the words a screen reader says of the page's picture:
// the text that stands readable on the emulated screen, found in what the
// screen holds (hostkit::FindScreenText), not told by the show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/screen_text.h"
#include "platform/machine.h"

namespace web {

// How far, in the DAC's 6-bit levels, a text's colour must be from the
// background's in one of red, green and blue for the text to be readable:
// a quarter of the range. A fade takes text across it once each way.
inline constexpr int kReadableContrast = 16;

class ScreenDescription {
 public:
  // The readable text on the machine's screen, one line a run of text
  // (UTF-8, its characters as code page 437 shows them, the spaces around
  // it trimmed): in mode 13h the runs whose colour stands out from colour
  // 0's, in text mode every row that holds anything. Empty when nothing
  // can be read.
  std::string Describe(const pc::Machine& machine);

 private:
  // Video memory changes far less often than the picture (a fade changes
  // only the DAC): the text is looked for again only when it did.
  std::vector<uint8_t> found_in_;
  std::vector<hostkit::ScreenText> found_;
};

}  // namespace web
