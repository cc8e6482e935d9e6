// Transform time of our engine beside FFTW (FFTW_MEASURE, the fastest of four
// plannings, one thread, plans made outside the timing, both on 32-byte
// aligned buffers) for complex 64fc
// and real 64f data, orders 6 to 20:
//   fft_c2c_<order>: forward complex transform, out of place, caller work buffer
//   fft_r2c_<order>: forward real transform into CCS (FFTW's r2c output layout)
//   fft_c2c_inv_<order>: inverse complex transform (FFTW_BACKWARD), unscaled
//   fft_c2r_<order>: inverse real transform from CCS (FFTW's c2r), unscaled;
//                    FFTW is planned with FFTW_PRESERVE_INPUT, as ours leaves
//                    its input as it was (FFTW's c2r default overwrites it)
//   fft_c2c_<order>_vs_copy, fft_c2r_<order>_vs_copy (orders 18 to 20): our
//                    transform beside a memcpy of the bytes it writes
// The same cases with our kernel set held to AVX2 are fft_avx2_c2c_<order>,
// fft_avx2_r2c_<order> and so on (where the processor runs AVX2).
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include "bench/Compare.h"
#include "fft/FFTComplex.h"
#include "fft/FFTKernels.h"
#include "fft/FFTReal.h"
#include "fft/FFTSetup.h"

namespace {

void fill(double* p, std::size_t n) {
  std::mt19937_64 g(42);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::size_t i = 0; i < n; ++i)
    p[i] = u(g);
}

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
struct OurFree {
  void operator()(void* p) const { fftFree(p); }
};

// FFTW's side of one size and kind. FFTW_MEASURE picks its plan by timing
// candidates, so on a shared machine one planning can pick a plan up to twice
// as slow as the next planning of the same size (seen here at 8192 points:
// 16 to 31 us), and one run's peer would not be the next run's. The peer is
// therefore the fastest of kPlannings plannings, each made from no wisdom and
// each timed here, in interleaved rounds; it serves both groups of the run.
struct Peer {
  static constexpr int kPlannings = 4;
  static constexpr int kRounds = 9;
  bool real = false;
  bool inverse = false;
  std::unique_ptr<double, FftwFree> in, out;
  fftw_plan plan = nullptr;

  Peer(int n, bool isReal, bool isInverse) : real(isReal), inverse(isInverse) {
    const std::size_t N = std::size_t(1) << n;
    in.reset(static_cast<double*>(fftw_malloc(16 * N)));
    out.reset(static_cast<double*>(fftw_malloc(16 * N + 16)));
    if (!in || !out)
      throw std::runtime_error("allocation failed");
    fftw_plan candidates[kPlannings] = {};
    double best[kPlannings];
    for (int k = 0; k < kPlannings; ++k) {
      fftw_forget_wisdom();
      candidates[k] = makePlan(N);
      best[k] = std::numeric_limits<double>::infinity();
      if (!candidates[k]) {
        for (int j = 0; j < k; ++j)
          fftw_destroy_plan(candidates[j]);
        throw std::runtime_error("FFTW plan failed");
      }
    }
    // FFTW_MEASURE overwrites its buffers while it plans: fill them afterwards.
    fill(in.get(), real && !inverse ? N : 2 * N);
    // Enough calls per timing to take some microseconds.
    const int calls = int(std::max<std::size_t>(1, (std::size_t(1) << 14) / N));
    for (int r = 0; r < kRounds; ++r)
      for (int k = 0; k < kPlannings; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c)
          fftw_execute(candidates[k]);
        best[k] = std::min(best[k], std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      }
    const int chosen = int(std::min_element(best, best + kPlannings) - best);
    for (int k = 0; k < kPlannings; ++k)
      if (k != chosen)
        fftw_destroy_plan(candidates[k]);
    plan = candidates[chosen];
  }
  ~Peer() {
    if (plan)
      fftw_destroy_plan(plan);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  fftw_plan makePlan(std::size_t N) {
    if (real && inverse)
      return fftw_plan_dft_c2r_1d(int(N), reinterpret_cast<fftw_complex*>(in.get()), out.get(),
                                  FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    if (real)
      return fftw_plan_dft_r2c_1d(int(N), in.get(), reinterpret_cast<fftw_complex*>(out.get()), FFTW_MEASURE);
    return fftw_plan_dft_1d(int(N), reinterpret_cast<fftw_complex*>(in.get()),
                            reinterpret_cast<fftw_complex*>(out.get()), inverse ? FFTW_BACKWARD : FFTW_FORWARD,
                            FFTW_MEASURE);
  }

  // The peer of a size and kind, made at its first use.
  static std::shared_ptr<Peer> of(int n, bool real, bool inverse) {
    static std::map<std::tuple<int, bool, bool>, std::shared_ptr<Peer>> made;
    auto& p = made[{n, real, inverse}];
    if (!p)
      p = std::make_shared<Peer>(n, real, inverse);
    return p;
  }
};

// Our side of one case, made once, beside the peer of its size.
struct Case {
  bool real = false;
  bool inverse = false;
  FFTSpec* spec = nullptr;
  std::unique_ptr<Ipp8u, OurFree> work;
  std::unique_ptr<double, OurFree> in, out;
  std::shared_ptr<Peer> peerSide;

  Case(int n, bool isReal, bool isInverse) : real(isReal), inverse(isInverse) {
    const std::size_t N = std::size_t(1) << n;
    int size = 0;
    const IppStatus st = real ? ippsFFTInitAlloc_R_64f(&spec, n, kFFTNoDiv, 0)
                              : ippsFFTInitAlloc_C_64fc(&spec, n, kFFTNoDiv, 0);
    if (st != 0)
      throw std::runtime_error("FFT specification: status " + std::to_string(st));
    const IppStatus sb = real ? fftGetBufSize_R_64f(spec, &size) : fftGetBufSize_C_64fc(spec, &size);
    if (sb != 0)
      throw std::runtime_error("FFT buffer size: status " + std::to_string(sb));
    work.reset(static_cast<Ipp8u*>(fftMalloc(size > 0 ? size : 1)));
    in.reset(static_cast<double*>(fftMalloc(std::int64_t(16 * N))));
    out.reset(static_cast<double*>(fftMalloc(std::int64_t(16 * N + 16))));
    if (!work || !in || !out)
      throw std::runtime_error("allocation failed");
    fill(in.get(), real && !inverse ? N : 2 * N);
    peerSide = Peer::of(n, real, inverse);
  }
  ~Case() {
    if (spec)
      (void)(real ? ippsFFTFree_R_64f(spec) : ippsFFTFree_C_64fc(spec));
  }
  void ours() const {
    if (real && inverse)
      ippsFFTInv_CCSToR_64f(in.get(), out.get(), spec, work.get());
    else if (real)
      ippsFFTFwd_RToCCS_64f(in.get(), out.get(), spec, work.get());
    else if (inverse)
      ippsFFTInv_CToC_64fc(reinterpret_cast<const Ipp64fc*>(in.get()), reinterpret_cast<Ipp64fc*>(out.get()), spec,
                           work.get());
    else
      ippsFFTFwd_CToC_64fc(reinterpret_cast<const Ipp64fc*>(in.get()), reinterpret_cast<Ipp64fc*>(out.get()), spec,
                           work.get());
  }
  void peer() const { fftw_execute(peerSide->plan); }
};

void add(const std::string& name, int n, bool real, bool inverse, fvcpu::Level level) {
  // Cases run one at a time, so each sets the level its group holds.
  fvbench::Compare(name, [=] {
    fftimpl::limitKernels(level);
    auto c = std::make_shared<Case>(n, real, inverse);
    return fvbench::Sides{[c] { c->ours(); }, [c] { c->peer(); }};
  });
}

// The large orders against the machine's copy bandwidth in the same run:
// fft_<kind>_<order>_vs_copy times our transform beside a memcpy of as many
// bytes as it writes (a separate source of that size into the same
// destination), so the ratio counts the transform's time in copies of its
// output.
void addCopyLine(int n, bool real, bool inverse) {
  const std::string name = std::string(real ? (inverse ? "fft_c2r_" : "fft_r2c_") : (inverse ? "fft_c2c_inv_" : "fft_c2c_")) +
                           std::to_string(n) + "_vs_copy";
  fvbench::Compare(name, [=] {
    fftimpl::limitKernels(fvcpu::Level::Avx512);
    auto c = std::make_shared<Case>(n, real, inverse);
    const std::size_t bytes = (std::size_t(real ? 8 : 16) << n) + (real && !inverse ? 16 : 0);
    std::shared_ptr<double> from(static_cast<double*>(fftMalloc(std::int64_t(bytes))), OurFree{});
    if (!from)
      throw std::runtime_error("allocation failed");
    fill(from.get(), bytes / 8);
    return fvbench::Sides{[c] { c->ours(); }, [c, from, bytes] { std::memcpy(c->out.get(), from.get(), bytes); }};
  });
}

int registerAll() {
  for (int pass = 0; pass < 2; ++pass) {
    const bool held = pass == 1;
    if (held && !fvcpu::Dispatch<int>::Available(fvcpu::Level::Avx2))
      break;
    const std::string prefix = held ? "fft_avx2_" : "fft_";
    const fvcpu::Level level = held ? fvcpu::Level::Avx2 : fvcpu::Level::Avx512;
    for (int n = 6; n <= 20; ++n) {
      add(prefix + "c2c_" + std::to_string(n), n, false, false, level);
      add(prefix + "r2c_" + std::to_string(n), n, true, false, level);
      add(prefix + "c2c_inv_" + std::to_string(n), n, false, true, level);
      add(prefix + "c2r_" + std::to_string(n), n, true, true, level);
    }
  }
  for (int n = 18; n <= 20; ++n) {
    addCopyLine(n, false, false);
    addCopyLine(n, true, true);
  }
  return 0;
}

const int kRegistered = registerAll();

}  // namespace
