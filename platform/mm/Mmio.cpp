/*
 * Packs a string's first four characters into a FOURCC: "ab" with MMIO_TOUPPER becomes "AB" plus
 * two blanks, and a null string gives four blanks.
 */
#include "platform/mm/MMTypes.h"

namespace {

template <class Char>
FOURCC ToFourCC(const Char* sz, std::uint32_t flags) {
  char c[4] = {' ', ' ', ' ', ' '};
  if (sz) {
    for (int i = 0; i < 4 && sz[i]; ++i) {
      auto ch = static_cast<std::uint32_t>(sz[i]);
      if ((flags & MMIO_TOUPPER) && ch >= 'a' && ch <= 'z')
        ch -= 'a' - 'A';
      // Wide characters keep only their low byte: U+0141 is stored as 0x41.
      c[i] = static_cast<char>(ch & 0xFF);
    }
  }
  return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

}  // namespace

FOURCC mmioStringToFOURCCW(const char16_t* sz, std::uint32_t uFlags) { return ToFourCC(sz, uFlags); }
FOURCC mmioStringToFOURCCA(const char* sz, std::uint32_t uFlags) { return ToFourCC(sz, uFlags); }
