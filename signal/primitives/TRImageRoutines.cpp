/*
 * Works on images row by row: fill, copy, mirror, map through per-channel tables, and blend two
 * images by alpha. The entry points check pointers, size and mode first and write nothing if a
 * check fails; after that Row turns a row number into a pointer. The blend sends its premultiplied
 * "over" mode through a four-pixel SSE2 loop and finishes each row with the scalar loop, which
 * must produce the same bytes. Nothing is kept between calls, and bytes between the end of a row
 * and the next step are left alone.
 */
#include "signal/primitives/TRImageRoutines.h"

#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "signal/primitives/TRPrimitiveCore.h"

namespace trbuiltin {

namespace {
inline bool BadSize(IppiSize s) noexcept { return s.width < 1 || s.height < 1; }
// The step is in bytes whatever T is, hence the detour through a byte pointer that keeps the
// constness of T. It is widened before the multiplication so that a large image does not overflow
// int. A negative step walks upwards in memory, which works in the routines that do not demand a
// step of at least 1.
template <class T>
inline T* Row(T* p, int step, int r) noexcept {
  using B = std::conditional_t<std::is_const_v<T>, const Ipp8u, Ipp8u>;
  return reinterpret_cast<T*>(reinterpret_cast<B*>(p) + static_cast<std::ptrdiff_t>(step) * r);
}

// Source and destination must not overlap: rows are copied with memcpy, and a row written early
// may be one that is read later.
template <int PixelBytes>
IppStatus Mirror(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int flip) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (flip < 0 || flip > 2) return ippsts::MirrorFlipErr;
  const int w = roi.width, h = roi.height;
  for (int r = 0; r < h; ++r) {
    // Modes 0 and 2 read the rows from the bottom up. With h = 3, destination row 0 takes source
    // row 2 and row 1 takes row 1.
    const Ipp8u* src = Row(s, ss, flip == 1 ? r : h - 1 - r);
    Ipp8u* dst = Row(d, ds, r);
    if (flip == 0) {
      std::memcpy(dst, src, static_cast<std::size_t>(w) * PixelBytes);
    } else {
      for (int c = 0; c < w; ++c) std::memcpy(dst + c * PixelBytes, src + (w - 1 - c) * PixelBytes, PixelBytes);
    }
  }
  return ippsts::NoErr;
}

inline void SwapPixel3(Ipp8u* a, Ipp8u* b) noexcept {
  for (int k = 0; k < 3; ++k) std::swap(a[k], b[k]);
}

// Divides by 255 without a division and rounds down; exact for products of two bytes, 0 to 65025.
// 254 gives 255 >> 8 = 0, 255 gives 256 >> 8 = 1, and 65025 gives 65280 >> 8 = 255.
inline unsigned D255(unsigned x) noexcept { return (x + (x >> 8) + 1) >> 8; }
inline unsigned Sat(unsigned x) noexcept { return x > 255 ? 255 : x; }

// Premultiplied "over" of whole groups of four pixels: every channel becomes
// Sat(A + D255(B * (255 - alpha of A))), the alpha too (it cannot exceed 255 there), the same
// bits as the pixel-by-pixel loop. Returns how many pixels it did; the caller does the rest.
int OverPremulQuads(const Ipp8u* pa, const Ipp8u* pb, Ipp8u* pd, int width) noexcept {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 4 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 4 * x));
    // The alpha byte of each pixel spread over its four bytes, then 255 - alpha.
    __m128i al = _mm_srli_epi32(a, 24);
    // For an alpha of 0x80 the lane goes from 0x00000080 to 0x00008080 here and to 0x80808080 in
    // the next step.
    al = _mm_or_si128(al, _mm_slli_epi32(al, 8));
    al = _mm_or_si128(al, _mm_slli_epi32(al, 16));
    // Flipping all bits of a byte equals 255 minus it: 0x80 (128) becomes 0x7F (127).
    const __m128i na = _mm_xor_si128(al, ones);
    // A product is at most 65025, so it fits sixteen unsigned bits and the low half that mullo
    // keeps is the whole product.
    __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(na, zero));
    __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(na, zero));
    // D255 in sixteen bits: x + (x >> 8) + 1 stays below 65536 for x <= 255 * 255.
    lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), one), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), one), 8);
    // The packed values are at most 255, so the signed-to-unsigned pack leaves them unchanged, and
    // the saturating add does the work of Sat. Both sources were loaded before this store, so pd
    // may be the same row as pa or pb.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pd + 4 * x), _mm_adds_epu8(a, _mm_packus_epi16(lo, hi)));
  }
  return x;
#else
  (void)pa;
  (void)pb;
  (void)pd;
  (void)width;
  // Without SSE2 no pixel is done here and the caller's scalar loop handles the whole row.
  return 0;
#endif
}
}  // namespace

IppStatus ippiSet_8u_C4R(const Ipp8u value[4], Ipp8u* d, int ds, IppiSize roi) noexcept {
  if (!d || !value) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (ds < 1) return ippsts::StepErr;
  std::uint32_t px;
  // The four bytes are moved as one unit and never interpreted as a number, so the channel order
  // is the same on any byte order.
  std::memcpy(&px, value, 4);
  for (int r = 0; r < roi.height; ++r) {
    Ipp8u* row = Row(d, ds, r);
    for (int c = 0; c < roi.width; ++c) std::memcpy(row + 4 * c, &px, 4);
  }
  return ippsts::NoErr;
}
IppStatus ippiCopy_8u_C4R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  for (int r = 0; r < roi.height; ++r)
    std::memcpy(Row(d, ds, r), Row(s, ss, r), static_cast<std::size_t>(roi.width) * 4);
  return ippsts::NoErr;
}
IppStatus ippiCopy_32s_C1R(const Ipp32s* s, int ss, Ipp32s* d, int ds, IppiSize roi) noexcept {
  if (!s || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  for (int r = 0; r < roi.height; ++r)
    std::memcpy(Row(d, ds, r), Row(s, ss, r), static_cast<std::size_t>(roi.width) * 4);
  return ippsts::NoErr;
}
IppStatus ippiMirror_8u_C4R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int flip) noexcept {
  return Mirror<4>(s, ss, d, ds, roi, flip);
}
IppStatus ippiMirror_8u_C3R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, int flip) noexcept {
  return Mirror<3>(s, ss, d, ds, roi, flip);
}
IppStatus ippiMirror_8u_C3IR(Ipp8u* p, int step, IppiSize roi, int flip) noexcept {
  if (!p) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  if (flip < 0 || flip > 2) return ippsts::MirrorFlipErr;
  const int w = roi.width, h = roi.height;
  auto mirrorRow = [&](Ipp8u* row) {
    // Stopping at w / 2 matters: going further would swap the pairs back. The middle pixel of an
    // odd width stays where it is.
    for (int c = 0; c < w / 2; ++c) SwapPixel3(row + 3 * c, row + 3 * (w - 1 - c));
  };
  if (flip == 0) {
    for (int r = 0; r < h / 2; ++r) {
      Ipp8u* a = Row(p, step, r);
      Ipp8u* b = Row(p, step, h - 1 - r);
      for (int k = 0; k < 3 * w; ++k) std::swap(a[k], b[k]);
    }
  } else if (flip == 1) {
    for (int r = 0; r < h; ++r) mirrorRow(Row(p, step, r));
  } else {
    // Turning by 180 degrees pairs pixel (r, c) with (h - 1 - r, w - 1 - c), so handling the upper
    // half of the rows moves the lower half as well.
    for (int r = 0; r < h / 2; ++r) {
      Ipp8u* a = Row(p, step, r);
      Ipp8u* b = Row(p, step, h - 1 - r);
      for (int c = 0; c < w; ++c) SwapPixel3(a + 3 * c, b + 3 * (w - 1 - c));
    }
    // The middle row of an odd height is its own partner. Running it through the full-width loop
    // above would swap each pair twice and change nothing, so it is mirrored by halves instead.
    if (h & 1) mirrorRow(Row(p, step, h / 2));
  }
  return ippsts::NoErr;
}

IppStatus ippiLUT_Linear_8u_C4R(const Ipp8u* s, int ss, Ipp8u* d, int ds, IppiSize roi, const Ipp32s* pValues[4],
                                const Ipp32s* pLevels[4], int nLevels[4]) noexcept {
  if (!s || !d || !pValues || !pLevels || !nLevels) return ippsts::NullPtrErr;
  for (int c = 0; c < 4; ++c) {
    if (!pValues[c] || !pLevels[c]) return ippsts::NullPtrErr;
    if (nLevels[c] < 2) return ippsts::LUTNofLevelsErr;
  }
  if (BadSize(roi)) return ippsts::SizeErr;
  if (ss < 1 || ds < 1) return ippsts::StepErr;
  // The curve is worked out once for the 256 possible bytes of each channel, so the cost per pixel
  // is four look-ups however many levels there are.
  Ipp8u table[4][256];
  for (int c = 0; c < 4; ++c) {
    Ipp8u* t = table[c];
    // Starting from the identity means that bytes below the first level pass through unchanged.
    for (int j = 0; j < 256; ++j) t[j] = static_cast<Ipp8u>(j);
    const Ipp32s* L = pLevels[c];
    const Ipp32s* V = pValues[c];
    const int n = nLevels[c];
    auto clampByte = [](double x) -> Ipp8u {
      // Written as a negated comparison so that NaN also ends up as 0; converting it to a byte
      // would be undefined.
      if (!(x > 0)) return 0;
      if (x > 255) return 255;
      return static_cast<Ipp8u>(x);
    };
    for (int k = 0; k + 1 < n; ++k) {
      // Level k covers the bytes from L[k] up to but not including L[k + 1]. The 64-bit values
      // keep l1 - l0 from overflowing when the levels lie at opposite ends of the int range.
      const std::int64_t l0 = L[k], l1 = L[k + 1];
      if (l0 >= l1) continue;
      const std::int64_t from = l0 < 0 ? 0 : (l0 > 256 ? 256 : l0);  // from 256 on: no byte
      const std::int64_t to = l1 < 0 ? 0 : (l1 > 256 ? 256 : l1);
      if (l1 - l0 == 1) {
        const Ipp8u v = clampByte(static_cast<double>(V[k]));
        for (std::int64_t j = from; j < to; ++j) t[j] = v;
        continue;
      }
      const double sl = (static_cast<double>(V[k + 1]) - V[k]) / static_cast<double>(l1 - l0);
      // The 0.5 makes the truncation below round to nearest, with positive halves going up. For
      // levels 0 and 2 with values 0 and 1, sl = 0.5 and base = 0.5, so byte 1 gives trunc(1.0) =
      // 1.
      const double base = 0.5 + V[k] - sl * static_cast<double>(l0);
      for (std::int64_t j = from; j < to; ++j) t[j] = clampByte(std::trunc(base + sl * static_cast<double>(j)));
    }
    const std::int64_t last = L[n - 1];
    // Bytes from the last level on map to themselves. With ascending levels they still do; the
    // loop matters when an earlier level was higher, as in 0, 200, 100, where bytes 100 to 199
    // have already been written.
    for (std::int64_t j = last < 0 ? 0 : last; j < 256; ++j) t[j] = static_cast<Ipp8u>(j);
  }
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* a = Row(s, ss, r);
    Ipp8u* b = Row(d, ds, r);
    for (int x = 0; x < roi.width; ++x)
      for (int c = 0; c < 4; ++c) b[4 * x + c] = table[c][a[4 * x + c]];
  }
  return ippsts::NoErr;
}

IppStatus ippiAlphaComp_8u_AC4R(const Ipp8u* s1, int s1s, const Ipp8u* s2, int s2s, Ipp8u* d, int ds, IppiSize roi,
                                int alphaType) noexcept {
  if (!s1 || !s2 || !d) return ippsts::NullPtrErr;
  if (BadSize(roi)) return ippsts::SizeErr;
  // The cast turns a negative type into a large number, so one comparison rejects both ends.
  if (static_cast<unsigned>(alphaType) > 11) return ippsts::AlphaTypeErr;
  // Type 8, for example, splits into pre = true and op = 2.
  const bool pre = alphaType >= 6;
  const int op = alphaType % 6;
  for (int r = 0; r < roi.height; ++r) {
    const Ipp8u* pa = Row(s1, s1s, r);
    const Ipp8u* pb = Row(s2, s2s, r);
    Ipp8u* pd = Row(d, ds, r);
    int x = 0;
    if (pre && op == 0) {
      // Premultiplied "over", the controls' blend: four pixels per step.
      x = OverPremulQuads(pa, pb, pd, roi.width);
      pa += 4 * x;
      pb += 4 * x;
      pd += 4 * x;
    }
    for (; x < roi.width; ++x, pa += 4, pb += 4, pd += 4) {
      // Both alphas are read before anything is written, so the destination may be the same image
      // as either source.
      const unsigned aA = pa[3], aB = pb[3];
      const unsigned nA = 255 - aA, nB = 255 - aB;
      for (int c = 0; c < 3; ++c) {
        const unsigned A = pa[c], B = pb[c];
        unsigned v;
        if (!pre) {
          // Straight colours are first multiplied by their own alpha, and the result is stored in
          // that form, not divided by the new alpha. For "over" with A = 200, aA = 128, B = 100,
          // aB = 255: a = 100, b = 100, and v = 100 + D255(100 * 127) = 149.
          const unsigned a = D255(A * aA), b = D255(B * aB);
          switch (op) {
            case 0: v = a + D255(b * nA); break;
            case 1: v = D255(a * aB); break;
            case 2: v = D255(a * nB); break;
            case 3: v = D255(a * aB) + D255(b * nA); break;
            case 4: v = D255(a * nB) + D255(b * nA); break;
            default: v = Sat(a + b); break;
          }
        } else {
          switch (op) {
            // Premultiplied input is not checked for colours above their alpha, so the sum needs
            // the clamp: A = 200 with aA = 0 over an opaque B = 100 would reach 300.
            case 0: v = Sat(A + D255(B * nA)); break;
            case 1: v = D255(A * aB); break;
            case 2: v = D255(A * nB); break;
            case 3: v = Sat(D255(A * aB) + D255(B * nA)); break;
            case 4: v = Sat(D255(A * nB) + D255(B * nA)); break;
            default: v = Sat(A + B); break;
          }
        }
        pd[c] = static_cast<Ipp8u>(v);
      }
      unsigned al;
      // Alpha follows the same formula for straight and premultiplied colours, so it is computed
      // once outside the two colour branches.
      switch (op) {
        case 0: al = aA + D255(aB * nA); break;
        case 1: al = D255(aB * aA); break;
        case 2: al = D255(aA * nB); break;
        // The full formula aA * aB + aB * (1 - aA), with alphas taken as fractions, reduces to aB.
        case 3: al = aB; break;
        case 4: al = D255(aA * nB) + D255(aB * nA); break;
        default: al = Sat(aA + aB); break;
      }
      pd[3] = static_cast<Ipp8u>(al);
    }
  }
  return ippsts::NoErr;
}

}  // namespace trbuiltin
