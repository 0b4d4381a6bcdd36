// trace_text.h -- how the machine writes bytes and values in its trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pc::trace_text {

inline char HexDigit(unsigned v) {
  return "0123456789abcdef"[v & 15];
}

// Two lower-case hex digits a byte, with nothing between them.
inline void AppendHex(std::string& s, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    s.push_back(HexDigit(data[i] >> 4));
    s.push_back(HexDigit(data[i]));
  }
}

inline std::string Hex2(uint8_t v) {
  return {HexDigit(v >> 4), HexDigit(v)};
}

}  // namespace pc::trace_text
