/*
 * Hands out 32-byte aligned heap blocks and implements the typed copy, move, fill and zero
 * routines, largely on a few shared templates. CopyN, MoveN, ZeroN and FillBits check the pointers
 * first, then the length, and touch memory only when both pass, so a null pointer with len 0
 * reports NullPtrErr. Lengths count elements, not bytes.
 */
#include "signal/primitives/TRMemoryRoutines.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "signal/primitives/TRIppStatus.h"

// The slot before the block is pointer-sized; the heap block is n + 32 + the
// slot, so the aligned address always leaves room for it.
void* MallocAligned32(int n) noexcept {
  if (n <= 0) return nullptr;
  const std::size_t total = static_cast<std::size_t>(n) + 32 + sizeof(void*);
  void* heap = std::malloc(total);
  if (!heap) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(heap) + sizeof(void*);
  // Rounds up to a multiple of 32. With 8-byte pointers, a heap address of 0x1010 gives base
  // 0x1018 and aligned 0x1020, so the slot sits at 0x1018. At most 31 bytes are skipped, which the
  // extra 32 cover.
  const std::uintptr_t aligned = (base + 31) & ~std::uintptr_t(31);
  void** slot = reinterpret_cast<void**>(aligned) - 1;
  *slot = heap;
  return reinterpret_cast<void*>(aligned);
}

// p must come from MallocAligned32: for another pointer, free would be given whatever lies just
// before it. Null is ignored.
void FreeAligned32(void* p) noexcept {
  if (!p) return;
  std::free(*(static_cast<void**>(p) - 1));
}

namespace trbuiltin {

namespace {
template <class T>
IppStatus CopyN(const T* s, T* d, int len) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  // memcpy requires that the two ranges do not overlap; overlapping data belongs in MoveN.
  std::memcpy(d, s, static_cast<std::size_t>(len) * sizeof(T));
  return ippsts::NoErr;
}
template <class T>
IppStatus MoveN(const T* s, T* d, int len) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  if (s != d) std::memmove(d, s, static_cast<std::size_t>(len) * sizeof(T));
  return ippsts::NoErr;
}
template <class T>
IppStatus ZeroN(T* d, int len) noexcept {
  if (!d) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  // All-zero bytes are +0.0 in the floating types too, so one memset serves integer, real and
  // complex elements.
  std::memset(static_cast<void*>(d), 0, static_cast<std::size_t>(len) * sizeof(T));
  return ippsts::NoErr;
}
// Fills by bit pattern (a NaN value keeps its payload).
template <class W, class T>
IppStatus FillBits(const T& val, T* d, int len) noexcept {
  if (!d) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  W w;
  static_assert(sizeof(W) == sizeof(T));
  std::memcpy(&w, &val, sizeof w);
  W* p = reinterpret_cast<W*>(d);
  for (int i = 0; i < len; ++i) p[i] = w;
  return ippsts::NoErr;
}
}  // namespace

IppStatus ippsCopy_8u(const Ipp8u* s, Ipp8u* d, int len) noexcept { return CopyN(s, d, len); }
IppStatus ippsCopy_32f(const Ipp32f* s, Ipp32f* d, int len) noexcept { return CopyN(s, d, len); }
IppStatus ippsCopy_64f(const Ipp64f* s, Ipp64f* d, int len) noexcept { return CopyN(s, d, len); }
IppStatus ippsMove_8u(const Ipp8u* s, Ipp8u* d, int len) noexcept { return MoveN(s, d, len); }
IppStatus ippsMove_64f(const Ipp64f* s, Ipp64f* d, int len) noexcept { return MoveN(s, d, len); }

IppStatus ippsSet_8u(Ipp8u val, Ipp8u* d, int len) noexcept {
  if (!d) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  std::memset(d, val, static_cast<std::size_t>(len));
  return ippsts::NoErr;
}
IppStatus ippsSet_32s(Ipp32s val, Ipp32s* d, int len) noexcept { return FillBits<std::uint32_t>(val, d, len); }
IppStatus ippsSet_32f(Ipp32f val, Ipp32f* d, int len) noexcept { return FillBits<std::uint32_t>(val, d, len); }
IppStatus ippsSet_64f(Ipp64f val, Ipp64f* d, int len) noexcept { return FillBits<std::uint64_t>(val, d, len); }
IppStatus ippsSet_64fc(Ipp64fc val, Ipp64fc* d, int len) noexcept {
  if (!d) return ippsts::NullPtrErr;
  if (len < 1) return ippsts::SizeErr;
  // An element is 16 bytes, too wide for one FillBits word, so it is written as two 64-bit halves:
  // element 3 fills p[6] and p[7].
  std::uint64_t w[2];
  std::memcpy(w, &val, sizeof w);
  std::uint64_t* p = reinterpret_cast<std::uint64_t*>(d);
  for (int i = 0; i < len; ++i) {
    p[2 * i] = w[0];
    p[2 * i + 1] = w[1];
  }
  return ippsts::NoErr;
}

IppStatus ippsZero_8u(Ipp8u* d, int len) noexcept { return ZeroN(d, len); }
IppStatus ippsZero_16s(Ipp16s* d, int len) noexcept { return ZeroN(d, len); }
IppStatus ippsZero_32s(Ipp32s* d, int len) noexcept { return ZeroN(d, len); }
IppStatus ippsZero_32f(Ipp32f* d, int len) noexcept { return ZeroN(d, len); }
IppStatus ippsZero_64f(Ipp64f* d, int len) noexcept { return ZeroN(d, len); }
IppStatus ippsZero_64fc(Ipp64fc* d, int len) noexcept { return ZeroN(d, len); }

// len counts 32-bit words, so 4 copies 16 bytes; the ranges must not overlap.
IppStatus CopyWords32(const void* s, void* d, int len) noexcept {
  return CopyN(static_cast<const std::uint32_t*>(s), static_cast<std::uint32_t*>(d), len);
}
IppStatus ZeroWords32(void* d, int len) noexcept { return ZeroN(static_cast<std::uint32_t*>(d), len); }

}  // namespace trbuiltin
