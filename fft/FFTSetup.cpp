#include "fft/FFTSetup.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fft/FFTTables.h"

const std::int32_t fftSplitOrderTable[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 7,
                                             7, 8, 9, 9, 9, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 0};

namespace {

std::atomic<std::uint64_t> gAllocations{0};
std::atomic<std::int64_t> gFailAfter{-1};

std::uint64_t defaultSpecLimit() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0)
    return std::uint64_t(1) << 32;
  return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

std::atomic<std::uint64_t> gSpecLimit{0};

}  // namespace

namespace fftdebug {
std::uint64_t allocationCount() { return gAllocations.load(std::memory_order_relaxed); }
void failAllocationAfter(std::int64_t n) { gFailAfter.store(n); }
void setSpecMemoryLimit(std::uint64_t bytes) { gSpecLimit.store(bytes); }
std::uint64_t specMemoryLimit() {
  std::uint64_t v = gSpecLimit.load();
  return v ? v : defaultSpecLimit();
}
}  // namespace fftdebug

// ---------------------------------------------------------------------------
// Aligned blocks: the address handed out is 32-byte aligned, as promised, and
// in fact 64-byte aligned: the AVX-512 kernels store whole cache lines, and a
// destination that starts half-way into a line (32 mod 64) makes the larger
// transforms a fifth to a third slower. The full heap address sits in the
// pointer-sized slot just before the block.

extern "C" void* fftMalloc(std::int64_t nBytes) {
  if (nBytes <= 0)
    return nullptr;
  constexpr std::uint64_t extra = 63 + sizeof(void*);
  // More than the machine's memory cannot be had; refuse it rather than ask.
  static const std::uint64_t physical = 2 * defaultSpecLimit();
  if (std::uint64_t(nBytes) > SIZE_MAX - extra || std::uint64_t(nBytes) > physical)
    return nullptr;
  std::int64_t left = gFailAfter.load(std::memory_order_relaxed);
  if (left >= 0) {
    // Decrement unless another thread got there first; 0 means fail now.
    while (left > 0 && !gFailAfter.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0)
      return nullptr;
  }
  void* raw = std::malloc(std::size_t(nBytes) + extra);
  if (!raw)
    return nullptr;
  std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(raw) + extra) & ~std::uintptr_t(63);
  reinterpret_cast<void**>(a)[-1] = raw;
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return reinterpret_cast<void*>(a);
}

extern "C" Ipp64f* fftMalloc_64f(std::int64_t n) {
  if (n <= 0 || n > INT64_MAX / 8)
    return nullptr;
  return static_cast<Ipp64f*>(fftMalloc(n * 8));
}

extern "C" Ipp64fc* fftMalloc_64fc(std::int64_t n) {
  if (n <= 0 || n > INT64_MAX / 16)
    return nullptr;
  return static_cast<Ipp64fc*>(fftMalloc(n * 16));
}

extern "C" void fftFree(void* p) {
  if (!p)
    return;
  std::free(static_cast<void**>(p)[-1]);
}

// ---------------------------------------------------------------------------
// Tables.

namespace fftimpl {

double* buildQuarterSine(int m) {
  const std::uint64_t M = std::uint64_t(1) << m;
  double* t = fftMalloc_64f(std::int64_t(M / 4 + 1));
  if (!t)
    return nullptr;
  const double twoPi = 6.283185307179586;
  const double Md = double(M);
  for (std::uint64_t i = 0; i <= M / 8; ++i)
    t[i] = std::sin(twoPi * double(i) / Md);
  for (std::uint64_t i = M / 8 + 1; i <= M / 4; ++i)
    t[i] = std::cos(twoPi * double(M / 4 - i) / Md);
  return t;
}

void buildBitRevTable(int n, std::int32_t* t) {
  const std::int64_t Q = std::int64_t(1) << n >> 2;  // N/4
  const int bits = n - 2;
  std::int64_t front = 0, back = Q - 1;
  for (std::int64_t i = 1; i < Q; ++i) {
    std::int64_t r = std::int64_t(reverseBits(std::uint64_t(i), bits));
    if (i < r) {
      t[front++] = std::int32_t(4 * i);
      t[front++] = std::int32_t(4 * r);
    } else if (i == r) {
      t[back--] = std::int32_t(4 * i);
    }
  }
  t[front] = 0;
  t[Q] = 0;
}

// A bump allocator over one block; in measuring mode it only adds up sizes.
struct Cursor {
  unsigned char* base = nullptr;
  std::uint64_t used = 0;
  bool overflow = false;
  void* take(std::uint64_t bytes) {
    used = (used + 15) & ~std::uint64_t(15);
    void* p = base ? base + used : nullptr;
    if (used > UINT64_MAX - bytes)
      overflow = true;
    else
      used += bytes;
    return p;
  }
};

namespace {

Ipp64fc* buildTriplets(int k, const double* sine, int m, Cursor& c) {
  const std::uint64_t K = std::uint64_t(1) << k;
  auto* t = static_cast<Ipp64fc*>(c.take((K + 1) * 16));
  if (t) {
    for (std::uint64_t j = 0; j <= K / 4; ++j) {
      t[3 * j] = twiddle(sine, m, k, j);
      t[3 * j + 1] = twiddle(sine, m, k, 2 * j);
      t[3 * j + 2] = twiddle(sine, m, k, 3 * j);
    }
  }
  return t;
}

Ipp64fc* buildRow(int k, const double* sine, int m, Cursor& c) {
  const std::uint64_t K = std::uint64_t(1) << k;
  auto* t = static_cast<Ipp64fc*>(c.take(K / 4 * 16));
  if (t)
    for (std::uint64_t j = 0; j < K / 4; ++j)
      t[j] = twiddle(sine, m, k, j);
  return t;
}

Ipp64fc* buildColumnTwiddles(int k, int cOrder, const double* sine, int m, Cursor& c) {
  const std::uint64_t L = std::uint64_t(1) << k, C = std::uint64_t(1) << cOrder, R = L / C;
  // Every column, or the lane factors (those of columns 0..3) and the base
  // factor of each group of four columns (see fftColumnBase).
  const bool split = fftColumnBase(k);
  const std::uint64_t G = split ? 4 : R;
  auto* t = static_cast<Ipp64fc*>(c.take((G * C + (split ? R / 4 * C : 0)) * 16));
  if (t) {
    Ipp64fc* o = t;
    for (std::uint64_t g = 0; g < G; g += 4)
      for (std::uint64_t p = 0; p < C; ++p) {
        std::uint64_t rp = reverseBits(p, cOrder);
        for (std::uint64_t q = 0; q < 4; ++q)
          *o++ = twiddle(sine, m, k, (g + q) * rp);
      }
    if (split)
      for (std::uint64_t g = 0; g < R; g += 4)
        for (std::uint64_t p = 0; p < C; ++p)
          *o++ = twiddle(sine, m, k, g * reverseBits(p, cOrder));
  }
  return t;
}

// The radix-4 twiddles w^k, w^2k, w^3k of a span of 2^so points for vectors
// of `lanes` complex values: per group of lanes positions k and power e, the
// real parts (each twice) and then (-im, im) of each position.
double* buildSpanTwiddles(int so, std::uint64_t lanes, const double* sine, int m, Cursor& c) {
  const std::uint64_t S = std::uint64_t(1) << so, Lq = S / 4, group = 3 * 4 * lanes;
  auto* t = static_cast<double*>(c.take(Lq / lanes * group * 8));
  if (t)
    for (std::uint64_t k = 0; k < Lq; k += lanes)
      for (int e = 1; e <= 3; ++e)
        for (std::uint64_t h = 0; h < lanes; ++h) {
          Ipp64fc w = twiddle(sine, m, so, e * (k + h));
          double* wr = t + (k / lanes) * group + (e - 1) * 4 * lanes;
          double* wi = wr + 2 * lanes;
          wr[2 * h] = w.re;
          wr[2 * h + 1] = w.re;
          wi[2 * h] = -w.im;
          wi[2 * h + 1] = w.im;
        }
  return t;
}

// Vector kernel twiddles of the spans 16 .. 2^maxOrder, and w_8.
void buildStageTables(FFTSpec* s, int maxOrder, const double* sine, int m, Cursor& c) {
  for (int so = 4; so <= maxOrder; ++so)
    s->stages.span[so] = buildSpanTwiddles(so, 2, sine, m, c);
  for (int so = 4; so <= maxOrder; ++so)
    s->stages.wide[so] = buildSpanTwiddles(so, 4, sine, m, c);
  auto* w8 = static_cast<double*>(c.take(16));
  s->stages.w8 = w8;
  if (w8) {
    Ipp64fc w = twiddle(sine, m, 3, 1);
    w8[0] = w.re;
    w8[1] = w.im;
  }
  auto* w16 = static_cast<double*>(c.take(16 * 8 * 8));
  s->stages.w16 = w16;
  if (w16) {
    for (int j = 0; j < 16; ++j) {
      Ipp64fc w = twiddle(sine, m, 4, std::uint64_t(j));
      double* o = w16 + 8 * j;
      o[0] = o[1] = o[2] = o[3] = w.re;
      o[4] = o[6] = -w.im;
      o[5] = o[7] = w.im;
    }
  }
}

// Twiddles of a column pass over blocks of 2^q points with A = 2^a point
// columns, interleaved (rows k = 1 .. A-1 of (re, im) per column) or split
// (rows 0 .. A-1).
double* buildPassTwiddles(int q, int a, bool interleaved, const double* sine, int m, Cursor& c) {
  const std::uint64_t A = std::uint64_t(1) << a, B = (std::uint64_t(1) << q) / A;
  auto* t = static_cast<double*>(c.take(interleaved ? B / 4 * (A - 1) * 8 * 8 : B / 4 * A * 16 * 8));
  if (t)
    for (std::uint64_t j = 0; j < B; ++j)
      for (std::uint64_t k = interleaved ? 1 : 0; k < A; ++k) {
        const Ipp64fc w = twiddle(sine, m, q, j * k);
        if (interleaved) {
          double* o = t + ((j / 4) * (A - 1) + k - 1) * 8 + 2 * (j % 4);
          o[0] = w.re;
          o[1] = w.im;
          continue;
        }
        double* o = t + ((j / 4) * A + k) * 16 + 2 * (j % 4);
        o[0] = o[1] = w.re;
        o[8] = -w.im;
        o[9] = w.im;
      }
  return t;
}

// The first pass's twiddles of the AVX2 set's 32 x 32 plan
// (FFTStageTables::pass32x32): w^(j*k) of w = w_(2^q), A = 2^a rows of B
// columns, k = 1..A-1, per block of four columns j and row k the real parts
// of columns 0, 2, 1, 3 of the block and then their imaginary parts.
double* buildPassTwiddlesSplit(int q, int a, const double* sine, int m, Cursor& c) {
  const std::uint64_t A = std::uint64_t(1) << a, B = (std::uint64_t(1) << q) / A;
  auto* t = static_cast<double*>(c.take(B / 4 * (A - 1) * 8 * 8));
  static constexpr int kLane[4] = {0, 2, 1, 3};
  if (t)
    for (std::uint64_t j = 0; j < B; ++j)
      for (std::uint64_t k = 1; k < A; ++k) {
        const Ipp64fc w = twiddle(sine, m, q, j * k);
        double* o = t + ((j / 4) * (A - 1) + k - 1) * 8 + kLane[j % 4];
        o[0] = w.re;
        o[4] = w.im;
      }
  return t;
}

void buildPassTables(FFTSpec* s, int p, const double* sine, int m, Cursor& c) {
  for (int wide = 0; wide < 2; ++wide) {
    const FFTPassPlan plan = fftPassPlan(p, wide != 0);
    int q = p;
    for (int i = 0; i + 1 < plan.passes; ++i) {
      const FFTPassPlan other = fftPassPlan(p, false);
      // The four-lane plan shares the tables that the two-lane one already has.
      bool same = wide != 0 && other.passes == plan.passes;
      for (int l = 0; l <= i; ++l)
        same = same && other.rows[l] == plan.rows[l];
      s->stages.passTwiddles[wide][i] =
          same ? s->stages.passTwiddles[0][i] : buildPassTwiddles(q, plan.rows[i], i == 0 && p >= kFFTPassInterleavedMin, sine, m, c);
      q -= plan.rows[i];
    }
  }
}

void buildLevel(FFTSpec* s, int k, int d, const double* sine, int m, Cursor& c, std::int32_t& work) {
  const int cOrder = fftSplitOrderTable[k], r = k - cOrder;
  if (r <= 9) {
    Ipp64fc* t = buildTriplets(r, sine, m, c);
    if (d == 0)
      s->twiddles = t;
  } else if (fftSplitOrderTable[r] != 0) {
    buildLevel(s, r, d + 1, sine, m, c, work);
  } else {
    Ipp64fc* t = buildTriplets(9, sine, m, c);
    if (d == 0)
      s->twiddles = t;
    s->twiddleRow = buildRow(r, sine, m, c);
  }
  s->levelRadix[d] = buildTriplets(cOrder, sine, m, c);
  s->levelTwiddles[d] = buildColumnTwiddles(k, cOrder, sine, m, c);
  std::int32_t need = std::int32_t(64) << cOrder;
  if (need > work)
    work = need;
}

// The twiddles of a radix-R join of order q, R = 2^r (FFTStageTables::join4,
// join8, ...): w^(e*i), e = 1..R-1, of w = w_(2^q), i < 2^(q-r), per group of
// four i (the R-1 factors of a group's four i, one after the other).
double* buildJoin(int q, int r, const double* sine, int m, Cursor& c) {
  const std::uint64_t Q = std::uint64_t(1) << (q - r);
  const std::uint64_t R = std::uint64_t(1) << r;
  auto* t = static_cast<double*>(c.take(Q * 16 * (R - 1)));
  if (t)
    for (std::uint64_t i = 0; i < Q; ++i)
      for (std::uint64_t e = 1; e < R; ++e) {
        const Ipp64fc w = twiddle(sine, m, q, e * i);
        double* o = t + 8 * (R - 1) * (i / 4) + 8 * (e - 1) + 2 * (i % 4);
        o[0] = w.re;
        o[1] = w.im;
      }
  return t;
}

double* buildJoin4(int q, const double* sine, int m, Cursor& c) { return buildJoin(q, 2, sine, m, c); }

double* buildJoin8(int q, const double* sine, int m, Cursor& c) { return buildJoin(q, 3, sine, m, c); }

// Lays out (or, with c.base set, fills) the twiddle block of a plan of order p.
void layoutPlan(FFTSpec* s, int p, const double* sine, int m, Cursor& c, std::int32_t& work) {
  work = 0;
  unsigned char* start = c.base;
  if (p == kFFTPassMax) {
    // First, and padded to whole pages, so that the other tables keep their
    // places within the page (the AVX-512 set does not read this one).
    s->stages.pass64x32 = buildPassTwiddles(p, 6, true, sine, m, c);
    c.take((4096 - c.used % 4096) % 4096);
  }
  if (p <= 9) {
    s->twiddles = buildTriplets(p, sine, m, c);
  } else if (fftSplitOrderTable[p] == 0) {
    s->twiddles = buildTriplets(9, sine, m, c);
    s->twiddleRow = buildRow(p, sine, m, c);
  } else {
    buildLevel(s, p, 0, sine, m, c, work);
    if (const int tc = fftTopSplit(p)) {
      s->stages.topTwiddles = buildColumnTwiddles(p, tc, sine, m, c);
      if (p - tc > 9)
        s->stages.topRow = buildRow(p - tc, sine, m, c);
      work = std::max(work, std::int32_t(64) << tc);
    }
  }
  buildStageTables(s, p < 9 ? p : 9, sine, m, c);
  if (p >= kFFTPassMin && p <= kFFTPassMax)
    buildPassTables(s, p, sine, m, c);
  if (p == kFFTJoinOrder) {
    buildPassTables(s, p - 1, sine, m, c);
    const std::uint64_t H = std::uint64_t(1) << (p - 1);
    auto* t = static_cast<double*>(c.take(H * 16));
    s->stages.join = t;
    if (t)
      for (std::uint64_t k = 0; k < H; ++k) {
        const Ipp64fc w = twiddle(sine, m, p, k);
        t[2 * k] = w.re;
        t[2 * k + 1] = w.im;
      }
  }
  if (p >= kFFTJoin4Order && p <= kFFTJoin32Order)
    buildPassTables(s, kFFTPassMax, sine, m, c);
  if (p == kFFTJoin4Order || p == kFFTJoin16Order)
    s->stages.join4 = buildJoin4(kFFTJoin4Order, sine, m, c);
  if (p == kFFTJoin16Order)
    s->stages.join16 = buildJoin4(p, sine, m, c);
  if (p == kFFTJoin32Order)
    s->stages.join32 = buildJoin4(p, sine, m, c);
  if (p == kFFTJoin8Order || p == kFFTJoin32Order)
    s->stages.join8 = buildJoin8(kFFTJoin8Order, sine, m, c);
  if (p == kFFTJoinOrder || p == kFFTJoin4Order || p == kFFTJoin16Order) {
    const FFTPassPlan plan = fftPassPlan(kFFTJoinBaseLow, false);
    int q = kFFTJoinBaseLow;
    for (int i = 0; i + 1 < plan.passes; ++i) {
      s->stages.joinPassesLow[i] =
          buildPassTwiddles(q, plan.rows[i], i == 0 && kFFTJoinBaseLow >= kFFTPassInterleavedMin, sine, m, c);
      q -= plan.rows[i];
    }
    if (p == kFFTJoinOrder)
      s->stages.join4Low = buildJoin4(p, sine, m, c);
    else
      s->stages.join8Low = buildJoin8(kFFTJoin4Order, sine, m, c);
  }
  if (p >= 12) {
    auto* t = static_cast<double*>(c.take(256 * 8 * 8));
    s->stages.rows256 = t;
    if (t)
      for (std::uint64_t j = 0; j < 16; ++j)
        for (std::uint64_t k = 0; k < 16; ++k) {
          const Ipp64fc w = twiddle(sine, m, 8, j * k);
          double* o = t + (16 * j + k) * 8;
          o[0] = o[1] = o[2] = o[3] = w.re;
          o[4] = o[6] = -w.im;
          o[5] = o[7] = w.im;
        }
  }
  // Last, so that the other tables keep their places (the AVX-512 set does not
  // read this one).
  if (p == kFFTPassMax - 1)
    s->stages.pass32x32 = buildPassTwiddlesSplit(p, 5, sine, m, c);
  if (start)
    s->twiddles = reinterpret_cast<Ipp64fc*>(start);
}

bool addChecked(std::uint64_t& a, std::uint64_t b) { return !__builtin_add_overflow(a, b, &a); }

}  // namespace

void releaseSpec(FFTSpec* s) {
  s->kind = 0;
  if (s->owned != 1)
    return;
  fftFree(s->bitRev);
  fftFree(s->twiddles);
  fftFree(s->realFwd);
  fftFree(s->realInv);
  fftFree(s);
}

// Builds the tables of a plan of order p (>= 3) from the sine table of order m
// (and, for a real specification of order m, the split tables).
IppStatus initTables(FFTSpec* s, int p, int m, bool real) {
  // Measure first: the whole need of the FFT specification must fit the limit.
  FFTSpec probe{};
  Cursor measure;
  std::int32_t work = 0;
  layoutPlan(&probe, p, nullptr, m, measure, work);
  const std::uint64_t P = std::uint64_t(1) << p, M = std::uint64_t(1) << m;
  std::uint64_t total = sizeof(FFTSpec);
  bool ok = !measure.overflow && addChecked(total, measure.used) && addChecked(total, (P / 4 + 1) * 4) &&
            addChecked(total, (M / 4 + 1) * 8);
  // The short tables of the forward split pass (see FFTStageTables::realLo).
  const bool realSplit = real && m >= kFFTRealSplitMin && m <= kFFTRealSplitMax;
  const int loOrder = (m - 1) / 2;
  const std::uint64_t splitExtra = realSplit ? (std::uint64_t(1) << loOrder) + 3 + (M / 4 >> loOrder) + 1 : 0;
  if (real)
    ok = ok && addChecked(total, (2 * (M / 4) + splitExtra) * 16);
  if (!ok || total > fftdebug::specMemoryLimit() || measure.used > std::uint64_t(INT64_MAX))
    return ippsts::MemAllocErr;

  double* sine = buildQuarterSine(m);
  if (!sine)
    return ippsts::MemAllocErr;
  IppStatus st = ippsts::NoErr;
  s->bitRev = static_cast<std::int32_t*>(fftMalloc(std::int64_t((P / 4 + 1) * 4)));
  void* block = fftMalloc(std::int64_t(measure.used));
  if (!s->bitRev || !block) {
    fftFree(block);
    st = ippsts::MemAllocErr;
  } else {
    buildBitRevTable(p, s->bitRev);
    Cursor fill;
    fill.base = static_cast<unsigned char*>(block);
    layoutPlan(s, p, sine, m, fill, work);
    s->workBytes = work;
    // The inverse real transform's complex half input, ahead of the work of
    // the four-step plan above the joined orders.
    if (real && fftRealInvHalfInWork(p))
      s->workBytes = p > kFFTJoin32Order ? (std::int32_t(16) << p) + work : std::max(work, std::int32_t(16) << p);
    if (real) {
      const std::uint64_t Q = M / 4;
      s->realFwd = fftMalloc_64fc(std::int64_t(Q + splitExtra));
      s->realInv = s->realFwd ? fftMalloc_64fc(std::int64_t(Q)) : nullptr;
      if (!s->realInv) {
        st = ippsts::MemAllocErr;
      } else {
        for (std::uint64_t k = 0; k < Q; ++k) {
          const double c = sine[Q - k], sn = sine[k];
          s->realFwd[k] = {0.5 * c, 0.5 - 0.5 * sn};
          s->realInv[k] = {c, -sn};
        }
        if (realSplit) {
          Ipp64fc* lo = s->realFwd + Q;
          const std::uint64_t B = std::uint64_t(1) << loOrder;
          Ipp64fc* hi = lo + B + 3;
          for (std::uint64_t l = 0; l < B + 3; ++l)
            lo[l] = {sine[Q - l], sine[l]};
          for (std::uint64_t h = 0; h * B <= Q; ++h)
            hi[h] = {sine[Q - h * B], sine[h * B]};
          s->stages.realLo = lo;
          s->stages.realHi = hi;
          s->stages.realLoOrder = loOrder;
        }
      }
    }
  }
  fftFree(sine);
  return st;
}

}  // namespace fftimpl

// ---------------------------------------------------------------------------
// Creation and release.

namespace {

IppStatus initAlloc(FFTSpec** ppSpec, int order, int flag, int hint, bool real) {
  if (!ppSpec)
    return ippsts::NullPtrErr;
  if (order < 0 || order > kFFTMaxOrder)
    return ippsts::FftOrderErr;
  if (flag != kFFTDivFwdByN && flag != kFFTDivInvByN && flag != kFFTDivBySqrtN &&
      flag != kFFTNoDiv)
    return ippsts::FftFlagErr;  // checked before anything is taken
  auto* s = static_cast<FFTSpec*>(fftMalloc(sizeof(FFTSpec)));
  if (!s)
    return ippsts::MemAllocErr;
  std::memset(static_cast<void*>(s), 0, sizeof(FFTSpec));
  s->kind = real ? kFFTSpecReal : kFFTSpecComplex;
  s->order = order;
  s->hint = hint;
  s->owned = 1;
  const double N = std::ldexp(1.0, order);
  switch (flag) {
    case kFFTNoDiv:
      break;
    case kFFTDivBySqrtN:
      s->fwdScaling = s->invScaling = 1;
      s->factor = 1.0 / std::sqrt(N);
      break;
    case kFFTDivFwdByN:
      s->fwdScaling = 1;
      s->factor = 1.0 / N;
      break;
    default:
      s->invScaling = 1;
      s->factor = 1.0 / N;
      break;
  }
  if (order >= 4) {
    IppStatus st = fftimpl::initTables(s, real ? order - 1 : order, order, real);
    if (st != ippsts::NoErr) {
      fftimpl::releaseSpec(s);
      return st;
    }
  }
  *ppSpec = s;
  return ippsts::NoErr;
}

IppStatus freeSpec(FFTSpec* s, std::int32_t kind) {
  if (!s)
    return ippsts::NullPtrErr;
  if (s->kind != kind)
    return ippsts::ContextMatchErr;
  fftimpl::releaseSpec(s);
  return ippsts::NoErr;
}

IppStatus bufSize(const FFTSpec* s, int* pSize, std::int32_t kind) {
  if (!s || !pSize)
    return ippsts::NullPtrErr;
  if (s->kind != kind)
    return ippsts::ContextMatchErr;
  *pSize = s->workBytes <= 0 ? 0 : s->workBytes + 16;
  return ippsts::NoErr;
}

}  // namespace

extern "C" IppStatus ippsFFTInitAlloc_C_64fc(FFTSpec** ppSpec, int order, int flag, int hint) {
  return initAlloc(ppSpec, order, flag, hint, false);
}
extern "C" IppStatus ippsFFTInitAlloc_R_64f(FFTSpec** ppSpec, int order, int flag, int hint) {
  return initAlloc(ppSpec, order, flag, hint, true);
}
extern "C" IppStatus ippsFFTFree_C_64fc(FFTSpec* pSpec) { return freeSpec(pSpec, kFFTSpecComplex); }
extern "C" IppStatus ippsFFTFree_R_64f(FFTSpec* pSpec) { return freeSpec(pSpec, kFFTSpecReal); }
extern "C" IppStatus fftGetBufSize_C_64fc(const FFTSpec* pSpec, int* pSize) {
  return bufSize(pSpec, pSize, kFFTSpecComplex);
}
extern "C" IppStatus fftGetBufSize_R_64f(const FFTSpec* pSpec, int* pSize) {
  return bufSize(pSpec, pSize, kFFTSpecReal);
}
