# Turns the binary assets into a C++ source file at build time.
#   cmake -DPORTRAIT=... -DFONT=... -DFONT16=... -DOUT=... -P embed.cmake
function(bytes_of path count out_var)
  file(SIZE "${path}" size)
  if(NOT size EQUAL count)
    message(FATAL_ERROR "${path}: ${size} bytes, expected ${count}")
  endif()
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" hex "${hex}")
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

bytes_of("${PORTRAIT}" 32000 portrait)
bytes_of("${FONT}" 2048 font)
bytes_of("${FONT16}" 4096 font16)
file(WRITE "${OUT}.new" "// Generated from assets/portrait.bin, assets/font8x8.bin and assets/font8x16.bin; do not edit.
#include <cstdint>
namespace pc { extern const uint8_t kFont8x8[256 * 8]; extern const uint8_t kFont8x16[256 * 16]; }
extern const uint8_t Portrait[160 * 200];
const uint8_t Portrait[160 * 200] = {
${portrait}};
const uint8_t pc::kFont8x8[256 * 8] = {
${font}};
const uint8_t pc::kFont8x16[256 * 16] = {
${font16}};
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
