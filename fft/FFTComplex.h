// Forward and inverse complex FFTs of 2^n double-precision complex points, and
// the pieces the real transforms share with them.
//
// Both transforms produce natural-order output, run in place when the source
// and destination are the same array, and keep no state: a call writes only its
// destination and its work buffer. With a nil work buffer, a specification that
// needs one (fftGetBufSize_C_64fc > 0) takes its own for the call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fft/FFTKernels.h"
#include "fft/FFTSetup.h"

extern "C" {

IppStatus ippsFFTFwd_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const FFTSpec* pSpec, Ipp8u* pBuffer);

// Bit-reversed order of P = 2^p points (p >= 2) driven by the table of order p.
void fftBitRevCopy(const Ipp64fc* pSrc, Ipp64fc* pDst, std::int64_t P, const std::int32_t* table);
void fftBitRevInPlace(Ipp64fc* pData, std::int64_t P, const std::int32_t* table);

// Multiplies count doubles by factor.
void fftScale(double factor, Ipp64f* pData, std::int64_t count);

}  // extern "C"

namespace fftimpl {
// Orders kFFTPassMin to kFFTPassMax (which take no work buffer) from src to
// dst by the order's kernel, called straight from the entry points; false,
// and nothing done, for other orders.
[[gnu::always_inline]] inline bool passOrderRun(const FFTSpec* s, const double* src, double* dst, int p, bool inverse,
                                                bool scaled) {
  if (p < kFFTPassMin || p > kFFTPassMax)
    return false;
  kernels().passes[inverse][p - kFFTPassMin](src, dst, s->stages, scaled ? &s->factor : nullptr);
  return true;
}

// The half of a transform that follows the bit reversal: data holds the 2^p
// points of the plan in bit-reversed order and ends in natural order, scaled
// when `scaled` is set.
// realHalf: the inverse real transform's complex half, whose top four-step
// level may take another split than the complex transform's (see
// rowOrderSplit).
void complexKernel(const FFTSpec* s, double* data, int p, bool inverse, bool scaled, double* work,
                   bool realHalf = false);
// A whole transform of the plan's 2^p points from src (natural order) to dst,
// in place when they are the same array.
void complexRun(const FFTSpec* s, const double* src, double* dst, int p, bool inverse, bool scaled,
                double* work, bool realHalf = false);
// The column order c of the top four-step level of the inverse real
// transform's complex half of 2^p points when that level's rows (R = 2^(p-c)
// points) suit complexRunFromReal (at most 512 points, or 1024 and 2048 by the
// block path); else 0.
int rowOrderSplit(const FFTSpec* s, int p);
// The inverse real transform's complex half, from the real specification's
// source spectrum src (CCS or Perm, X[k] at 2k for 0 < k < 2^p) to dst, which
// must not overlap it: the split pass runs per group of four rows of the top
// four-step level (c = rowOrderSplit(s, p) != 0), each group's values
// straight into the rows' first pass, with no bit-reversal pass and no pass
// over dst before the columns. z[0] = (z0re, z0im).
void complexRunFromReal(const FFTSpec* s, const double* src, double* dst, int p, bool scaled, double* work,
                        double z0re, double z0im);
// The work buffer of one transform call: none, the caller's (aligned up to 16
// bytes) or, when the caller gave none, one allocated for the call. Owns only
// the allocated one, released when the holder goes out of scope; get() stays
// valid as long as the holder and the caller's buffer do.
class WorkBuffer {
public:
  WorkBuffer() = default;
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  ~WorkBuffer() {
    if (owned_)
      release();
  }
  // Picks the buffer for specification s; -9 (and nothing held) when the
  // allocation fails. Inline for the short orders, which need none: the call
  // would cost them more than their transform's setup.
  IppStatus choose(const FFTSpec* s, Ipp8u* caller) {
    if (s->workBytes < 1 && !owned_) {
      work_ = nullptr;
      return ippsts::NoErr;
    }
    return chooseSome(s, caller);
  }
  double* get() const { return work_; }

private:
  IppStatus chooseSome(const FFTSpec* s, Ipp8u* caller);
  void release();
  void* owned_ = nullptr;
  double* work_ = nullptr;
};
}  // namespace fftimpl
