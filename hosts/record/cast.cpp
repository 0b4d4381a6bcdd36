#include "hosts/record/cast.h"

#include <cinttypes>
#include <string>

#include "hosts/terminal/sequences.h"

namespace record {
namespace {

using terminal::kAltScreenOff;
using terminal::kAltScreenOn;
using terminal::kColoursReset;
using terminal::kCursorHide;
using terminal::kCursorShow;

// The modes the terminal host sets as the show sets mode 13h: the
// alternate screen, the cursor hidden.
std::string EnterGraphics() {
  return std::string(kAltScreenOn) + std::string(kCursorHide);
}
// A run that ends in mode 13h (a console break): the terminal given back as
// it was found, the main screen again, the cursor shown.
std::string GiveBack() {
  return std::string(kAltScreenOff) + std::string(kCursorShow) + std::string(kColoursReset);
}
// Text mode: given back as above, then the screen cleared and the cursor
// home, as the text mode set leaves the PC's (a cast has no screen of the
// user's to keep).
std::string LeaveGraphics() {
  return GiveBack() + "\x1B[2J\x1B[H";
}

// The length of the UTF-8 sequence that starts `bytes`, or 0 when it is
// not one.
size_t Utf8Length(std::string_view bytes) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = b(0);
  size_t length = 0;
  uint32_t least = 0;
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length)
    return 0;
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (b(i) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto c = static_cast<uint8_t>(bytes[0]);
    const size_t length = Utf8Length(bytes);
    if (length == 0) {
      out += "\\ufffd";
      bytes.remove_prefix(1);
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
}

CastRecording::CastRecording() : painter_(terminal::ColourDepth::kTrue) {
  painter_.DrawTextAsCharacters(true);
}

bool CastRecording::Start(std::FILE* stream, int columns, int rows) {
  stream_ = stream;
  painter_.Resize(columns, rows);
  // No timestamp: the same run makes the same file.
  const int wrote = std::fprintf(
      stream_,
      "{\"version\": 2, \"width\": %d, \"height\": %d, \"env\": {\"TERM\": \"xterm-256color\"}}\n",
      columns, rows);
  failed_ = wrote < 0;
  return !failed_;
}

void CastRecording::OnModeSet(const pc::Machine& machine) {
  if (machine.mode() == pc::kModeGraphics) {
    if (!graphics_)
      Event(machine.now(), EnterGraphics());
    graphics_ = true;
    painter_.Invalidate();
    watch_.Forget();
  } else if (graphics_) {
    Event(machine.now(), LeaveGraphics());
    graphics_ = false;
  }
}

void CastRecording::OnRetrace(const pc::Machine& machine) {
  if (!graphics_ || machine.mode() != pc::kModeGraphics || !watch_.Changed(machine))
    return;
  out_.clear();
  painter_.Paint(terminal::IndexedScreen{machine.video().data(), &machine.dac()}, out_);
  if (!out_.empty())
    Event(machine.now(), out_);
}

void CastRecording::OnOutput(pc::Nanoseconds at, std::string_view bytes) {
  Event(at, bytes);
}

bool CastRecording::Finish(pc::Nanoseconds end) {
  // The cast lasts as long as the run.
  if (graphics_)
    Event(end, GiveBack());
  else if (end > last_)
    Event(end, "");
  if (std::fflush(stream_) != 0)
    failed_ = true;
  return !failed_;
}

void CastRecording::Event(pc::Nanoseconds at, std::string_view bytes) {
  if (stream_ == nullptr || failed_)
    return;
  last_ = at;
  char time[32];
  std::snprintf(time, sizeof time, "[%" PRId64 ".%06" PRId64 ", \"o\", \"", at / 1'000'000'000,
                at / 1000 % 1'000'000);
  line_ = time;
  AppendJsonString(line_, bytes);
  line_ += "\"]\n";
  if (std::fwrite(line_.data(), 1, line_.size(), stream_) != line_.size())
    failed_ = true;
}

}  // namespace record
