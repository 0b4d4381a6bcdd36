#include "hosts/web/keys.h"

#include <optional>

#include "hosts/common/pc_keys.h"

namespace web {
namespace {

bool ParseHexByte(std::string_view text, uint8_t& value) {
  if (text.empty() || text.size() > 2)
    return false;
  unsigned v = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    v = v * 16 + digit;
  }
  value = static_cast<uint8_t>(v);
  return true;
}

}  // namespace

// KeyboardEvent.code names the PC's keys as hostkit does.
std::vector<uint8_t> ScanCodes(std::string_view code, bool pressed) {
  const std::optional<hostkit::PcKey> key = hostkit::KeyNamed(code);
  return key ? hostkit::ScanCodes(*key, pressed) : std::vector<uint8_t>{};
}

int KeyNumber(std::string_view code) {
  const std::optional<hostkit::PcKey> key = hostkit::KeyNamed(code);
  return key ? static_cast<int>(*key) : -1;
}

std::vector<uint8_t> ScanCodes(int number, bool pressed) {
  if (number < 0 || number >= hostkit::kPcKeyCount)
    return {};
  return hostkit::ScanCodes(static_cast<hostkit::PcKey>(number), pressed);
}

int KeyCount() {
  return hostkit::kPcKeyCount;
}

bool ParseDisplay(std::string_view text, pc::DisplayAnswer& display) {
  if (text == "none") {
    display = {false, 0x00, 0x00};
    return true;
  }
  pc::DisplayAnswer parsed{true, 0x00, 0x00};
  const size_t comma = text.find(',');
  if (!ParseHexByte(text.substr(0, comma), parsed.active))
    return false;
  if (comma != std::string_view::npos && !ParseHexByte(text.substr(comma + 1), parsed.alternate))
    return false;
  display = parsed;
  return true;
}

}  // namespace web
