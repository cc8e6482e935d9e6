// Each case calls the bound primitive pointer ("ours") and a plain loop that
// computes the same result ("peer") on the same data.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench/Compare.h"
#include "rtl/UnitInit.h"
#include "signal/primitives/FVBasicDispatcher.h"
#include "signal/primitives/TRBasicDispatcher.h"
#include "signal/primitives/TRMemoryRoutines.h"

namespace {

// Registers speed comparisons of signal primitives against plain loops, each pair working on the
// same shared arrays. Cases register while the file's constants are initialised: the PAIR macro
// and registerFir hand fvbench::Compare a set-up function that returns the two callables to time.
// Set-up goes through D(), whose first call allocates and fills the arrays and starts the
// dispatcher units, so the primitives are bound before they are called. Both sides of a case write
// to the same destination, and in-place cases also read it, so contents carry over from one call
// to the next.
constexpr int N = 64 * 1024;

// Owns one aligned array of n elements, released in the destructor; copying is deleted because two
// owners would free the same block. The byte count is computed as int: N doubles take 65536 * 8 =
// 524288 bytes, but an n of 2^28 doubles would already overflow it.
template <class T>
struct Buf {
  T* p;
  explicit Buf(int n) : p(static_cast<T*>(MallocAligned32(n * int(sizeof(T))))) {}
  ~Buf() { FreeAligned32(p); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
};

// The arrays behind all the cases, each N elements long, so a loop or primitive given N must not
// step past index 65535. The constructor fills the sources only; d, fd, sd, ud and id get their
// contents from the cases that write them.
struct Data {
  Buf<double> a{N}, b{N}, d{N};
  // Elements that carry all 53 bits at magnitudes 2^-30 .. 2^30.
  Buf<double> wa{N}, wb{N};
  Buf<float> fa{N}, fb{N}, fd{N};
  Buf<Ipp16s> sa{N}, sb{N}, sd{N};
  Buf<Ipp8u> ua{N}, ud{N};
  Buf<Ipp8s> ca{N};
  Buf<Ipp32s> id{N};
  Data() {
    // Members are constructed before this body runs, so the buffers are already allocated when the
    // units are initialised.
    rtl::InitializeUnit(TRBasicDispatcherUnit);
    rtl::InitializeUnit(FVBasicDispatcherUnit);
    // The fixed seed repeats the same sequence on each run. All the arrays in the loop draw from
    // this one generator, so adding, removing or reordering a draw changes the values that follow.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < N; ++i) {
      a.p[i] = u(rng);
      b.p[i] = u(rng);
      fa.p[i] = float(u(rng));
      fb.p[i] = float(u(rng));
      // Narrowing keeps the low 16 bits of a 32-bit draw, so the samples cover the whole signed
      // range, extremes included, and the saturating cases do reach their limits.
      sa.p[i] = Ipp16s(rng());
      sb.p[i] = Ipp16s(rng());
      ua.p[i] = Ipp8u(rng());
      ca.p[i] = Ipp8s(rng());
    }
    std::mt19937_64 rng64(2);
    for (int i = 0; i < N; ++i) {
      const auto full = [&] {
        // The shift leaves 52 bits, which become a fraction in [0, 1), so m lies in [1, 2) and the
        // conversion to double is exact.
        const double m = 1.0 + double(rng64() >> 12) * 0x1p-52;  // 1 + 52 random bits
        // The remainder 0..60 becomes an exponent of -30..30: a draw of 0 scales m by 2^-30, a
        // draw of 60 by 2^30. Scaling by a power of two leaves the significand bits as they are.
        return std::ldexp(rng64() & 1 ? -m : m, int(rng64() % 61) - 30);
      };
      wa.p[i] = full();
      wb.p[i] = full();
    }
  }
};
// A function-local static is built on the first call, once even if threads race for it, so cases
// registered during static initialisation do not depend on the order in which globals are
// constructed.
Data& D() {
  static Data d;
  return d;
}

Data& D();
// Both sides work on local copies of the data pointers, so the plain loops
// are optimised as they would be in a caller's code.
#define FV_LOCALS                                                                            \
  Data& g = D();                                                                             \
  [[maybe_unused]] double* a = g.a.p;                                                        \
  [[maybe_unused]] double* b = g.b.p;                                                        \
  [[maybe_unused]] double* d = g.d.p;                                                        \
  [[maybe_unused]] double* wa = g.wa.p;                                                      \
  [[maybe_unused]] double* wb = g.wb.p;                                                      \
  [[maybe_unused]] float* fa = g.fa.p;                                                       \
  [[maybe_unused]] float* fb = g.fb.p;                                                       \
  [[maybe_unused]] float* fd = g.fd.p;                                                       \
  [[maybe_unused]] Ipp16s* sa = g.sa.p;                                                      \
  [[maybe_unused]] Ipp16s* sd = g.sd.p;                                                      \
  [[maybe_unused]] Ipp8u* ua = g.ua.p;                                                       \
  [[maybe_unused]] Ipp8u* ud = g.ud.p;                                                       \
  [[maybe_unused]] Ipp8s* ca = g.ca.p;                                                       \
  [[maybe_unused]] Ipp32s* id = g.id.p;
// D() starts the dispatcher units before any pointer is read. (bytes: the
// data one call reads, kept beside each case for the reader.)
#define PAIR(name, ours, peer, bytes)                                                       \
  const int name##_registered = fvbench::Compare("prim_" #name, [] {                        \
    D();                                                                                    \
    return fvbench::Sides{[] {                                                              \
                            FV_LOCALS ours;                                                 \
                            benchmark::ClobberMemory();                                     \
                          },                                                                \
                          [] {                                                              \
                            FV_LOCALS peer;                                                 \
                            benchmark::ClobberMemory();                                     \
                          }};                                                               \
  });

using namespace TRBasicDispatcher;
using namespace FVBasicDispatcher;

// Clamps before narrowing, since a bare cast would wrap: 30000 + 10000 gives 32767 here instead of
// -25536.
inline Ipp16s Sat16(int v) { return Ipp16s(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// ----------------------------------------------------------------- copies
PAIR(copy_64f, ippsCopy_64f(a, d, N), std::memcpy(d, a, N * 8), N * 8)
PAIR(copy_8u, ippsCopy_8u(ua, ud, N), std::memcpy(ud, ua, N), N)

// ----------------------------------------------------------------- float arithmetic
PAIR(add_64f, ippsAdd_64f(a, b, d, N),
     { for (int i = 0; i < N; ++i) d[i] = a[i] + b[i]; }, N * 8)
PAIR(mul_64f, ippsMul_64f(a, b, d, N),
     { for (int i = 0; i < N; ++i) d[i] = a[i] * b[i]; }, N * 8)
PAIR(mul_32f, ippsMul_32f(fa, fb, fd, N),
     { for (int i = 0; i < N; ++i) fd[i] = fa[i] * fb[i]; }, N * 4)
// The 32-bit float add of the signal line is the in-place subtraction.
PAIR(sub_32f_I, ippsSub_32f_I(fa, fd, N),
     { for (int i = 0; i < N; ++i) fd[i] = fd[i] - fa[i]; }, N * 4)

// ----------------------------------------------------------------- 16-bit scaled
PAIR(add_16s_sfs0, ippiAdd_16s_C1IRSfs(sa, 0, sd, 0, IppiSize{N, 1}, 0),
     { for (int i = 0; i < N; ++i) sd[i] = Sat16(sd[i] + sa[i]); }, N * 2)
PAIR(mul_16s_sfs15, ippiMul_16s_C1IRSfs(sa, 0, sd, 0, IppiSize{N, 1}, 15),
     {
       for (int i = 0; i < N; ++i) {
         // The product of two 16-bit samples fits in int, at most 2^30. Adding 16383 plus the
         // lowest bit of the quotient before the shift rounds halves to even: 16384 (0.5) gives 0,
         // while 49152 (1.5) becomes 65536 >> 15 = 2. Only -32768 * -32768 needs the clamp, as it
         // yields 32768.
         const int v = sd[i] * sa[i];
         sd[i] = Sat16((v + (1 << 14) - 1 + ((v >> 15) & 1)) >> 15);
       }
     },
     N * 2)
PAIR(mulc_16s_sfs15, ippsMulC_16s_Sfs(sa, 23170, sd, N, 15),
     {
       for (int i = 0; i < N; ++i) {
         // Same half-to-even rounding with a constant factor of 23170 / 32768, about 0.707: a
         // sample of 1000 gives 23170000 and then 707. The result never exceeds 23170 in
         // magnitude, so the clamp does not act here.
         const int v = sa[i] * 23170;
         sd[i] = Sat16((v + (1 << 14) - 1 + ((v >> 15) & 1)) >> 15);
       }
     },
     N * 2)

// ----------------------------------------------------------------- sample widths
PAIR(scale_8u16s, ippiScale_8u16s_C1R(ua, N, sd, 2 * N, IppiSize{N, 1}),
     { for (int i = 0; i < N; ++i) sd[i] = Ipp16s(ua[i] * 257 - 32768); }, N)
PAIR(scale_16s8u, ippiScale_16s8u_C1R(sa, 2 * N, ud, N, IppiSize{N, 1}, 0),
     {
       for (int i = 0; i < N; ++i) {
         // Integer-only reduction that undoes v * 257 - 32768: 18632 loses 72, shifts to 72, and
         // 72 - 128 = -56 has the low byte 200. Before masking, the value lies in -256..-1, so the
         // extremes -32768 and 32767 map to 0 and 255. It relies on right shifts of negative
         // numbers being arithmetic.
         const int c = sa[i];
         ud[i] = Ipp8u((((c - (c >> 8)) >> 8) - 128) & 0xFF);
       }
     },
     N * 2)
PAIR(scale_16s8u_accurate, ippiScale_16s8u_C1R(sa, 2 * N, ud, N, IppiSize{N, 1}, 2),
     {
       for (int i = 0; i < N; ++i) {
         // The constant combines the 32768 / 257 offset with the half needed for rounding, so
         // truncation yields the nearest level. A sample of -1 gives about 127.998 and thus 127,
         // where the shift-only case above gives 128. The smallest sample still leaves x near 0.5,
         // so truncation never meets a negative.
         const float x = 128.001953125f + float(sa[i]) / 257.0f;
         int t = int(x);
         // An x that is exactly an integer stands for a value halfway between two levels; stepping
         // an odd one down picks the even neighbour, so 129.0 becomes 128.
         if (float(t) == x && (t & 1)) --t;
         ud[i] = Ipp8u(t > 255 ? 255 : t);
       }
     },
     N * 2)
PAIR(convert_8s16s, ippsConvert_8s16s(ca, sd, N),
     { for (int i = 0; i < N; ++i) sd[i] = ca[i]; }, N)
PAIR(convert_16s64f_sfs15, ippsConvert_16s64f_Sfs(sa, d, N, 15),
     { for (int i = 0; i < N; ++i) d[i] = sa[i] * (1.0 / 32768); }, N * 2)
PAIR(convert_32f64f, ippsConvert_32f64f(fa, d, N),
     { for (int i = 0; i < N; ++i) d[i] = fa[i]; }, N * 4)
PAIR(convert_64f32f, ippsConvert_64f32f(a, fd, N),
     {
       for (int i = 0; i < N; ++i) {
         // Limits are tested in double before the cast, because a double beyond the float range
         // has no defined float result. A NaN fails both comparisons and ends as the negative
         // limit.
         const double x = a[i];
         fd[i] = x >= 3.4028234663852886e38 ? 3.4028234663852886e38f
                                                   : (x > -3.4028234663852886e38 ? float(x) : -3.4028234663852886e38f);
       }
     },
     N * 8)
// Extended precision by contract: the peer rounds in double.
PAIR(convert_64f32s_sfs, ippsConvert_64f32s_Sfs(a, id, N, 1, -15),
     {
       for (int i = 0; i < N; ++i) {
         // The scale factor -15 means multiplying by 2^15, so 0.25 becomes 8192. nearbyint follows
         // the current rounding mode, by default halves to even. The range tests come first
         // because converting an out-of-range double to int is undefined; a NaN falls through to
         // INT32_MIN.
         const double x = a[i] * 32768.0;
         id[i] = x >= 2147483647.0 ? 2147483647 : (x > -2147483648.0 ? int(std::nearbyint(x)) : INT32_MIN);
       }
     },
     N * 8)
PAIR(convert_32f8u, ippiConvert_32f8u_C1R(fa, 4 * N, ud, N, IppiSize{N, 1}, 0),
     {
       for (int i = 0; i < N; ++i) {
         // Truncates instead of rounding: 254.9 gives 254. The comparisons keep the cast within
         // 0..255 and send negatives and NaN to 0.
         const float v = fa[i] * 1.0f;
         ud[i] = v >= 255.0f ? 255 : (v > 0.0f ? Ipp8u(v) : 0);
       }
     },
     N * 4)

// ----------------------------------------------------------------- reductions
// Ours accumulates in double-double (at least 106 bits, lanes of independent
// sums); the peer is the plain -O3 loop, one double addition after another.
// The _53bit lines run on elements whose significands are all 53 bits at
// magnitudes 2^-30 .. 2^30, so that no shortcut for data on a coarse grid helps.
double g_sink;
// x must name a pointer that FV_LOCALS declares, as the text is pasted into the lambdas PAIR
// builds. Storing to g_sink and passing it to DoNotOptimize keeps the compiler from dropping the
// loop. Braces do not shield commas from the preprocessor, so declaring two variables in one
// statement inside the block would split the macro argument.
#define FV_SUM_PAIR(name, x)                                                                  \
  PAIR(name, ippsSum_64f(x, N, &g_sink),                                                      \
       {                                                                                      \
         double s = 0;                                                                        \
         for (int i = 0; i < N; ++i) s += x[i];                                               \
         g_sink = s;                                                                          \
         benchmark::DoNotOptimize(g_sink);                                                    \
       },                                                                                     \
       N * 8)
// Reads two arrays per call, hence 16 bytes an element, 1 MiB in all.
#define FV_DOT_PAIR(name, x, y)                                                               \
  PAIR(name, ippsDotProd_64f(x, y, N, &g_sink),                                               \
       {                                                                                      \
         double s = 0;                                                                        \
         for (int i = 0; i < N; ++i) s += x[i] * y[i];                                        \
         g_sink = s;                                                                          \
         benchmark::DoNotOptimize(g_sink);                                                    \
       },                                                                                     \
       N * 16)
FV_SUM_PAIR(sum_64f, a)
FV_SUM_PAIR(sum_64f_53bit, wa)
FV_DOT_PAIR(dotprod_64f, a, b)
FV_DOT_PAIR(dotprod_64f_53bit, wa, wb)

// ----------------------------------------------------------------- FIR
template <int Taps>
struct Fir {
  // Coefficients, oldest input last: h[k] weighs the input k samples back.
  std::vector<double> h = std::vector<double>(Taps);
  // Taps - 1 past inputs followed by the N current ones, 65567 elements for 32 taps. It starts at
  // zero, so the first call sees silence before its input.
  std::vector<double> line = std::vector<double>(N + Taps - 1, 0.0);
  // Created in the constructor and freed in the destructor. The object must not be copied, as both
  // copies would free the same state.
  FIRState_64f* s = nullptr;
  Fir() {
    // Makes sure the units are initialised before ippsFIRInitAlloc_64f is called.
    D();
    for (int i = 0; i < Taps; ++i) h[i] = std::sin(0.1 * i) / (i + 1);
    if (ippsFIRInitAlloc_64f(&s, h.data(), Taps, nullptr) != 0)
      throw std::runtime_error("FIR set-up failed");
  }
  ~Fir() { ippsFIRFree_64f(s); }
  void ours() {
    ippsFIR_64f(D().a.p, D().d.p, N, s);
    benchmark::ClobberMemory();
  }
  void peer() {
    // Direct form over a buffer that holds the previous Taps - 1 inputs.
    const double* in = D().a.p;
    double* y = D().d.p;
    // The last Taps - 1 inputs of the previous call move to the front, and this has to happen
    // before the next copy overwrites them at the tail.
    std::memmove(line.data(), line.data() + N, sizeof(double) * (Taps - 1));
    std::memcpy(line.data() + Taps - 1, in, sizeof(double) * N);
    // x[0] is the first current input, and negative indices reach the history: with 32 taps,
    // x[-31] is line[0], the furthest back that n = 0 and k = 31 can go.
    const double* x = line.data() + Taps - 1;
    for (int n = 0; n < N; ++n) {
      double acc = 0;
      for (int k = 0; k < Taps; ++k) acc += h[k] * x[n - k];
      y[n] = acc;
    }
    benchmark::ClobberMemory();
  }
};
template <int Taps>
int registerFir(const char* name) {
  // The filter is built inside the set-up function, not at registration. Both callables hold the
  // same shared_ptr, so it lives until the last of them is destroyed. Taps being a template
  // argument gives the plain loop a constant inner bound.
  return fvbench::Compare(name, [] {
    auto f = std::make_shared<Fir<Taps>>();
    return fvbench::Sides{[f] { f->ours(); }, [f] { f->peer(); }};
  });
}
// These constants exist for their initialisers, which do the registering. The plain loop's work
// grows with the taps: about 2.1 million multiply-adds a call for 32, and 67 million for 1024.
const int kFir32 = registerFir<32>("prim_fir_32taps");
const int kFir128 = registerFir<128>("prim_fir_128taps");
const int kFir1024 = registerFir<1024>("prim_fir_1024taps");

}  // namespace
