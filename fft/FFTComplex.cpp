#include "fft/FFTComplex.h"

#include <atomic>
#include <bitset>
#include <iterator>
#include <cstring>

#include "fft/FFTKernels.h"
#include "platform/ipp/KernelDispatch.h"

namespace fftimpl {

namespace {

// Made when the library is loaded (the kernel sets are constants), so that a
// transform's choice of kernels is two loads, with no guard of a first call.
fvcpu::Dispatch<KernelSet> gFFTDispatch("FV_FFT_KERNELS", &generic::kKernels, &avx2::kKernels, &avx512::kKernels);

fvcpu::Dispatch<KernelSet>& dispatch() { return gFFTDispatch; }

std::atomic<const KernelSet*> gForced{nullptr};

}  // namespace

const KernelSet& kernels() {
  if (const KernelSet* f = gForced.load(std::memory_order_relaxed))
    return *f;
  return dispatch().Get();
}

void limitKernels(fvcpu::Level level) { dispatch().Limit(level); }

void selectKernels(const KernelSet* set) { gForced.store(set); }

}  // namespace fftimpl

// ---------------------------------------------------------------------------
// Straight-line transforms of 1, 2, 4 and 8 points. Every input is read before
// any output is written, so the source and destination may coincide.

namespace {

constexpr double kSqrtHalf = 0.7071067811865476;

void codelet(int n, const Ipp64fc* s, Ipp64fc* d, bool inverse, bool scaled, double f) {
  Ipp64fc x[8];
  const int N = 1 << n;
  for (int i = 0; i < N; ++i)
    x[i] = s[i];
  Ipp64fc y[8];
  switch (n) {
    case 0:
      y[0] = x[0];
      break;
    case 1:
      y[0] = {x[0].re + x[1].re, x[0].im + x[1].im};
      y[1] = {x[0].re - x[1].re, x[0].im - x[1].im};
      break;
    case 2: {
      const Ipp64fc a{x[0].re + x[2].re, x[0].im + x[2].im}, b{x[0].re - x[2].re, x[0].im - x[2].im};
      const Ipp64fc c{x[1].re + x[3].re, x[1].im + x[3].im}, e{x[1].re - x[3].re, x[1].im - x[3].im};
      // -i*e = (e.im, -e.re)
      const Ipp64fc ie = inverse ? Ipp64fc{-e.im, e.re} : Ipp64fc{e.im, -e.re};
      y[0] = {a.re + c.re, a.im + c.im};
      y[2] = {a.re - c.re, a.im - c.im};
      y[1] = {b.re + ie.re, b.im + ie.im};
      y[3] = {b.re - ie.re, b.im - ie.im};
      break;
    }
    default: {
      // Even and odd halves, each a 4-point transform, joined with w_8^k.
      Ipp64fc ev[4], od[4];
      for (int h = 0; h < 2; ++h) {
        const Ipp64fc* in[4] = {&x[h], &x[h + 2], &x[h + 4], &x[h + 6]};
        const Ipp64fc a{in[0]->re + in[2]->re, in[0]->im + in[2]->im};
        const Ipp64fc b{in[0]->re - in[2]->re, in[0]->im - in[2]->im};
        const Ipp64fc c{in[1]->re + in[3]->re, in[1]->im + in[3]->im};
        const Ipp64fc e{in[1]->re - in[3]->re, in[1]->im - in[3]->im};
        const Ipp64fc ie = inverse ? Ipp64fc{-e.im, e.re} : Ipp64fc{e.im, -e.re};
        Ipp64fc* o = h ? od : ev;
        o[0] = {a.re + c.re, a.im + c.im};
        o[2] = {a.re - c.re, a.im - c.im};
        o[1] = {b.re + ie.re, b.im + ie.im};
        o[3] = {b.re - ie.re, b.im - ie.im};
      }
      const double r = kSqrtHalf, sg = inverse ? 1.0 : -1.0;
      // w^1 = r*(1, sg), w^2 = (0, sg), w^3 = r*(-1, sg)
      Ipp64fc t[4];
      t[0] = od[0];
      t[1] = {r * (od[1].re - sg * od[1].im), r * (od[1].im + sg * od[1].re)};
      t[2] = {-sg * od[2].im, sg * od[2].re};
      t[3] = {r * (-od[3].re - sg * od[3].im), r * (sg * od[3].re - od[3].im)};
      for (int k = 0; k < 4; ++k) {
        y[k] = {ev[k].re + t[k].re, ev[k].im + t[k].im};
        y[k + 4] = {ev[k].re - t[k].re, ev[k].im - t[k].im};
      }
      break;
    }
  }
  for (int i = 0; i < N; ++i)
    d[i] = scaled ? Ipp64fc{y[i].re * f, y[i].im * f} : y[i];
}

}  // namespace

// ---------------------------------------------------------------------------
// Bit reversal.

extern "C" void fftBitRevCopy(const Ipp64fc* s, Ipp64fc* d, std::int64_t P, const std::int32_t* t) {
  const std::int64_t h = P / 2;
  std::int64_t pos = 0;
  for (std::int32_t a; (a = t[pos]) >= 2; pos += 2) {
    const std::int64_t m = a / 4, r = t[pos + 1] / 4;
    d[2 * r] = s[2 * m];
    d[2 * m] = s[2 * r];
    d[h + 2 * r] = s[2 * m + 1];
    d[2 * m + 1] = s[h + 2 * r];
    d[2 * r + 1] = s[h + 2 * m];
    d[h + 2 * m] = s[2 * r + 1];
    d[h + 2 * r + 1] = s[h + 2 * m + 1];
    d[h + 2 * m + 1] = s[h + 2 * r + 1];
  }
  for (std::int64_t m = 0;;) {
    d[2 * m] = s[2 * m];
    d[h + 2 * m] = s[2 * m + 1];
    d[2 * m + 1] = s[h + 2 * m];
    d[h + 2 * m + 1] = s[h + 2 * m + 1];
    const std::int32_t a = t[++pos];
    if (a < 2)
      break;
    m = a / 4;
  }
}

extern "C" void fftBitRevInPlace(Ipp64fc* d, std::int64_t P, const std::int32_t* t) {
  const std::int64_t h = P / 2;
  std::int64_t pos = 0;
  auto swap = [d](std::int64_t i, std::int64_t j) {
    const Ipp64fc v = d[i];
    d[i] = d[j];
    d[j] = v;
  };
  for (std::int32_t a; (a = t[pos]) >= 2; pos += 2) {
    const std::int64_t m = a / 4, r = t[pos + 1] / 4;
    swap(2 * m, 2 * r);
    swap(2 * m + 1, h + 2 * r);
    swap(h + 2 * m, 2 * r + 1);
    swap(h + 2 * m + 1, h + 2 * r + 1);
  }
  for (std::int64_t m = 0;;) {
    swap(2 * m + 1, h + 2 * m);
    const std::int32_t a = t[++pos];
    if (a < 2)
      break;
    m = a / 4;
  }
}

extern "C" void fftScale(double factor, Ipp64f* pData, std::int64_t count) {
  if (count > 0)
    fftimpl::kernels().scale(factor, pData, std::size_t(count));
}

// ---------------------------------------------------------------------------
// Large transforms: 512-point blocks joined by radix-2 passes (rows of 1024 and
// 2048 points) and the four-step split for larger orders.

namespace fftimpl {

namespace {

std::size_t rev(std::size_t v, int bits) {
  std::size_t r = 0;
  for (int b = 0; b < bits; ++b, v >>= 1)
    r = (r << 1) | (v & 1);
  return r;
}

// Data already in bit-reversed order, transformed in place.
void block512(const FFTSpec* s, double* d, std::size_t P, const Ipp64fc* row, bool inv, bool scaled) {
  const KernelSet& k = kernels();
  for (std::size_t b = P / 512; b-- > 0;) {
    k.radix4(d + 2 * 512 * b, 9, s->stages, inv);
    if (scaled)
      k.scale(s->factor, d + 2 * 512 * b, 1024);
  }
  k.combine(d, P, row, inv);
}

// Column twiddles of a four-step level. Order 30 needs three levels at the
// most; the recursion hides that bound from the compiler.
// A level that runs the top split of its order (see fftTopSplit) takes its
// own column twiddles and block-path row. `tops` holds the orders whose top
// level takes it: the kernel set's topSplitOrders, or realHalfTops for the
// inverse real transform's complex half.
inline bool topSplit(unsigned tops, int k, int level) {
  return level == 0 && fftTopSplit(k) && (tops >> k & 1);
}
inline const Ipp64fc* levelTwiddlesOf(unsigned tops, const FFTSpec* s, int k, int level) {
  if (level < 0 || level > 2)
    __builtin_unreachable();
  return topSplit(tops, k, level) ? s->stages.topTwiddles : s->levelTwiddles[level];
}
inline int levelSplit(unsigned tops, int k, int level) {
  return topSplit(tops, k, level) ? fftTopSplit(k) : fftSplitOrderTable[k];
}
inline const Ipp64fc* levelRow(unsigned tops, const FFTSpec* s, int k, int level) {
  return topSplit(tops, k, level) ? s->stages.topRow : s->twiddleRow;
}

// The inverse real transform's complex half keeps the table's split where
// the top split's rows are longer than 512 points (order 17 as 128 x 1024 in
// the two-lane sets): as 256 x 512 its split pass feeds the rows per group of
// four, which pays more than the longer rows do. In place and out of place
// take the same split, so that they agree bit for bit. The half of order 15
// (real order 16) as 128 x 256, the table's split, is the fastest measured
// (fft_ab, one process): as 64 x 512 2 % slower in the default set and 12 %
// held to AVX2, as 32 x 1024 3 to 7 %, as 256 x 128 13 to 16 % (AVX2).
inline unsigned realHalfTops(const KernelSet& ks) {
  unsigned tops = ks.topSplitOrders;
  for (int k = 0; k < 32; ++k)
    if (fftTopSplit(k) && k - fftTopSplit(k) > 9)
      tops &= ~(1u << k);
  return tops;
}

void fourStep(const FFTSpec* s, double* d, int k, int level, double* work, bool inv, bool scaled, unsigned tops) {
  const KernelSet& ks = kernels();
  const int c = levelSplit(tops, k, level), r = k - c;
  const std::size_t C = std::size_t(1) << c, R = std::size_t(1) << r;
  for (std::size_t row = 0; row < C; ++row) {
    double* rd = d + 2 * R * row;
    if (r <= 9) {
      ks.radix4(rd, r, s->stages, inv);
      if (scaled)
        ks.scale(s->factor, rd, 2 * R);
    } else if (fftSplitOrderTable[r] != 0) {
      fourStep(s, rd, r, level + 1, work, inv, scaled, tops);
    } else {
      block512(s, rd, R, levelRow(tops, s, k, level), inv, scaled);
    }
  }
  ks.columns(d, k, c, levelTwiddlesOf(tops, s, k, level), work, s->stages, inv);
}

// The same transforms read in natural order from src[t * stride] (complex
// units) and written to d, which must not overlap src. Each 512-point block and
// each row reads its decimated subsequence straight from the source, so no
// separate bit-reversal pass is needed.
void block512From(const FFTSpec* s, const double* src, std::size_t stride, double* d, std::size_t P,
                  const Ipp64fc* row, bool inv, bool scaled) {
  const KernelSet& k = kernels();
  const std::size_t B = P / 512;
  const int bbits = B == 2 ? 1 : 2;
  if (stride == 1 && B == 4) {
    // All four blocks at once: every source cache line is used whole.
    double* blocks[4];
    for (std::size_t j = 0; j < 4; ++j)
      blocks[j] = d + 2 * 512 * rev(j, bbits);
    k.radix4From4(src, 4, blocks, 9, s->stages, inv);
    if (scaled)
      k.scale(s->factor, d, 2 * P);
  } else if (stride == 1) {
    // Blocks of adjacent source offsets j, j+1 are made together.
    for (std::size_t j = 0; j < B; j += 2)
      k.radix4From2(src + 2 * j, B, d + 2 * 512 * rev(j, bbits), d + 2 * 512 * rev(j + 1, bbits), 9, s->stages,
                    inv);
    if (scaled)
      k.scale(s->factor, d, 2 * P);
  } else {
    for (std::size_t b = 0; b < B; ++b) {
      k.radix4From(src + 2 * rev(b, bbits) * stride, stride * B, d + 2 * 512 * b, 9, s->stages, inv);
      if (scaled)
        k.scale(s->factor, d + 2 * 512 * b, 1024);
    }
  }
  k.combine(d, P, row, inv);
}

void fourStepFrom(const FFTSpec* s, const double* src, std::size_t stride, double* d, int k, int level,
                  double* work, bool inv, bool scaled) {
  const KernelSet& ks = kernels();
  const unsigned tops = ks.topSplitOrders;
  const int c = levelSplit(tops, k, level), r = k - c;
  const std::size_t C = std::size_t(1) << c, R = std::size_t(1) << r;
  const Ipp64fc* colTw = levelTwiddlesOf(tops, s, k, level);
  const Ipp64fc* rowTw = levelRow(tops, s, k, level);
  if (stride == 1 && r <= 9) {
    // Rows of four adjacent source offsets are made together, so that every
    // source cache line is used whole once read.
    for (std::size_t j = 0; j < C; j += 4) {
      double* rows[4];
      for (int q = 0; q < 4; ++q)
        rows[q] = d + 2 * R * rev(j + q, c);
      ks.radix4From4(src + 2 * j, C, rows, r, s->stages, inv);
      if (scaled)
        for (double* rw : rows)
          ks.scale(s->factor, rw, 2 * R);
    }
    ks.columns(d, k, c, colTw, work, s->stages, inv);
    return;
  }
  if (stride == 1 && r <= 11 && fftSplitOrderTable[r] == 0) {
    // Rows by the block path, again four adjacent source offsets at a time.
    const std::size_t B = R / 512;
    const int bbits = B == 2 ? 1 : 2;
    for (std::size_t j = 0; j < C; j += 4) {
      double* rows[4];
      for (int q = 0; q < 4; ++q)
        rows[q] = d + 2 * R * rev(j + q, c);
      for (std::size_t b = 0; b < B; ++b) {
        double* blocks[4];
        for (int q = 0; q < 4; ++q)
          blocks[q] = rows[q] + 2 * 512 * b;
        ks.radix4From4(src + 2 * (j + C * rev(b, bbits)), C * B, blocks, 9, s->stages, inv);
      }
      for (double* rw : rows) {
        if (scaled)
          ks.scale(s->factor, rw, 2 * R);
        ks.combine(rw, R, rowTw, inv);
      }
    }
    ks.columns(d, k, c, colTw, work, s->stages, inv);
    return;
  }
  // Rows in the order of their source offsets, so that neighbouring rows share
  // the source's cache lines.
  for (std::size_t j = 0; j < C; ++j) {
    const std::size_t row = rev(j, c);
    double* rd = d + 2 * R * row;
    const double* rs = src + 2 * j * stride;
    if (r <= 9) {
      ks.radix4From(rs, stride * C, rd, r, s->stages, inv);
      if (scaled)
        ks.scale(s->factor, rd, 2 * R);
    } else if (fftSplitOrderTable[r] != 0) {
      fourStepFrom(s, rs, stride * C, rd, r, level + 1, work, inv, scaled);
    } else {
      block512From(s, rs, stride * C, rd, R, rowTw, inv, scaled);
    }
  }
  ks.columns(d, k, c, colTw, work, s->stages, inv);
}

}  // namespace

void complexKernel(const FFTSpec* s, double* data, int p, bool inverse, bool scaled, double* work, bool realHalf) {
  const KernelSet& k = kernels();
  if (p <= 9) {
    k.radix4(data, p, s->stages, inverse);
    if (scaled)
      k.scale(s->factor, data, std::size_t(2) << p);
  } else if (fftSplitOrderTable[p] == 0) {
    block512(s, data, std::size_t(1) << p, s->twiddleRow, inverse, scaled);
  } else {
    fourStep(s, data, p, 0, work, inverse, scaled, realHalf ? realHalfTops(k) : k.topSplitOrders);
  }
}

namespace {

// Order kFFTJoinOrder, with its stack copy (64 KiB) apart from the smaller
// orders' one.
__attribute__((noinline)) void joinRun(const KernelSet& k, const FFTSpec* s, const double* src, double* dst,
                                       bool inverse, bool scaled) {
  alignas(64) double tmp[(std::size_t(2) << kFFTJoinOrder) + 4 * kJoinPad];
  k.joined(src, dst, tmp, s->stages, inverse);
  if (scaled)
    k.scale(s->factor, dst, std::size_t(2) << kFFTJoinOrder);
}

// The joined orders in place: the values S*u + r of each r gathered in
// natural order at joinedSlot(r, S) (units of 2^kFFTPassMax points). First
// each block of S x S values (u' < S rows of S) is transposed, so that row r
// of block b holds the values S*(S*b + u') + r, u' < S; then those rows go
// to their places, row (b, r) to row joinedSlot(r, S) * P/S + b, by following
// the cycles of that permutation.
void gatherJoined(double* d, int S, int base) {
  constexpr std::size_t kMaxP = std::size_t(1) << kFFTPassMax;
  const std::size_t P = std::size_t(1) << base;
  const std::size_t s = std::size_t(S);
  auto* z = reinterpret_cast<Ipp64fc*>(d);
  for (std::size_t b = 0; b < P / s; ++b) {
    Ipp64fc* blk = z + b * s * s;
    for (std::size_t i = 0; i < s; ++i)
      for (std::size_t j = i + 1; j < s; ++j)
        std::swap(blk[i * s + j], blk[j * s + i]);
  }
  const std::size_t rowsPerSeq = P / s;
  auto target = [&](std::size_t row) { return std::size_t(joinedSlot(int(row % s), S)) * rowsPerSeq + row / s; };
  std::bitset<kMaxP> done;
  Ipp64fc carry[32], held[32];
  for (std::size_t c0 = 0; c0 < P; ++c0) {
    if (done[c0])
      continue;
    done[c0] = true;
    std::memcpy(carry, z + c0 * s, s * sizeof(Ipp64fc));
    for (std::size_t pos = target(c0);; pos = target(pos)) {
      std::memcpy(held, z + pos * s, s * sizeof(Ipp64fc));
      std::memcpy(z + pos * s, carry, s * sizeof(Ipp64fc));
      std::memcpy(carry, held, s * sizeof(Ipp64fc));
      done[pos] = true;
      if (pos == c0)
        break;
    }
  }
}

// Order kFFTJoin4Order in place, with a stack copy of all its sequences
// (132 KiB): there the gathering would cost more than the join saves.
__attribute__((noinline)) void join4InPlace(const KernelSet& k, const FFTSpec* s, double* data, bool inverse,
                                            bool scaled) {
  alignas(64) double tmp[kJoinWholeTmp];
  k.joinedMany(data, data, tmp, kFFTJoin4Order, s->stages, inverse);
  if (scaled)
    k.scale(s->factor, data, std::size_t(2) << kFFTJoin4Order);
}

// Orders kFFTJoin4Order to kFFTJoin32Order, with their stack copy of four
// sequences (130 KiB).
__attribute__((noinline)) void joinManyRun(const KernelSet& k, const FFTSpec* s, const double* src, double* dst,
                                           int p, bool inverse, bool scaled) {
  if (src == dst && p == kFFTJoin4Order) {
    join4InPlace(k, s, dst, inverse, scaled);
    return;
  }
  alignas(64) double tmp[kJoinManyTmp];
  if (src == dst) {
    const int base = (k.joinLowOrders >> p & 1) ? kFFTJoinBaseLow : kFFTPassMax;
    gatherJoined(dst, 1 << (p - base), base);
    src = nullptr;
  }
  k.joinedMany(src, dst, tmp, p, s->stages, inverse);
  if (scaled)
    k.scale(s->factor, dst, std::size_t(2) << p);
}

}  // namespace

void complexRun(const FFTSpec* s, const double* src, double* dst, int p, bool inverse, bool scaled,
                double* work, bool realHalf) {
  if (passOrderRun(s, src, dst, p, inverse, scaled))
    return;
  const KernelSet& k = kernels();
  const std::size_t P = std::size_t(1) << p;
  if (p == kFFTJoinOrder) {
    joinRun(k, s, src, dst, inverse, scaled);
  } else if (p >= kFFTJoin4Order && p <= kFFTJoin32Order) {
    joinManyRun(k, s, src, dst, p, inverse, scaled);
  } else if (p < kFFTPassMin) {
    alignas(32) double copy[std::size_t(2) << (kFFTPassMin - 1)];
    if (src == dst) {
      std::memcpy(copy, src, P * 16);
      src = copy;
    }
    k.radix4From(src, 1, dst, p, s->stages, inverse);
    if (scaled)
      k.scale(s->factor, dst, 2 * P);
  } else if (src == dst) {
    fftBitRevInPlace(reinterpret_cast<Ipp64fc*>(dst), std::int64_t(P), s->bitRev);
    complexKernel(s, dst, p, inverse, scaled, work, realHalf);
  } else if (fftSplitOrderTable[p] == 0) {
    block512From(s, src, 1, dst, P, s->twiddleRow, inverse, scaled);
  } else {
    fourStepFrom(s, src, 1, dst, p, 0, work, inverse, scaled);
  }
}

int rowOrderSplit(const FFTSpec* s, int p) {
  if (p <= kFFTJoinOrder || p > 30 || fftSplitOrderTable[p] == 0)
    return 0;
  const int c = levelSplit(realHalfTops(kernels()), p, 0), r = p - c;
  const bool rowsFit = r <= 9 || (r <= kFFTPassMax && fftSplitOrderTable[r] == 0);
  return rowsFit && c >= 3 ? c : 0;
}

namespace {

// The rows of complexRunFromReal, apart so that the stack copy of a group
// (128 KiB at the most) is released before the column step takes its own.
__attribute__((noinline)) void rowsFromReal(const FFTSpec* s, const double* src, double* dst, int p, int c,
                                            bool scaled, double z0re, double z0im) {
  const KernelSet& ks = kernels();
  const int r = p - c;
  const std::size_t C = std::size_t(1) << c, R = std::size_t(1) << r;
  const int M = 1 << p;
  // Four rows at a time (a pair of columns and its mirrors, realPreColumns):
  // the split pass writes their interleaved input to the stack, which the
  // first pass reads as the out-of-place rows read four neighbouring source
  // offsets (rows of 1024 and 2048 points in 512-point blocks joined by
  // radix-2 passes, as the block path reads them). Where two groups fit the
  // copy (rows of at most 1024 points), the split pass runs two groups in one
  // sweep, whose values share their cache lines: each line of the spectrum
  // and of the factors is then loaded once, not once for each group. One
  // group a sweep where the rows have 256 points (a 16 KiB copy instead of
  // 32 KiB) measured 3 to 6 % slower at real order 16, the same at 14, 15, 17.
  alignas(64) double seq[std::size_t(8) << kFFTPassMax];
  const std::size_t B = R / 512;
  const int bbits = B == 2 ? 1 : 2;
  const Ipp64fc* rowTw = levelRow(realHalfTops(ks), s, p, 0);
  const int count = 16 * R <= std::size(seq) && C >= 16 ? 2 : 1;
  for (std::size_t g = 0; g < C / 4; g += std::size_t(count)) {
    ks.realPreGroup(src, seq, M, s->realInv, c, int(g), z0re, z0im, count);
    for (int h = 0; h < count; ++h) {
      const double* in = seq + 8 * R * std::size_t(h);
      int cols[4];
      realPreColumns(int(g) + h, int(C), cols);
      double* rows[4];
      for (std::size_t q = 0; q < 4; ++q)
        rows[q] = dst + 2 * R * rev(std::size_t(cols[q]), c);
      if (r <= 9) {
        ks.radix4From4(in, 4, rows, r, s->stages, true);
        if (scaled)
          for (double* rw : rows)
            ks.scale(s->factor, rw, 2 * R);
        continue;
      }
      for (std::size_t b = 0; b < B; ++b) {
        double* blocks[4];
        for (int q = 0; q < 4; ++q)
          blocks[q] = rows[q] + 2 * 512 * b;
        ks.radix4From4(in + 2 * 4 * rev(b, bbits), 4 * B, blocks, 9, s->stages, true);
      }
      for (double* rw : rows) {
        if (scaled)
          ks.scale(s->factor, rw, 2 * R);
        ks.combine(rw, R, rowTw, true);
      }
    }
  }
}

}  // namespace

void complexRunFromReal(const FFTSpec* s, const double* src, double* dst, int p, bool scaled, double* work,
                        double z0re, double z0im) {
  const KernelSet& ks = kernels();
  const unsigned tops = realHalfTops(ks);
  const int c = levelSplit(tops, p, 0);
  rowsFromReal(s, src, dst, p, c, scaled, z0re, z0im);
  ks.columns(dst, p, c, levelTwiddlesOf(tops, s, p, 0), work, s->stages, true);
}

void WorkBuffer::release() { fftFree(owned_); }

IppStatus WorkBuffer::chooseSome(const FFTSpec* s, Ipp8u* caller) {
  fftFree(owned_);
  owned_ = nullptr;
  work_ = nullptr;
  if (s->workBytes < 1)
    return ippsts::NoErr;
  if (caller) {
    work_ = reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(caller) + 15) & ~std::uintptr_t(15));
    return ippsts::NoErr;
  }
  owned_ = fftMalloc(s->workBytes);
  if (!owned_)
    return ippsts::MemAllocErr;
  work_ = static_cast<double*>(owned_);
  return ippsts::NoErr;
}

}  // namespace fftimpl

// ---------------------------------------------------------------------------

namespace {

IppStatus complexTransform(const Ipp64fc* src, Ipp64fc* dst, const FFTSpec* s, Ipp8u* buffer, bool inv) {
  if (!s)
    return ippsts::NullPtrErr;
  if (s->kind != kFFTSpecComplex)
    return ippsts::ContextMatchErr;
  if (!src || !dst)
    return ippsts::NullPtrErr;
  const int n = s->order;
  const bool scaled = (inv ? s->invScaling : s->fwdScaling) == 1;
  if (n <= 3) {
    codelet(n, src, dst, inv, scaled, s->factor);
    return ippsts::NoErr;
  }
  if (fftimpl::passOrderRun(s, reinterpret_cast<const double*>(src), reinterpret_cast<double*>(dst), n, inv, scaled))
    return ippsts::NoErr;
  fftimpl::WorkBuffer work;
  if (IppStatus st = work.choose(s, buffer); st != ippsts::NoErr)
    return st;
  fftimpl::complexRun(s, reinterpret_cast<const double*>(src), reinterpret_cast<double*>(dst), n, inv, scaled,
                      work.get());
  return ippsts::NoErr;
}

}  // namespace

extern "C" IppStatus ippsFFTFwd_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const FFTSpec* pSpec,
                                          Ipp8u* pBuffer) {
  return complexTransform(pSrc, pDst, pSpec, pBuffer, false);
}

extern "C" IppStatus ippsFFTInv_CToC_64fc(const Ipp64fc* pSrc, Ipp64fc* pDst, const FFTSpec* pSpec,
                                          Ipp8u* pBuffer) {
  return complexTransform(pSrc, pDst, pSpec, pBuffer, true);
}
