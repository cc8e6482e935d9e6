/*
 * Checks the helpers around the transforms: building the FIR filter state, the extended-precision
 * dot product, and copying and conjugating complex arrays. The FIR tests build a state from random
 * or constant taps, then read its fields directly to pin down tap order, block and FFT lengths,
 * alignment and memory layout. Filtering itself is not run here. Failure cases expect -8 for a
 * null pointer, -6 for a length below 1 and -9 for a failed allocation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fft/tests/FFTTestUtil.h"

using namespace ffttest;

namespace {

// Owns a state for one test. The specification is freed first because its pointer is read from the
// state block, which is gone after fftFree.
struct StateHolder {
  FIRState_64f* state = nullptr;
  ~StateHolder() {
    if (state) {
      if (state->fftSpec)
        ippsFFTFree_R_64f(state->fftSpec);
      fftFree(state);
    }
  }
};

TEST(FIRState, WithoutFFT) {
  const int len = 31;
  auto taps = randomReal(len, 1);
  StateHolder h;
  ASSERT_EQ(fftFIRStateInit_64f(&h.state, taps.data(), len, nullptr, kFIRTag64f), 0);
  FIRState_64f* s = h.state;
  EXPECT_EQ(s->tag, kFIRTag64f);
  EXPECT_EQ(s->tapsLen, len);
  EXPECT_EQ(s->fftLen, -1);
  EXPECT_EQ(s->fftSpec, nullptr);
  EXPECT_EQ(s->tapsSpectrum, nullptr);
  EXPECT_EQ(s->owned, 1);
  EXPECT_EQ(s->delayPos, 0);
  for (int i = 0; i < len; ++i) {
    // Taps are stored back to front: with 31 taps, stored element 0 is input element 30.
    EXPECT_EQ(s->taps[i], taps[len - 1 - i]);
    EXPECT_EQ(s->delay[i], 0.0);
  }
  for (int i = len; i < 3 * len + 4; ++i)
    EXPECT_EQ(s->delay[i], 0.0);  // the whole delay area is addressable and clear
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s->taps) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s->delay) % 16, 0u);
}

// The expected block is the tap count rounded up to a multiple of 4, plus 1: 5 taps round to 8 and
// give 9, while 4 taps stay at 4 and give 5.
TEST(FIRState, BlockLengths) {
  struct Case {
    int len, block;
  } cases[] = {{1, 5}, {2, 5}, {4, 5}, {5, 9}, {8, 9}, {9, 13}, {31, 33}, {32, 33}};
  for (auto c : cases) {
    std::vector<double> taps(c.len, 1.0);
    StateHolder h;
    ASSERT_EQ(fftFIRStateInit_64f(&h.state, taps.data(), c.len, nullptr, kFIRTag64f), 0);
    EXPECT_EQ(h.state->blockLen, c.block) << c.len;
  }
}

// Each expected length is the smallest power of two strictly above twice the tap count. 63 taps
// need more than 126 and get 128; 64 need more than 128 and so get 256.
TEST(FIRState, FFTLengthAndTapsSpectrum) {
  struct Case {
    int len, fftLen;
  } cases[] = {{32, 128}, {63, 128}, {64, 256}, {100, 256}, {1000, 2048}, {3000, 8192}};
  for (auto c : cases) {
    auto taps = randomReal(c.len, c.len);
    StateHolder h;
    ASSERT_EQ(fftFIRStateInit_64f(&h.state, taps.data(), c.len, nullptr, kFIRTag64f), 0);
    FIRState_64f* s = h.state;
    ASSERT_NE(s->fftSpec, nullptr);
    EXPECT_EQ(s->fftLen, c.fftLen);
    EXPECT_EQ(s->fftSpec->kind, kFFTSpecReal);
    EXPECT_EQ(1 << s->fftSpec->order, c.fftLen);
    EXPECT_EQ(s->fftSpec->invScaling, 1);
    int size = -1;
    fftGetBufSize_R_64f(s->fftSpec, &size);
    EXPECT_EQ(s->fftWorkBytes, size);
    // The work pointer must be null exactly when the specification asks for no work bytes.
    EXPECT_EQ(s->fftWork == nullptr, size == 0);
    for (auto* p : {static_cast<void*>(s->tapsSpectrum), static_cast<void*>(s->fftBlock),
                    static_cast<void*>(s->fftWork)}) {
      if (p) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
      }
    }
    // The spectrum is the Perm transform of the zero-padded taps in natural order.
    std::vector<double> padded(c.fftLen, 0.0), want(c.fftLen);
    std::copy(taps.begin(), taps.end(), padded.begin());
    ASSERT_EQ(fftFwd_RToPerm_64f(padded.data(), want.data(), s->fftSpec, nullptr), 0);
    // Bits can be compared because both spectra come from the same specification and the same
    // padded input.
    EXPECT_EQ(0, std::memcmp(want.data(), s->tapsSpectrum, want.size() * 8));
    // The scratch areas do not overlap each other or the delay line.
    EXPECT_GE(s->tapsSpectrum, s->delay + 3 * c.len + 4);
    EXPECT_GE(s->fftBlock, s->tapsSpectrum + c.fftLen);
  }
}

TEST(FIRState, InitialDelayIsReversedForEveryTag) {
  const int len = 40;
  auto taps = randomReal(len, 3), dly = randomReal(len, 4);
  for (std::int32_t tag : {kFIRTag64f, kFIRTag64fAlt}) {
    StateHolder h;
    ASSERT_EQ(fftFIRStateInit_64f(&h.state, taps.data(), len, dly.data(), tag), 0);
    EXPECT_EQ(h.state->tag, tag);
    for (int i = 0; i < len; ++i)
      EXPECT_EQ(h.state->delay[i], dly[len - 1 - i]);
    for (int i = len; i < 3 * len + 4; ++i)
      EXPECT_EQ(h.state->delay[i], 0.0);
  }
  // Without initial values the delay line is zero whatever the tag.
  StateHolder z;
  ASSERT_EQ(fftFIRStateInit_64f(&z.state, taps.data(), len, nullptr, kFIRTag64fAlt), 0);
  for (int i = 0; i < 3 * len + 4; ++i)
    EXPECT_EQ(z.state->delay[i], 0.0);
}

TEST(FIRState, FailuresLeaveNothing) {
  std::vector<double> taps(100, 0.5);
  // A marker address that is never dereferenced; a failed call must leave it as it is.
  FIRState_64f* keep = reinterpret_cast<FIRState_64f*>(0x1);
  EXPECT_EQ(fftFIRStateInit_64f(nullptr, taps.data(), 100, nullptr, kFIRTag64f), -8);
  EXPECT_EQ(fftFIRStateInit_64f(&keep, nullptr, 100, nullptr, kFIRTag64f), -8);
  EXPECT_EQ(fftFIRStateInit_64f(&keep, taps.data(), 0, nullptr, kFIRTag64f), -6);
  // Fail each allocation in turn (specification record, tables, state block).
  for (int k = 0;; ++k) {
    // Lets k allocations succeed and fails the next, so rising k moves the failure through the
    // whole initialisation.
    fftdebug::failAllocationAfter(k);
    IppStatus st = fftFIRStateInit_64f(&keep, taps.data(), 100, nullptr, kFIRTag64f);
    // Switched off before the checks, since a failing ASSERT leaves the test at once and would
    // carry the forced failure into later tests.
    fftdebug::failAllocationAfter(-1);
    if (st == 0) {
      // The first success means every allocation has been failed once; the holder then frees the
      // real state.
      StateHolder h;
      h.state = keep;
      break;
    }
    EXPECT_EQ(st, -9);
    EXPECT_EQ(keep, reinterpret_cast<FIRState_64f*>(0x1));
    // Ends the loop if initialisation still fails after ten allowed allocations.
    ASSERT_LT(k, 10);
  }
}

TEST(DotProduct, ExtendedAccumulation) {
  double r = 7;
  // With length 0 null inputs are accepted, and the result is still written, replacing the 7.
  fftDotProd_64f(nullptr, nullptr, 0, &r);
  EXPECT_EQ(r, 0.0);
  // 1e16 + 1 - 1e16 is 1 with a 64-bit mantissa and 0 in plain double.
  const double x[3] = {1e16, 1.0, -1e16}, y[3] = {1.0, 1.0, 1.0};
  fftDotProd_64f(x, y, 3, &r);
  EXPECT_EQ(r, 1.0);
  auto a = randomReal(1000, 5), b = randomReal(1000, 6);
  long double want = 0;
  for (int i = 0; i < 1000; ++i)
    want += (long double)a[i] * b[i];
  fftDotProd_64f(a.data(), b.data(), 1000, &r);
  // Exact equality needs the same precision and a matching summation result; a plain double sum
  // could differ in the last bits.
  EXPECT_EQ(r, double(want));
}

TEST(ComplexHelpers, CopyAndConjugate) {
  // The lengths fall on and beside multiples of 4, so leftover elements after groups of four are
  // covered too. The extra element holding 9 shows a write past the end.
  for (int len : {1, 3, 4, 5, 8, 11}) {
    auto src = randomComplex(len, len);
    std::vector<Ipp64fc> dst(len + 1, Ipp64fc{9, 9});
    ASSERT_EQ(fftCopy_64fc(src.data(), dst.data(), len), 0);
    EXPECT_EQ(0, std::memcmp(src.data(), dst.data(), len * 16));
    EXPECT_EQ(dst[len].re, 9);
    ASSERT_EQ(fftConj_64fc(src.data(), dst.data(), len), 0);
    for (int i = 0; i < len; ++i) {
      EXPECT_EQ(dst[i].re, src[i].re);
      EXPECT_EQ(dst[i].im, -src[i].im);
    }
    EXPECT_EQ(dst[len].re, 9);
    ASSERT_EQ(fftConj_64fc_I(dst.data(), len), 0);
    // Conjugating twice flips each imaginary sign bit back, so the source returns bit for bit.
    EXPECT_EQ(0, std::memcmp(src.data(), dst.data(), len * 16));
  }
  Ipp64fc v{1, 1};
  EXPECT_EQ(fftCopy_64fc(nullptr, &v, 1), -8);
  EXPECT_EQ(fftCopy_64fc(&v, nullptr, 1), -8);
  EXPECT_EQ(fftCopy_64fc(&v, &v, 0), -6);
  EXPECT_EQ(fftConj_64fc(nullptr, &v, 1), -8);
  EXPECT_EQ(fftConj_64fc(&v, &v, -1), -6);
  EXPECT_EQ(fftConj_64fc_I(nullptr, 1), -8);
  EXPECT_EQ(fftConj_64fc_I(&v, 0), -6);
}

}  // namespace
