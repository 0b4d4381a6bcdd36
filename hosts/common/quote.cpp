#include "hosts/common/quote.h"

#include <cstdint>

namespace hostkit {
namespace {

void AppendEscape(std::string& out, uint8_t byte) {
  switch (byte) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    case 0x1B:
      out += "\\e";
      return;
    default:
      break;
  }
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

// The length of the well-formed UTF-8 sequence at the start of `text` that
// is neither a control character nor overlong nor a surrogate, or 0.
size_t PrintableSequence(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F)
    return 1;
  size_t length = 0;
  uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length)
    return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool c1 = code >= 0x80 && code < 0xA0;
  const bool surrogate = code >= 0xD800 && code < 0xE000;
  if (overlong || c1 || surrogate || code > 0x10FFFF)
    return 0;
  return length;
}

std::string Escaped(std::string_view text, bool quoted) {
  std::string out;
  out.reserve(text.size() + 2);
  while (!text.empty()) {
    if (quoted && (text[0] == '\\' || text[0] == '\'')) {
      out.push_back('\\');
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    const size_t length = PrintableSequence(text);
    if (length == 0) {
      AppendEscape(out, static_cast<uint8_t>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string Quote(std::string_view text) {
  return "'" + Escaped(text, true) + "'";
}

std::string Printable(std::string_view text) {
  return Escaped(text, false);
}

}  // namespace hostkit
