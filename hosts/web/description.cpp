#include "hosts/web/description.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace web {
namespace {

bool Readable(const pc::Rgb6& text, const pc::Rgb6& background) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (std::abs(int{text[i]} - int{background[i]}) >= kReadableContrast)
      return true;
  }
  return false;
}

// `text` without the spaces (and the blanks a cell may hold) around it.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks(" \0\xFF", 3);
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::string ScreenDescription::Describe(const pc::Machine& machine) {
  std::string lines;
  const auto add = [&lines](std::string_view text) {
    const std::string_view shown = Trimmed(text);
    if (shown.empty())
      return;
    if (!lines.empty())
      lines += '\n';
    lines += hostkit::Cp437ToUtf8(shown);
  };
  if (machine.mode() != pc::kModeGraphics) {
    found_in_.clear();
    for (const hostkit::ScreenText& run : hostkit::FindScreenText(machine))
      add(run.text);
    return lines;
  }
  constexpr size_t kScreenBytes = static_cast<size_t>(pc::kScreenWidth) * pc::kScreenHeight;
  const uint8_t* video = machine.video().data();
  if (found_in_.size() != kScreenBytes || std::memcmp(found_in_.data(), video, kScreenBytes) != 0) {
    found_in_.assign(video, video + kScreenBytes);
    hostkit::FindGlyphText(video, found_);
  }
  const auto& dac = machine.dac();
  for (const hostkit::ScreenText& run : found_) {
    if (Readable(dac[run.colour], dac[0]))
      add(run.text);
  }
  return lines;
}

}  // namespace web
